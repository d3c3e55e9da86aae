#!/usr/bin/env python3
"""The pages in the real window, measured in a private Xvfb with private homes and the local service:

- start to the first page's DOMContentLoaded: a bare GTK + WebKitGTK window (as it is, and with the
  shared-memory renderer the program picks without a GPU), the program signed out (the sign-in page) and
  signed in (the dashboard, its data coming from the local service), started in turn in the same run so
  that all see the same machine; the budget is 1.1x the bare window as it is;
- switching to a cached route: dashboard -> settings -> dashboard through the page's own navigation,
  timed inside the page from the click to the painted route ("painted", budget 100 ms) and to the
  painted route with its data in ("complete");
- idle on the dashboard: CPU and proportional memory (PSS) of the program's whole process tree (the
  program and its web and network processes) over a window after the page settled (budget 0.5 % of one
  core, 250 MB).

    pages_bench.py --app TEST_APP --shipped APP --bare BARE --service DEVSERVICE --auth-base URL [options]

It speaks enough of a benchmark program's flags for scripts/bench (--benchmark_format=json,
--benchmark_filter); each benchmark makes its own series of samples and reports their median once, so
--benchmark_repetitions is not used. Everything it measures it starts itself and stops only that. The
local service listens on the port the program was built to call; the benchmark refuses to run while
another program listens there.
"""
import argparse
import json
import os
import signal
import re
import selectors
import statistics
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from harness import App, Home, LocalService, WebDriver, Xvfb, end_process, wait_for  # noqa: E402

ORIGIN = "ovaro://localhost"
DEMO = ("student@ovaro.test", "ovaro-demo")
DASHBOARD_DATA = "Cell Structure Quiz"
PROBE = "[probe] DOMContentLoaded "


def ensure_port_free(port):
    """The program calls the service on the port it was built with; a second service there (another
    checkout's tests, say) would take some of its calls, and sessions signed in on one are unknown to the
    other. The kernel's table of sockets shows whether anything listens there already."""
    listening = "0A"
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == listening and int(local.split(":")[1], 16) == port:
                raise RuntimeError(f"another program listens on port {port}; "
                                   "the pages benchmark needs the local service's port to itself")


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---- start-up ----

