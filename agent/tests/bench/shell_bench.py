#!/usr/bin/python3
"""Figures of the agent window beside a bare GTK+WebKitGTK window showing a
static page (bare_window.c); run by scripts/bench-shell under scripts/with-services.

    shell_bench.py <build dir> <demo service port> [--start-up-only]
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from process_test import send_wm_delete, window_of  # noqa: E402
from webdriver_test import agent_pids, descendants, free_port, request  # noqa: E402

build, port = sys.argv[1], int(sys.argv[2])
start_up_only = "--start-up-only" in sys.argv[3:]
agent_bin = os.path.join(build, "src", "shell", "pelmar-print")
bare_bin = os.path.join(build, "bare-window")
seed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fake_service", "demo-seed.json")
tmp = tempfile.mkdtemp(prefix="pelmar-bench-")
env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "share"))


def start_up(argv, prefix, last, extra_env=None):
    """Starts the program and reads its "<prefix> <step> at <monotonic seconds>"
    lines until `last`: each step's time from the start, in seconds."""
    start = time.monotonic()
    p = subprocess.Popen(argv, env=dict(env, **(extra_env or {})), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    steps = {}
    try:
        for line in p.stderr:
            m = re.match(rb"(\S+): (.+) at ([0-9.]+)$", line.strip())
            if m and m.group(1) == prefix:
                step = m.group(2).decode()
                steps[step] = float(m.group(3)) - start
                if step == last:
                    return steps
        raise SystemExit(f"{argv[0]} ended before {last}")
    finally:
        p.kill()
        p.wait()
        p.stderr.close()


def first_reply():
    return start_up([agent_bin], b"pelmar-bench", "first reply", {"PELMAR_BENCH_FIRST_REPLY": "1"})


def bare_load():
    return start_up([bare_bin], b"bare-window", "load finished")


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


def ms(values):
    return ", ".join(f"{v * 1000:.0f}" for v in values)


# In pairs, one right after the other, so that a change of the machine's load
# moves both sides of a ratio.
bare_runs, agent_runs = [], []
for _ in range(7):
    bare_runs.append(bare_load())
    agent_runs.append(first_reply())
bare_times = [r["load finished"] for r in bare_runs]
agent_times = [r["first reply"] for r in agent_runs]
ratios = [a / b for a, b in zip(agent_times, bare_times)]
print(f"first command reply: median {statistics.median(agent_times) * 1000:.0f} ms (runs: {ms(agent_times)} ms)", flush=True)
print(f"bare window to load-finished: median {statistics.median(bare_times) * 1000:.0f} ms (runs: {ms(bare_times)} ms)",
      flush=True)
print(f"first reply / bare load: median of the pairs {statistics.median(ratios):.2f}x "
      f"(pairs: {', '.join(f'{r:.2f}' for r in ratios)}; goal at most 1.1x)", flush=True)


def steps_line(title, runs):
    names = sorted(runs[0], key=lambda name: runs[0][name])
    return title + ", ".join(f"{name} {statistics.median(r[name] for r in runs) * 1000:.0f}" for name in names)


print(steps_line("  agent, median ms from start: ", agent_runs), flush=True)
print(steps_line("  bare window, median ms from start: ", bare_runs), flush=True)
if start_up_only:
    sys.exit(0)

bare = subprocess.Popen([bare_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    time.sleep(5)
    bare_cpu, bare_each, bare_procs = idle_cpu(bare.pid)
finally:
    bare.kill()
    bare.wait()
print(f"bare window shown, static page, 60 s: CPU {bare_cpu:.2f} s = {bare_cpu / 60 * 100:.2f}% of one core "
      f"({len(bare_procs)} processes)", flush=True)
print(by_process(bare_each), flush=True)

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
    # The page started signed out: loaded again it shows the main screen and polls the status.
    request("POST", f"{base}/session/{sid}/refresh", {})
    shows_main = """
      const done = arguments[arguments.length - 1];
      const look = () => document.querySelector("main.app .status") ? done(true) : setTimeout(look, 50);
      look();
    """
    if request("POST", f"{base}/session/{sid}/execute/async", {"script": shows_main, "args": []})["value"] is not True:
        raise SystemExit("the page did not show the main screen")
    time.sleep(5)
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
          f"({len(procs)} processes; the service saw {polls} job-list requests); "
          f"bare window {bare_cpu / 60 * 100:.2f}%; goal under 1%", flush=True)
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
