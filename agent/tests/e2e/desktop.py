#!/usr/bin/python3
"""The desktop of the end-to-end run: its notification area, on the run's own
session bus, and the program's window on the run's X server.

  desktop.py watch FILE        stands in for the desktop's StatusNotifierWatcher;
                               every item that registers is appended to FILE as
                               one JSON line {"bus", "path"}.
  desktop.py click FILE LABEL  clicks the menu item labelled LABEL of the last
                               registered item whose owner is still on the bus.
  desktop.py items FILE        prints the menu labels of that item, one a line.
  desktop.py close PID TITLE   asks the window titled TITLE of process PID to
                               close, as a window manager does for the title
                               bar's button.
  desktop.py state PID TITLE   prints "shown" or "hidden" for that window.

Without a watcher the indicator falls back to an X tray icon nobody can click;
with one it exports its menu over D-Bus (com.canonical.dbusmenu), which is
what a desktop's tray uses too.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.out = out
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its object path (on the caller's connection) or a bus name.
        bus, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append(f"{bus}{path}")
        with open(self.out, "a", encoding="utf-8") as f:
            f.write(json.dumps({"bus": bus, "path": path}) + "\n")
        self.StatusNotifierItemRegistered(f"{bus}{path}")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props() if interface == WATCHER else {}


def watch(out):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher = Watcher(bus, out)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, watcher


def live_item(bus, registry):
    with open(registry, encoding="utf-8") as f:
        entries = [json.loads(line) for line in f if line.strip()]
    for entry in reversed(entries):
        if bus.name_has_owner(entry["bus"]):
            return entry
    sys.exit(f"desktop.py: no registered item is still on the bus ({len(entries)} registered)")


def menu_items(bus, entry):
    item = bus.get_object(entry["bus"], entry["path"])
    menu_path = dbus.Interface(item, PROPS).Get(ITEM, "Menu")
    menu = dbus.Interface(bus.get_object(entry["bus"], menu_path), MENU)
    _, layout = menu.GetLayout(0, -1, ["label"])
    found = []

    def walk(node):
        node_id, props, children = node
        if "label" in props:
            found.append((int(node_id), str(props["label"])))
        for child in children:
            walk(child)

    # The root (id 0) stands for the menu itself, not for an item.
    for child in layout[2]:
        walk(child)
    return menu, found


def click(registry, label):
    bus = dbus.SessionBus()
    menu, items = menu_items(bus, live_item(bus, registry))
    ids = [i for i, text in items if text == label]
    if not ids:
        sys.exit(f"desktop.py: no menu item {label!r}; the menu holds {[t for _, t in items]}")
    # Sent as a tray host sends it, without waiting for an answer: "quit" ends
    # the agent at once, before it can answer the call.
    menu.Event(ids[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), ignore_reply=True)
    bus.flush()


def items(registry):
    bus = dbus.SessionBus()
    _, found = menu_items(bus, live_item(bus, registry))
    for _, text in found:
        print(text)


def top_window(pid, title):
    from Xlib import X, display

    d = display.Display()
    pid_atom = d.intern_atom("_NET_WM_PID")
    name_atom = d.intern_atom("_NET_WM_NAME")
    for w in d.screen().root.query_tree().children:
        prop = w.get_full_property(pid_atom, X.AnyPropertyType)
        # GTK's helper windows (group leader, tray icon) carry the pid too.
        name = w.get_full_property(name_atom, d.intern_atom("UTF8_STRING"))
        if prop and prop.value[0] == pid and name and name.value.decode("utf-8") == title:
            return d, w
    sys.exit(f"desktop.py: no window {title!r} of process {pid}")


def close(pid, title):
    from Xlib import X
    from Xlib.protocol import event

    d, w = top_window(pid, title)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    w.send_event(event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
    d.flush()


def state(pid, title):
    from Xlib import X

    _, w = top_window(pid, title)
    print("shown" if w.get_attributes().map_state == X.IsViewable else "hidden")


def main(argv):
    if len(argv) == 3 and argv[1] == "watch":
        watch(argv[2])
    elif len(argv) == 4 and argv[1] == "click":
        click(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "items":
        items(argv[2])
    elif len(argv) == 4 and argv[1] == "close":
        close(int(argv[2]), argv[3])
    elif len(argv) == 4 and argv[1] == "state":
        state(int(argv[2]), argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
