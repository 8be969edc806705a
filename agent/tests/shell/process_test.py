#!/usr/bin/python3
"""The agent as a process under the test's X server: start-up lines, the
window as the X server sees it, hide on close, and the tray menu reached over
D-Bus on a private bus with a small stand-in for the desktop's tray host.

    process_test.py <path of pelmar-print> [<the same built without automation>]
"""
import ctypes
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import XK, X  # noqa: E402
from Xlib.display import Display as XDisplay  # noqa: E402
from Xlib.error import XError  # noqa: E402
from Xlib.ext import xtest  # noqa: E402
from Xlib.protocol.event import ClientMessage as XClientMessage  # noqa: E402

AGENT = None
# The same program as a build without automation has it.
AGENT_NO_AUTOMATION = None
# How long a step may take before it counts as hung: the agent starts a web
# view and its processes, which on a machine loaded by parallel builds takes
# many times what it takes on a quiet one.
LIMIT = 120


class Agent:
    """One running agent with its console lines collected as they come."""

    def __init__(self, env, program=None):
        self.proc = subprocess.Popen([program or AGENT], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out = queue.Queue()
        self.lines = []
        self.err = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.out), daemon=True).start()
        self.err_reader = threading.Thread(target=self._collect_err, daemon=True)
        self.err_reader.start()

    @staticmethod
    def _read(stream, q):
        for raw in stream:
            q.put(raw.decode("utf-8").rstrip("\n"))

    def _collect_err(self):
        for raw in self.proc.stderr:
            self.err.append(raw.decode("utf-8", "replace"))

    def wait_line(self, text, timeout=LIMIT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.lines:
                return
            try:
                self.lines.append(self.out.get(timeout=0.1))
            except queue.Empty:
                if self.proc.poll() is not None and self.out.empty():
                    break
        raise AssertionError(f"no line {text!r}; got {self.lines}; stderr {''.join(self.err)[-2000:]}")

    def all_err(self, timeout=LIMIT):
        """Standard error once every process that shares it (the web view's too) has let it go."""
        self.err_reader.join(timeout)
        assert not self.err_reader.is_alive(), "standard error is still open"
        return "".join(self.err)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    """The process and every process under it."""
    out, todo = [], [int(pid)]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def listening_ports(pids):
    """The TCP ports on which any of the processes listens."""
    sockets = set()
    for p in pids:
        try:
            fds = os.listdir(f"/proc/{p}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                link = os.readlink(f"/proc/{p}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                sockets.add(link[len("socket:["):-1])
    ports = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in sockets:  # 0A: LISTEN
                    ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def read_display(*args):
    """A query that other tests' windows on the shared display can fail by
    closing while it runs (BadWindow): that reads as nothing found."""
    done = subprocess.run(args, capture_output=True, text=True)
    return done.stdout if done.returncode == 0 else ""


def window_of(pid, timeout=LIMIT):
    """The top-level window named "Pelmar Print" of the process."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for m in re.finditer(r"^\s*(0x[0-9a-f]+) \"Pelmar Print\"", read_display("xwininfo", "-root", "-tree"), re.M):
            wid = m.group(1)
            if re.search(rf"= {pid}$", read_display("xprop", "-id", wid, "_NET_WM_PID"), re.M):
                return wid
        time.sleep(0.1)
    raise AssertionError(f"no window of process {pid}")


def map_state(wid):
    return re.search(r"Map State: (\w+)", run("xwininfo", "-id", wid)).group(1)


def wait_map_state(wid, state, timeout=LIMIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end and map_state(wid) != state:
        time.sleep(0.05)
    return map_state(wid)


def send_wm_delete(wid):
    """What a window manager sends when the title bar's close button is clicked."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    dpy = x.XOpenDisplay(None)
    assert dpy, "cannot open the display"
    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = int(wid, 16)
    ev.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.format = 32
    ev.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, int(wid, 16), 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>
"""


class TrayHost:
    """A private session bus with a stand-in for the desktop's tray watcher."""

    def __init__(self):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.daemon.stdout.readline().decode().strip()
        self.items = []  # (bus name, object path)
        self.ctx = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.ctx, False)
        ready = threading.Event()
        threading.Thread(target=self._serve, args=(ready,), daemon=True).start()
        assert ready.wait(10), "the tray watcher did not start"

    def _serve(self, ready):
        self.ctx.push_thread_default()
        self.bus = self.connect()
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._method, self._property, None)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), None, 0, -1, None)
        ready.set()
        self.loop.run()

    def _method(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            item = params.unpack()[0]
            self.items.append((sender, item if item.startswith("/") else "/StatusNotifierItem"))
        invocation.return_value(None)

    def _property(self, conn, sender, path, iface, prop):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [s for s, _ in self.items]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[prop]

    def wait_item(self, timeout=LIMIT):
        end = time.monotonic() + timeout
        while time.monotonic() < end and not self.items:
            time.sleep(0.05)
        assert self.items, "the agent registered no tray icon"
        return self.items[0]

    def connect(self):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def call(self, name, path, iface, method, args, reply_type):
        conn = self.connect()
        try:
            return conn.call_sync(name, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
                                  0, LIMIT * 1000, None).unpack()
        finally:
            conn.close_sync(None)

    def send(self, name, path, iface, method, args):
        """A call that asks for no reply, as a tray sends a menu event."""
        conn = self.connect()
        try:
            message = Gio.DBusMessage.new_method_call(name, path, iface, method)
            message.set_body(args)
            message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
            conn.send_message(message, Gio.DBusSendMessageFlags.NONE)
            conn.flush_sync(None)
        finally:
            conn.close_sync(None)

    def click(self, item, label, ends_agent=False):
        """Clicks the tray menu item with `label`, as the desktop's tray does."""
        name, path = item
        menu = self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
        _, layout = self.call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        ids = {child[1].get("label"): child[0] for child in layout[2]}
        assert label in ids, f"no menu item {label!r} in {list(ids)}"
        event = GLib.Variant("(isvu)", (ids[label], "clicked", GLib.Variant("i", 0), 0))
        if ends_agent:
            # An agent that quits does not stay to answer.
            self.send(name, menu, "com.canonical.dbusmenu", "Event", event)
        else:
            self.call(name, menu, "com.canonical.dbusmenu", "Event", event, None)
        return list(ids)

    def stop(self):
        self.loop.quit()
        self.daemon.kill()
        self.daemon.wait()
        self.daemon.stdout.close()


class XembedTray:
    """An X server of its own with an XEmbed notification area (trayer) and no
    window manager, and a session bus with no tray watcher: the older kind of
    desktop, where the indicator falls back to an icon in the tray."""

    def __init__(self, env):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.bus_address = self.bus.stdout.readline().decode().strip()
        self.x = XDisplay(self.display)
        self.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                      "--width", "100", "--height", "24"], env=dict(env, DISPLAY=self.display),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        selection = self.x.intern_atom("_NET_SYSTEM_TRAY_S0")
        self.wait(lambda: self.x.get_selection_owner(selection) != X.NONE, "the tray took no selection")

    def wait(self, found, what, timeout=LIMIT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = found()
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(what)

    def windows(self, top=None):
        out, todo = [], [top or self.x.screen().root]
        while todo:
            w = todo.pop()
            try:
                children = w.query_tree().children
            except XError:
                continue
            out += children
            todo += children
        return out

    def viewable(self, w):
        try:
            return w.get_attributes().map_state == X.IsViewable
        except XError:
            return False

    def embedded_icons(self):
        """The viewable windows that the tray embeds (XEmbed clients inside it)."""
        info, root = self.x.intern_atom("_XEMBED_INFO"), self.x.screen().root
        out = []
        for w in self.windows():
            try:
                if (self.viewable(w) and w.query_tree().parent != root
                        and w.get_full_property(info, X.AnyPropertyType) is not None):
                    out.append(w)
            except XError:
                pass
        return out

    def popup_menus(self):
        kind, menu = self.x.intern_atom("_NET_WM_WINDOW_TYPE"), self.x.intern_atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")
        out = []
        for w in self.x.screen().root.query_tree().children:
            try:  # a menu closing meanwhile is gone
                prop = w.get_full_property(kind, X.AnyPropertyType) if self.viewable(w) else None
            except XError:
                continue
            if prop is not None and menu in prop.value:
                out.append(w)
        return out

    def click(self, w, x, y, button=1):
        """A click at (x, y) inside `w`, as the pointer gives it."""
        origin = w.translate_coords(self.x.screen().root, 0, 0)
        xtest.fake_input(self.x, X.MotionNotify, x=-origin.x + x, y=-origin.y + y)
        xtest.fake_input(self.x, X.ButtonPress, button)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()

    def main_window(self):
        name = self.x.intern_atom("_NET_WM_NAME")
        for w in self.x.screen().root.query_tree().children:
            try:
                prop = w.get_full_property(name, X.AnyPropertyType)
            except XError:
                continue
            if prop is not None and prop.value == b"Pelmar Print":
                return w
        return None

    def stop(self):
        self.x.close()
        for p in (self.tray, self.bus, self.xvfb):
            p.kill()
            p.wait()
        self.bus.stdout.close()


class AgentProcess(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pelmar-shell-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.env = dict(os.environ, HOME=os.path.join(self.tmp, "home"))

    def start(self, program=None, **env):
        agent = Agent(dict(self.env, **env), program)
        self.addCleanup(agent.stop)
        return agent

    def test_first_start_window_and_close(self):
        share = os.path.join(self.tmp, "Usuários", "José", ".local", "share")
        os.makedirs(share)
        agent = self.start(XDG_DATA_HOME=share)
        data_dir = os.path.join(share, "com.pelmar.print")
        agent.wait_line(f'[Pelmar] Diretório local: "{data_dir}"')
        agent.wait_line("[Pelmar] Nenhuma impressora padrão configurada.")
        self.assertEqual(agent.lines, [f'[Pelmar] Diretório local: "{data_dir}"', "[Pelmar] Nenhuma sessão salva.",
                                       "[Pelmar] Nenhuma impressora padrão configurada."])

        wid = window_of(agent.proc.pid)
        self.assertEqual(wait_map_state(wid, "IsViewable"), "IsViewable")
        props = run("xprop", "-id", wid, "WM_NAME", "_NET_WM_NAME", "WM_NORMAL_HINTS")
        self.assertIn('WM_NAME(STRING) = "Pelmar Print"', props)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Pelmar Print"', props)
        self.assertIn("program specified minimum size: 640 by 540", props)
        self.assertNotIn("maximum size", props)
        info = run("xwininfo", "-id", wid)
        self.assertIn("Width: 1080", info)
        self.assertIn("Height: 760", info)
        self.assertFalse(os.path.exists(data_dir), "the data folder was created at start")

        send_wm_delete(wid)
        agent.wait_line("[Pelmar] Janela escondida. Agente continua rodando.")
        self.assertEqual(wait_map_state(wid, "IsUnMapped"), "IsUnMapped")
        time.sleep(1)
        self.assertIsNone(agent.proc.poll(), "closing the window ended the agent")
        self.assertEqual(map_state(window_of(agent.proc.pid)), "IsUnMapped")
        self.assertNotIn("-CRITICAL", "".join(agent.err))

    def test_tray_menu_opens_and_quits(self):
        host = TrayHost()
        self.addCleanup(host.stop)
        agent = self.start(DBUS_SESSION_BUS_ADDRESS=host.address, XDG_DATA_HOME=os.path.join(self.tmp, "share"))
        try:
            item = host.wait_item()
        except AssertionError as e:
            raise AssertionError(f"{e}; agent exit code {agent.proc.poll()}, stderr {''.join(agent.err)[-3000:]}") from None
        category = host.call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Category")), "(v)")[0]
        self.assertEqual(category, "ApplicationStatus")
        wid = window_of(agent.proc.pid)
        send_wm_delete(wid)
        agent.wait_line("[Pelmar] Janela escondida. Agente continua rodando.")
        self.assertEqual(wait_map_state(wid, "IsUnMapped"), "IsUnMapped")

        labels = host.click(item, "Abrir Pelmar Print")
        self.assertEqual(labels, ["Abrir Pelmar Print", "Sair do Pelmar Print"])
        self.assertEqual(wait_map_state(wid, "IsViewable"), "IsViewable")
        # Open on a visible window keeps it visible.
        host.click(item, "Abrir Pelmar Print")
        time.sleep(0.3)
        self.assertEqual(map_state(wid), "IsViewable")

        # GTK, GLib and WebKit complain of a misuse with a CRITICAL line: none at start, none at quit.
        self.assertNotIn("-CRITICAL", "".join(agent.err))
        host.click(item, "Sair do Pelmar Print", ends_agent=True)
        self.assertEqual(agent.proc.wait(timeout=LIMIT), 0)
        agent.wait_line("[Pelmar] Encerrando agente...")
        self.assertNotIn("-CRITICAL", agent.all_err())

    def test_xembed_tray_without_window_manager(self):
        tray = XembedTray(self.env)
        self.addCleanup(tray.stop)
        agent = self.start(DISPLAY=tray.display, DBUS_SESSION_BUS_ADDRESS=tray.bus_address,
                           XDG_DATA_HOME=os.path.join(self.tmp, "share"))
        agent.wait_line("[Pelmar] Nenhuma impressora padrão configurada.")
        icon = tray.wait(tray.embedded_icons, "the tray embedded no icon")[0]
        window = tray.wait(lambda: tray.main_window(), "no main window")
        tray.x.send_event(window, XClientMessage(window=window, client_type=tray.x.intern_atom("WM_PROTOCOLS"),
                                                 data=(32, [tray.x.intern_atom("WM_DELETE_WINDOW"), 0, 0, 0, 0])))
        tray.x.sync()
        agent.wait_line("[Pelmar] Janela escondida. Agente continua rodando.")
        tray.wait(lambda: not tray.viewable(window), "closing did not hide the window")

        # Either button opens the menu; its first item shows the window again.
        for button in (3, 1):
            geometry = icon.get_geometry()
            tray.click(icon, geometry.width // 2, geometry.height // 2, button)
            menu = tray.wait(tray.popup_menus, f"button {button} opened no menu")[0]
            if button == 3:
                xtest.fake_input(tray.x, X.KeyPress, tray.x.keysym_to_keycode(XK.XK_Escape))
                xtest.fake_input(tray.x, X.KeyRelease, tray.x.keysym_to_keycode(XK.XK_Escape))
                tray.x.sync()
                tray.wait(lambda: not tray.popup_menus(), "the menu stayed open")
        geometry = menu.get_geometry()
        tray.click(menu, geometry.width // 2, geometry.height // 4)
        tray.wait(lambda: tray.viewable(window), "the menu's first item did not show the window")

        time.sleep(1)
        self.assertEqual(len(tray.embedded_icons()), 1)
        self.assertNotIn("-CRITICAL", "".join(agent.err))

    def test_build_without_automation_opens_no_inspector(self):
        inspector, http_inspector = f"127.0.0.1:{free_port()}", f"127.0.0.1:{free_port()}"
        agent = self.start(AGENT_NO_AUTOMATION, XDG_DATA_HOME=os.path.join(self.tmp, "share"),
                           WEBKIT_INSPECTOR_SERVER=inspector, WEBKIT_INSPECTOR_HTTP_SERVER=http_inspector)
        # The window shows after its web context exists, and the last start-up line after the window.
        self.assertEqual(wait_map_state(window_of(agent.proc.pid), "IsViewable"), "IsViewable")
        agent.wait_line("[Pelmar] Nenhuma impressora padrão configurada.")
        self.assertEqual(listening_ports(descendants(agent.proc.pid)), [])
        for address in (inspector, http_inspector):
            host, port = address.split(":")
            with socket.socket() as s:
                self.assertNotEqual(s.connect_ex((host, int(port))), 0, f"{address} answers")

    def test_first_reply_hook_is_only_in_bench_builds(self):
        for program in {AGENT, AGENT_NO_AUTOMATION}:
            with open(program, "rb") as f:
                self.assertNotIn(b"PELMAR_BENCH_FIRST_REPLY", f.read(), program)

    def test_no_display_is_fatal(self):
        env = dict(self.env, DISPLAY="", XDG_DATA_HOME=os.path.join(self.tmp, "share"))
        env.pop("WAYLAND_DISPLAY", None)
        done = subprocess.run([AGENT], env=env, capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(done.returncode, 101)
        self.assertIn("error while running application: cannot open the display", done.stderr)


if __name__ == "__main__":
    AGENT = sys.argv.pop(1)
    AGENT_NO_AUTOMATION = sys.argv.pop(1) if len(sys.argv) > 1 and os.path.isfile(sys.argv[1]) else AGENT
    unittest.main(verbosity=2)