def start_to_dom_ready(program, env, limit=60.0):
    """Seconds from starting `program` to its first DOMContentLoaded line, and that page's address."""
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
    try:
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ)
        seen = b""
        deadline = started + limit
        while PROBE.encode() not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise RuntimeError(f"{program} reported no page within {limit:.0f} s")
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"{program} ended ({process.wait()}) before its first page")
            seen += chunk
        elapsed = time.monotonic() - started
        line = seen.decode(errors="replace").split(PROBE, 1)[1].splitlines()[0]
        return elapsed, line.strip()
    finally:
        end_process(process)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_driver(driver):
    """Ends the driver's session and waits until the program it started has gone: a program still
    ending in the same home would take the next start's launch as a second one and hand it over."""
    started = process_tree(driver.driver.pid)[1:]
    driver.stop()
    # A signed-in program keeps running in the tray once its window has gone; it is asked to end.
    for pid in started:
        if alive(pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    try:
        wait_for(lambda: not any(alive(pid) for pid in started), timeout=30)
    except AssertionError:
        left = [f"{name}[{pid}]" for pid, name in zip(started, names(started)) if alive(pid)]
        raise RuntimeError(f"the driven program has not ended: {', '.join(left)} still run") from None


def sign_in(options, home):
    """Signs the demo student in once through the window, so that later starts in `home` are signed in."""
    driver = WebDriver(options.app, home)
    try:
        wait_for(lambda: driver.execute("return location.pathname") == "/login", timeout=60, what="the sign-in page")
        wait_for(lambda: "Sign in" in driver.text(), timeout=30, what="the sign-in form")
        driver.type("input[name=email]", DEMO[0])
        driver.type("input[name=password]", DEMO[1])
        driver.click("button[type=submit]")
        wait_for(lambda: DASHBOARD_DATA in driver.text(), timeout=60, what="the dashboard's data")
    finally:
        stop_driver(driver)
    # Started again, the program opens the dashboard without asking: every later start here is signed in.
    driver = WebDriver(options.app, home)
    try:
        try:
            wait_for(lambda: DASHBOARD_DATA in driver.text(), timeout=60, what="the dashboard after a new start")
        except AssertionError:
            raise RuntimeError("a new start is not signed in: "
                               + driver.execute("return location.pathname + ': ' + document.body.innerText")[:600])
    finally:
        stop_driver(driver)


def bench_start(options, desktop):
    # The bare window as it is, and with WebKit's shared-memory renderer that the program itself picks
    # on a machine without a GPU render node: the first is the budget's baseline, the second shows what
    # the program costs beyond that choice.
    shm = dict(desktop["signed_out"].env, WEBKIT_DISABLE_DMABUF_RENDERER="1")
    pairs = {"bare": [], "bare_shm": [], "signed_out": [], "signed_in": []}
    pages = {}
    programs = {"bare": (options.bare, desktop["signed_out"].env), "bare_shm": (options.bare, shm),
                "signed_out": (options.app, desktop["signed_out"].env),
                "signed_in": (options.app, desktop["signed_in"].env)}
    for _ in range(options.starts):
        for name, (program, env) in programs.items():
            elapsed, page = start_to_dom_ready(program, env)
            pairs[name].append(elapsed * 1000)
            pages[name] = page
    medians = {name: statistics.median(times) for name, times in pairs.items()}
    for name, page in pages.items():
        log(f"start {name}: first page {page}; runs (ms) {[round(t) for t in pairs[name]]}")
    bare = medians["bare"]
    return [
        result("pages/start_bare_window", bare, "ms"),
        result("pages/start_bare_window_shm", medians["bare_shm"], "ms", ratio=medians["bare_shm"] / bare),
        result("pages/start_signed_out", medians["signed_out"], "ms", ratio=medians["signed_out"] / bare),
        result("pages/start_signed_in", medians["signed_in"], "ms", ratio=medians["signed_in"] / bare),
    ]


# ---- switching between cached routes ----

# Clicks the navigation's link to a route and answers two times in milliseconds, each taken in the frame
# after the one in which the page first met the condition, that is once that frame has been painted:
# "painted", the route is shown (its address and its own heading); "complete", its data is in too and
# nothing in the main area spins. Gives up after 10 s, answering what it saw.
SWITCH = """
const [href, heading, data, done] = arguments;
const link = document.querySelector(`nav a[href="${href}"]`);
if (!link) return done({error: 'no link to ' + href});
const times = {};
const start = performance.now();
const note = (name) => { if (!(name in times)) requestAnimationFrame(() => times[name] = performance.now() - start); };
link.click();
const check = () => {
  const main = document.querySelector('main');
  const text = main ? main.innerText : '';
  if (location.pathname === href && text.includes(heading)) note('painted');
  if (location.pathname === href && text.includes(data) && !main.querySelector('.spinner')) note('complete');
  if ('painted' in times && 'complete' in times) return done(times);
  if (performance.now() - start > 10000) return done({...times, error: 'shows ' + location.pathname + ': ' + text.slice(0, 300)});
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

# (route, its heading, a text of its data)
ROUTES = (("/settings/account", "Signed in as", "Student number"), ("/", "Upcoming assessments", DASHBOARD_DATA))


def bench_route_switch(options, desktop):
    driver = WebDriver(options.app, desktop["signed_in"])
    times = {(href, kind): [] for href, *_ in ROUTES for kind in ("painted", "complete")}
    try:
        wait_for(lambda: DASHBOARD_DATA in driver.text(), timeout=60, what="the dashboard's data")
        # The first round fills the cache of both routes (their code and data); it is not counted.
        for round_ in range(options.switches + 1):
            for href, heading, data in ROUTES:
                seen = driver.execute_async(SWITCH, href, heading, data)
                if "error" in seen:
                    raise RuntimeError(f"switching to {href}: {seen}")
                for kind in ("painted", "complete"):
                    if round_ > 0:
                        times[href, kind].append(seen[kind])
    finally:
        stop_driver(driver)
    rows = []
    for (href, kind), runs in times.items():
        log(f"switch to {href}, {kind}: runs (ms) {[round(t) for t in runs]}")
        route = "settings" if href != "/" else "dashboard"
        rows.append(result(f"pages/switch_to_{route}_{kind}", statistics.median(runs), "ms", worst_ms=max(runs)))
    return rows


# ---- idle ----

def process_tree(root):
    """The pid `root` and all its descendants, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, ()))
    return tree


