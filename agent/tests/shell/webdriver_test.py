#!/usr/bin/python3
"""A WebDriver session on the agent window through WebKitWebDriver: the
session starts on the agent, reads the page, and closing it ends the agent.

    webdriver_test.py <path of pelmar-print built with PELMAR_AUTOMATION>
"""
import json
import os
import shutil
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


class WebDriverSession(unittest.TestCase):
    def test_session_drives_the_agent_window(self):
        tmp = tempfile.mkdtemp(prefix="pelmar-webdriver-")
        self.addCleanup(shutil.rmtree, tmp, True)
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (driver.kill(), driver.wait(), driver.stderr.close()))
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

        os.environ["XDG_DATA_HOME"] = os.path.join(tmp, "share")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "Pelmar Print",
            "webkitgtk:browserOptions": {"binary": AGENT, "args": []}}}}
        session = request("POST", base + "/session", caps)["value"]
        sid = session["sessionId"]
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


if __name__ == "__main__":
    AGENT = sys.argv.pop(1)
    unittest.main(verbosity=2)
