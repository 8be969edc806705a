#!/usr/bin/python3
"""Figures of the agent window; run by scripts/bench-shell under scripts/with-services.

    shell_bench.py <build dir> <demo service port>
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from process_test import send_wm_delete, window_of  # noqa: E402
from webdriver_test import free_port, request  # noqa: E402

build, port = sys.argv[1], int(sys.argv[2])
agent_bin = os.path.join(build, "src", "shell", "pelmar-print")
seed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fake_service", "demo-seed.json")
tmp = tempfile.mkdtemp(prefix="pelmar-bench-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "share"))


def first_reply_seconds():
    start = time.monotonic()
    p = subprocess.Popen([agent_bin], env=dict(env, PELMAR_BENCH_FIRST_REPLY="1"),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for line in p.stderr:
            if b"pelmar-bench: first reply" in line:
                return time.monotonic() - start
        raise SystemExit("the agent ended without a reply")
    finally:
        p.kill()
        p.wait()
        p.stderr.close()


def tree(pid):
    """The process and its descendants (the web view's processes)."""
    out = [pid]
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    for c in children:
        out += tree(int(c))
    return out


def memory_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:"):
                fields[parts[0][:-1]] = int(parts[1])
    return fields


def cpu_seconds(pids):
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read().rsplit(")", 1)[1].split()
            total += int(stat[11]) + int(stat[12])  # utime, stime
        except OSError:
            pass
    return total / tick


def agent_pid_of(driver_pid):
    real = os.path.realpath(agent_bin)
    for pid in tree(driver_pid):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == real:
                return pid
        except OSError:
            pass
    raise SystemExit("no agent under the WebDriver")


times = [first_reply_seconds() for _ in range(5)]
print(f"first command reply: median {statistics.median(times) * 1000:.0f} ms "
      f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)} ms)", flush=True)

service = subprocess.Popen([os.path.join(build, "tools", "fake_service", "pelmar-fake-service"),
                            "--port", str(port), "--seed", seed],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
service.stdout.readline()
wd_port = free_port()
driver = subprocess.Popen(["WebKitWebDriver", f"--port={wd_port}", "--host=127.0.0.1"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    base = f"http://127.0.0.1:{wd_port}"
    for _ in range(100):
        try:
            request("GET", base + "/status")
            break
        except OSError:
            time.sleep(0.1)
    account = json.load(open(seed))["accounts"][0]
    caps = {"capabilities": {"alwaysMatch": {"browserName": "Pelmar Print",
                                             "webkitgtk:browserOptions": {"binary": agent_bin, "args": []}}}}
    sid = request("POST", base + "/session", caps)["value"]["sessionId"]
    script = """
      const done = arguments[arguments.length - 1];
      const invoke = window.__PELMAR_INVOKE__;
      invoke("login", { email: arguments[0], password: arguments[1] })
        .then(() => invoke("register_agent", { storeId: "store-centro", name: "Bench" }))
        .then((s) => done(s.registered), (e) => done("failed: " + e));
    """
    registered = request("POST", f"{base}/session/{sid}/execute/async",
                         {"script": script, "args": [account["email"], account["password"]]})["value"]
    if registered is not True:
        raise SystemExit(f"sign-in for the idle measure failed: {registered}")
    pid = agent_pid_of(driver.pid)
    wid = window_of(pid)

    procs = tree(pid)
    cpu0 = cpu_seconds(procs)
    time.sleep(60)
    procs = tree(pid)
    cpu = cpu_seconds(procs) - cpu0
    shown = memory_kib(pid)
    everything = sum(memory_kib(p)["Pss"] for p in procs)
    log = json.loads(subprocess.run(["curl", "-s", f"http://127.0.0.1:{port}/__control/requests"],
                                    capture_output=True, text=True).stdout)
    polls = sum(1 for r in log["data"] if r["method"] == "GET" and r["target"] == "/api/v1/jobs")
    print(f"idle, signed in, 60 s: CPU {cpu:.2f} s = {cpu / 60 * 100:.2f}% of one core "
          f"({len(procs)} processes; the service saw {polls} job-list requests)", flush=True)
    print(f"window shown, after 60 s: native RSS {shown['Rss'] / 1024:.1f} MiB, PSS {shown['Pss'] / 1024:.1f} MiB; "
          f"all {len(procs)} processes PSS {everything / 1024:.1f} MiB", flush=True)

    send_wm_delete(wid)
    time.sleep(60)
    procs = tree(pid)
    hidden = memory_kib(pid)
    everything = sum(memory_kib(p)["Pss"] for p in procs)
    print(f"window hidden, after 60 s: native RSS {hidden['Rss'] / 1024:.1f} MiB, PSS {hidden['Pss'] / 1024:.1f} MiB; "
          f"all {len(procs)} processes PSS {everything / 1024:.1f} MiB", flush=True)
    request("DELETE", f"{base}/session/{sid}")
finally:
    driver.kill()
    driver.wait()
    service.terminate()
    service.wait()
    subprocess.run(["rm", "-rf", tmp])