def cpu_ticks(pid):
    """User and system clock ticks of one process (its threads included); 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return int(fields[11]) + int(fields[12])  # utime, stime


def rollup_kib(pid, *fields):
    """The sum of the named fields of /proc/<pid>/smaps_rollup in KiB; 0 for a process that has ended."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            text = f.read()
    except OSError:
        return 0
    return sum(int(m.group(1)) for field in fields
               for m in [re.search(rf"^{field}:\s+(\d+) kB", text, re.MULTILINE)] if m)


def pss_kib(pid):
    return rollup_kib(pid, "Pss")


def private_kib(pid):
    """Memory only this process maps (its USS): unlike PSS it does not move when other programs sharing
    its libraries start or end."""
    return rollup_kib(pid, "Private_Clean", "Private_Dirty")


def names(pids):
    """The command name of each pid, in order ("gone" for one that has ended)."""
    found = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                found.append(f.read().strip())
        except OSError:
            found.append("gone")
    return found


class TreeLoad:
    """CPU and memory of a process and all its descendants over a window: the CPU share of one core, PSS
    sampled every 5 s (each sample a {pid: KiB}), the peak's sum and the mean sum in MB, and the private
    memory (USS) summed at the PSS peak's sample."""

    def __init__(self, root, seconds):
        self.root = root
        tree = process_tree(root)
        self.labels = {pid: f"{name}[{pid}]" for pid, name in zip(tree, names(tree))}
        ticks = {pid: cpu_ticks(pid) for pid in tree}
        started = time.monotonic()
        self.pss_samples = []
        private_samples = []
        while time.monotonic() - started < seconds:
            time.sleep(min(5.0, max(0.0, seconds - (time.monotonic() - started))))
            pids = process_tree(root)
            self.pss_samples.append({pid: pss_kib(pid) for pid in pids})
            private_samples.append(sum(private_kib(pid) for pid in pids))
        self.seconds = time.monotonic() - started
        now = process_tree(root)
        # Processes started inside the window count from zero.
        self.used = {pid: cpu_ticks(pid) - ticks.get(pid, 0) for pid in now}
        self.labels.update({pid: f"{name}[{pid}]" for pid, name in zip(now, names(now)) if pid not in self.labels})
        self.processes = len(tree)
        window_ticks = os.sysconf("SC_CLK_TCK") * self.seconds
        self.cpu_percent = sum(self.used.values()) / window_ticks * 100
        self.per_process = {pid: used / window_ticks * 100 for pid, used in self.used.items()}
        peak_at = max(range(len(self.pss_samples)), key=lambda i: sum(self.pss_samples[i].values()))
        self.peak = self.pss_samples[peak_at]
        self.pss_mb = sum(self.peak.values()) / 1024
        self.private_mb = private_samples[peak_at] / 1024
        self.pss_mean_mb = sum(sum(sample.values()) for sample in self.pss_samples) / len(self.pss_samples) / 1024

    def report(self, what):
        log(f"{what}: {self.cpu_percent:.3f} % of one core over {self.seconds:.0f} s: "
            + ", ".join(f"{self.labels.get(pid, pid)} {share:.3f} %" for pid, share in self.per_process.items()))
        log(f"{what}: PSS every 5 s (MB) " + "; ".join(
            f"{self.labels.get(pid, pid)} {[round(s.get(pid, 0) / 1024) for s in self.pss_samples]}" for pid in self.peak))


