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
from webdriver_test import agent_pids, descendants, free_port, request  # noqa: E402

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


def memory_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:", "Anonymous:"):
                fields[parts[0][:-1]] = int(parts[1])
    return fields


def cpu_by_process(pids):
    """CPU seconds (user + system) of each process, by its name."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                head, stat = f.read().rsplit(")", 1)
            name = f"{head.split('(', 1)[1]} {pid}"
            out[name] = (int(stat.split()[11]) + int(stat.split()[12])) / tick  # utime, stime
        except OSError:
            pass
    return out


def idle_cpu(pid, seconds=60):
    """CPU seconds of the agent's processes over `seconds`: the total, each, and the processes."""
    before = cpu_by_process(descendants(pid))
    time.sleep(seconds)
    procs = descendants(pid)
    each = {name: used - before.get(name, 0) for name, used in cpu_by_process(procs).items()}
    return sum(each.values()), each, procs


def by_process(each):
    return "  by process: " + ", ".join(f"{name} {used:.2f} s" for name, used in
                                        sorted(each.items(), key=lambda kv: -kv[1]))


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
        .then(() => invoke("list_printers", {}))
        .then((printers) => invoke("set_default_printer",
              { printer: { ...printers[0], print_mode: "escpos", paper_width_mm: 80 } }))
        .then(() => invoke("get_session", {}))
        .then((s) => done(s.registered), (e) => done("failed: " + e));
    """
    registered = request("POST", f"{base}/session/{sid}/execute/async",
                         {"script": script, "args": [account["email"], account["password"]]})["value"]
    if registered is not True:
        raise SystemExit(f"sign-in for the idle measure failed: {registered}")
    agents = agent_pids(driver.pid, agent_bin)
    if not agents:
        raise SystemExit("no agent under the WebDriver")
    pid = agents[0]
    wid = window_of(pid)

    cpu, each, procs = idle_cpu(pid)
    shown = memory_kib(pid)
    everything = sum(memory_kib(p)["Pss"] for p in procs)
    log = json.loads(subprocess.run(["curl", "-s", f"http://127.0.0.1:{port}/__control/requests"],
                                    capture_output=True, text=True).stdout)
    polls = sum(1 for r in log["data"] if r["method"] == "GET" and r["target"] == "/api/v1/jobs")
    print(f"idle, signed in, window shown, 60 s: CPU {cpu:.2f} s = {cpu / 60 * 100:.2f}% of one core "
          f"({len(procs)} processes; the service saw {polls} job-list requests)", flush=True)
    print(by_process(each), flush=True)
    print(f"window shown, after 60 s: native RSS {shown['Rss'] / 1024:.1f} MiB, PSS {shown['Pss'] / 1024:.1f} MiB, anonymous {shown['Anonymous'] / 1024:.1f} MiB; "
          f"all {len(procs)} processes PSS {everything / 1024:.1f} MiB", flush=True)

    send_wm_delete(wid)
    time.sleep(1)
    cpu, each, procs = idle_cpu(pid)
    print(f"idle, signed in, window hidden, 60 s: CPU {cpu:.2f} s = {cpu / 60 * 100:.2f}% of one core", flush=True)
    print(by_process(each), flush=True)
    hidden = memory_kib(pid)
    everything = sum(memory_kib(p)["Pss"] for p in procs)
    print(f"window hidden, after 61 s: native RSS {hidden['Rss'] / 1024:.1f} MiB, PSS {hidden['Pss'] / 1024:.1f} MiB, anonymous {hidden['Anonymous'] / 1024:.1f} MiB; "
          f"all {len(procs)} processes PSS {everything / 1024:.1f} MiB", flush=True)
    request("DELETE", f"{base}/session/{sid}")
finally:
    driver.kill()
    driver.wait()
    service.terminate()
    service.wait()
    subprocess.run(["rm", "-rf", tmp])
