#!/usr/bin/python3
"""A WebDriver session on the agent window through WebKitWebDriver: the
session starts on the agent, reads the page, and closing it ends the agent.

    webdriver_test.py <path of pelmar-print built with PELMAR_AUTOMATION>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from process_test import LIMIT, descendants, free_port

AGENT = None


def request(method, url, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=LIMIT) as r:
            return json.loads(r.read())
    except urllib.error.HTTPError as e:
        raise AssertionError(f"{method} {url}: {e.code} {e.read().decode(errors='replace')}") from None


def agent_pids(driver_pid, agent):
    """The agents that this WebDriver started: other tests run the same build at the same time."""
    me = os.path.realpath(agent)
    pids = []
    for p in descendants(driver_pid):
        try:
            if os.path.realpath(f"/proc/{p}/exe") == me:
                pids.append(p)
        except OSError:
            pass
    return pids


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class WebDriverSession(unittest.TestCase):
    def start_session(self, browser=None):
        """A WebDriver session with a driver of its own: on a new agent, or on the
        running agent whose inspector server `browser` names ({"targetAddress": …}).
        Its base address, id, driver and the file that gets the console of the
        agent the driver starts."""
        tmp = tempfile.mkdtemp(prefix="pelmar-webdriver-")
        self.addCleanup(shutil.rmtree, tmp, True)
        port = free_port()
        # The driver starts the agent with its own environment and console.
        console = os.path.join(tmp, "console.txt")
        with open(console, "wb") as out:
            driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                      stdout=out, stderr=subprocess.STDOUT,
                                      env=dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "share")))
        self.addCleanup(lambda: (driver.kill(), driver.wait()))
        base = f"http://127.0.0.1:{port}"
        end = time.monotonic() + LIMIT
        while True:
            try:
                request("GET", base + "/status")
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)

        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "Pelmar Print",
            "webkitgtk:browserOptions": browser or {"binary": AGENT, "args": []}}}}
        session = request("POST", base + "/session", caps)["value"]
        sid = session["sessionId"]

        def end_session():
            try:
                request("DELETE", f"{base}/session/{sid}")
            except (AssertionError, OSError):
                pass  # already ended by the test or by the page's end
        self.addCleanup(end_session)
        return base, sid, driver, session, console

    def test_session_drives_the_agent_window(self):
        base, sid, driver, session, _ = self.start_session()
        self.assertEqual(session["capabilities"]["browserName"], "Pelmar Print")
        # WebKit leaves out a micro version of 0.
        self.assertEqual(session["capabilities"]["browserVersion"], "0.1")

        url = request("GET", f"{base}/session/{sid}/url")["value"]
        self.assertEqual(url, "pelmar://localhost/index.html")
        end = time.monotonic() + LIMIT
        title = ""
        while time.monotonic() < end and not title:
            title = request("GET", f"{base}/session/{sid}/title")["value"]
            time.sleep(0.1)
        self.assertEqual(title, "Pelmar Print · Impressão de pedidos")
        shell = request("POST", f"{base}/session/{sid}/execute/sync",
                        {"script": "return window.__PELMAR_SHELL__ === true", "args": []})["value"]
        self.assertTrue(shell)

        agents = agent_pids(driver.pid, AGENT)
        self.assertTrue(agents, "no agent process under the session")
        request("DELETE", f"{base}/session/{sid}")
        end = time.monotonic() + LIMIT
        while time.monotonic() < end and any(os.path.exists(f"/proc/{p}") for p in agents):
            time.sleep(0.1)
        self.assertFalse([p for p in agents if os.path.exists(f"/proc/{p}")], "closing the session left the agent running")

    def test_page_comes_back_after_its_web_process_is_killed(self):
        base, sid, driver, _, console = self.start_session()

        def run(base, sid, script):
            return request("POST", f"{base}/session/{sid}/execute/async", {"script": script, "args": []})["value"]

        # What the page shows, once its start-up is done, and what the agent answers it.
        state = """
          const done = arguments[arguments.length - 1];
          const shown = () => document.getElementById("login-email") !== null;
          const wait = () => shown() ? Promise.resolve() : new Promise((r) => setTimeout(r, 50)).then(wait);
          wait().then(() => Promise.all([window.__PELMAR_INVOKE__("get_session", {}),
                                         window.__PELMAR_INVOKE__("get_worker_status", {})]))
            .then(([session, status]) => done({ old: window.__old_page === true, signIn: shown(), session, status }),
                  (e) => done({ error: String(e) }));
        """
        before = run(base, sid, state)
        self.assertEqual(before["signIn"], True, before)
        run(base, sid, "window.__old_page = true; arguments[0](true);")

        agents = agent_pids(driver.pid, AGENT)
        self.assertEqual(len(agents), 1, "one agent under the session")
        with open(f"/proc/{agents[0]}/environ", "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        web = []
        for p in descendants(agents[0]):
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    web.append(p)
        self.assertTrue(web, "no web process under the agent")
        for p in web:
            os.kill(p, signal.SIGKILL)

        # WebDriver ends a session whose page dies: a second driver attaches to the same agent.
        line = "[Pelmar] Processo da página encerrado (falha inesperada). Recarregando a página...\n"
        end = time.monotonic() + LIMIT
        while time.monotonic() < end and line not in read(console):
            time.sleep(0.1)
        self.assertIn(line, read(console))
        base2, sid2, _, _, _ = self.start_session({"targetAddress": env[b"WEBKIT_INSPECTOR_SERVER"].decode()})
        # The fresh page may still be loading: a script sent while it loads is lost.
        end = time.monotonic() + LIMIT
        while True:
            try:
                after = run(base2, sid2, state)
                break
            except AssertionError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.2)
        self.assertEqual(after, dict(before, old=False))


if __name__ == "__main__":
    AGENT = sys.argv.pop(1)
    unittest.main(verbosity=2)