def bench_idle(options, desktop):
    home = desktop["signed_in"]
    app = App(options.shipped, home)
    try:
        # Settled: the web and network processes are up and the page has had time to load its data.
        wait_for(lambda: len(process_tree(app.process.pid)) >= 3 or not app.alive(), timeout=60,
                 what="the program's web processes")
        if not app.alive():
            raise RuntimeError(f"the program ended: {app.errors()[-1000:]}")
        time.sleep(options.settle)
        load = TreeLoad(app.process.pid, options.idle_seconds)
        if not app.alive():
            raise RuntimeError("the program ended while idle")
    finally:
        app.stop()
    load.report("idle")
    return [result("pages/idle_on_dashboard", load.seconds * 1000, "ms", cpu_percent=load.cpu_percent,
                   pss_mb=load.pss_mb, processes=load.processes)]


# ---- the benchmark program's output ----

def result(name, real_time, unit, **counters):
    return {"name": name + "_median", "run_name": name, "run_type": "aggregate", "aggregate_name": "median",
            "real_time": real_time, "cpu_time": real_time, "time_unit": unit, **counters}


def failed(name, error):
    """A benchmark that could not measure, reported as a benchmark program reports one (the other
    benchmarks of the run still run)."""
    log(f"pages_bench: {name}: {error}")
    return {"name": name, "run_name": name, "run_type": "iteration", "error_occurred": True,
            "error_message": str(error)}


BENCHMARKS = (("pages/start", bench_start), ("pages/switch", bench_route_switch), ("pages/idle", bench_idle))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the test build of the program (reports its pages)")
    parser.add_argument("--shipped", required=True, help="the program as shipped, measured idle")
    parser.add_argument("--bare", required=True, help="the bare GTK + WebKitGTK window")
    parser.add_argument("--service", required=True, help="the local service")
    parser.add_argument("--auth-base", required=True, help="the authentication base the program was built with")
    parser.add_argument("--starts", type=int, default=9, help="starts of each program")
    parser.add_argument("--switches", type=int, default=20, help="timed rounds dashboard -> settings -> dashboard")
    parser.add_argument("--settle", type=float, default=15.0, help="seconds before the idle window")
    parser.add_argument("--idle-seconds", type=float, default=60.0, help="the idle window")
    options = parse_benchmark_flags(parser)
    chosen = [(name, run) for name, run in BENCHMARKS if re.search(options.benchmark_filter, name)]
    rows = []
    if chosen:
        xvfb = Xvfb()
        desktop = {}
        service = None
        try:
            for name in ("signed_out", "signed_in"):
                desktop[name] = Home(xvfb.display)
            port = urllib.parse.urlsplit(options.auth_base).port
            ensure_port_free(port)
            service = LocalService(options.service, desktop["signed_in"], port)
            sign_in(options, desktop["signed_in"])
            for name, run in chosen:
                log(f"pages_bench: {name}")
                try:
                    rows.extend(run(options, desktop))
                except (RuntimeError, AssertionError) as e:
                    rows.append(failed(name, e))
        except (RuntimeError, AssertionError) as e:
            rows.extend(failed(name, e) for name, _ in chosen)
        finally:
            if service:
                service.stop()
            for home in desktop.values():
                home.remove()
            xvfb.stop()

    report(rows, options.benchmark_format)


RESULT_KEYS = {"name", "run_name", "run_type", "aggregate_name", "real_time", "cpu_time", "time_unit"}


def parse_benchmark_flags(parser):
    """The options with the flags scripts/bench gives every benchmark program; its other benchmark flags
    do not apply here."""
    parser.add_argument("--benchmark_format", default="console")
    parser.add_argument("--benchmark_filter", default="")
    options, _ = parser.parse_known_args()
    return options


def report(rows, benchmark_format):
    """The rows as a benchmark program prints them: JSON for scripts/bench, else one line each."""
    if benchmark_format == "json":
        print(json.dumps({"context": {"executable": sys.argv[0]}, "benchmarks": rows}, indent=1))
        return
    for row in rows:
        if row.get("error_occurred"):
            print(f"{row['run_name']:<28} ERROR: {row['error_message']}")
            continue
        extra = " ".join(f"{k}={v:.3f}" for k, v in row.items() if k not in RESULT_KEYS)
        print(f"{row['run_name']:<28} {row['real_time']:>10.1f} {row['time_unit']}  {extra}")


if __name__ == "__main__":
    main()
