#!/usr/bin/env python3
"""The exam set-up page's CPU while its checks poll, in the real window: the demo student on the supervised
midterm's set-up, the permission, program and monitor checks asking the core on their periods. After the
computer was measured and the 5-second screen test ended, the CPU of the program's whole process tree (the
program, its web and network processes) over a window, in % of one core; the budget is 5 %.

exam_setup/checks_pending: the camera and microphone checks still open: the camera's preview playing, the
microphone's level meter moving.
exam_setup/checks_passed: then the student confirms the microphone and takes and uses the setup photo: the
meter stops and the saved photo stands in for the preview, while both devices stay on. The budget is
judged here, the state a student waits in before starting.

The camera and microphone are WebKit's mock devices (a generated test pattern and tone): what producing
them costs is a cost of the test machine, not of a real device, and is part of both figures.

    exam_setup_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL [--settle S] [--seconds S]
                        [--state pending|passed|both]

It speaks enough of a benchmark program's flags for scripts/bench (--benchmark_format=json). Everything it
measures it starts itself (a private Xvfb, home, scripted system bus, local service and window) and stops
only that; it refuses to run while another program listens on the local service's port.
"""
import argparse
import json
import os
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from harness import Home, LocalService, SystemBusMock, WebDriver, Xvfb, wait_for  # noqa: E402
from pages_bench import (DEMO, ORIGIN, cpu_ticks, ensure_port_free, failed, log, names, report,  # noqa: E402
                         process_tree, result)

MIDTERM = "asm_bio101_midterm"
BUDGET_PERCENT = 5.0
PENDING = "exam_setup/checks_pending"
PASSED = "exam_setup/checks_passed"


class Cleanups:
    """Collects what to stop, in the way a test case's cleanups do (SystemBusMock registers there)."""

    def __init__(self):
        self.steps = []

    def addCleanup(self, step, *args):  # noqa: N802 - the name a test case has
        self.steps.append((step, args))

    def run(self):
        for step, args in reversed(self.steps):
            step(*args)


def blockers(driver):
    return driver.execute("return [...document.querySelectorAll('[data-blocker]')].map(b => b.dataset.blocker)")


def open_setup(driver, assessments_stored):
    wait_for(lambda: driver.execute("return location.pathname") == "/login", timeout=60, what="the sign-in page")
    wait_for(lambda: "Sign in" in driver.text(), timeout=30, what="the sign-in form")
    driver.type("input[name=email]", DEMO[0])
    driver.type("input[name=password]", DEMO[1])
    driver.click("button[type=submit]")
    wait_for(lambda: "Welcome" in driver.text(), timeout=120, interval=0.5, what="the dashboard")
    wait_for(assessments_stored, timeout=120, interval=2, what="the core to store the student's assessments")
    driver.execute("localStorage.setItem('kivo:computer-ready-checked', '1')")
    driver.go(f"{ORIGIN}/attempt?id={MIDTERM}")
    wait_for(lambda: "This computer" in driver.text(), timeout=180, interval=0.5, what="the set-up's checks")
    wait_for(lambda: not {"screenChecking", "screenTesting"} & set(blockers(driver)), timeout=120, interval=0.5,
             what="the screen test to end")


ENABLED = "return [...document.querySelectorAll('button')].some(b => b.textContent === arguments[0] && !b.disabled)"
CLICK = "[...document.querySelectorAll('button')].find(b => b.textContent === arguments[0]).click()"


def press(driver, label):
    wait_for(lambda: driver.execute(ENABLED, label), timeout=120, interval=0.5, what=f"{label!r} to be enabled")
    driver.execute(CLICK, label)


def pass_media_checks(driver):
    """The student says the level bar moves, then takes and uses the setup photo."""
    press(driver, "The bar moves when I speak")
    press(driver, "Take the photo")
    press(driver, "Use this photo")
    wait_for(lambda: not {"micUnconfirmed", "baselineMissing", "cameraOff"} & set(blockers(driver)), timeout=120,
             interval=0.5, what=f"the camera, microphone and photo checks to pass (blockers {blockers(driver)})")


def measure(driver, name, settle, seconds):
    app = process_tree(driver.driver.pid)[1:]  # the driver's program and everything under it
    if not app:
        raise RuntimeError("the driver started no program")
    root = app[0]
    time.sleep(settle)
    tree = process_tree(root)
    labels = {pid: f"{name}[{pid}]" for pid, name in zip(tree, names(tree))}
    log(f"{name}: process tree {list(labels.values())}; blockers {blockers(driver)}")
    ticks = {pid: cpu_ticks(pid) for pid in tree}
    started = time.monotonic()
    time.sleep(seconds)
    window = time.monotonic() - started
    used = {pid: cpu_ticks(pid) - ticks.get(pid, 0) for pid in process_tree(root)}
    window_ticks = os.sysconf("SC_CLK_TCK") * window
    percent = sum(used.values()) / window_ticks * 100
    log(f"{name}: {percent:.2f} % of one core over {window:.0f} s: "
        + ", ".join(f"{labels.get(pid, pid)} {t / window_ticks * 100:.2f} %" for pid, t in used.items()))
    return result(name, window * 1000, "ms", cpu_percent=percent, processes=len(used), budget_percent=BUDGET_PERCENT)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--app", "--service", "--auth-base"):
        parser.add_argument(name, required=True)
    parser.add_argument("--settle", type=float, default=10.0, help="seconds after the screen test, unmeasured")
    parser.add_argument("--seconds", type=float, default=60.0, help="the measured window")
    parser.add_argument("--state", choices=("pending", "passed", "both"), default="both",
                        help="which states of the media checks to measure")
    parser.add_argument("--benchmark_format", default="console")
    options, _ = parser.parse_known_args()

    cleanups = Cleanups()
    rows = []
    try:
        xvfb = Xvfb()
        cleanups.addCleanup(xvfb.stop)
        home = Home(xvfb.display)
        cleanups.addCleanup(home.remove)
        port = urllib.parse.urlsplit(options.auth_base).port
        ensure_port_free(port)
        service = LocalService(options.service, home, port)
        cleanups.addCleanup(service.stop)
        SystemBusMock(cleanups, home)
        driver = WebDriver(options.app, home)
        cleanups.addCleanup(driver.stop)

        def assessments_stored():
            # The set-up reads what the core's prefetch stored; a server hint makes it ask now.
            query = urllib.parse.urlencode({"path": "/api/assessments/student-content"})
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/__admin/requests?{query}", timeout=10) as f:
                if json.load(f):
                    return True
            body = json.dumps({"event": "assessment.updated", "data": "{}"}).encode()
            request = urllib.request.Request(f"http://127.0.0.1:{port}/__admin/sse", data=body, method="POST",
                                             headers={"Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=10).close()
            return False

        open_setup(driver, assessments_stored)
        if options.state != "passed":
            rows.append(measure(driver, PENDING, options.settle, options.seconds))
        if options.state != "pending":
            pass_media_checks(driver)
            rows.append(measure(driver, PASSED, options.settle, options.seconds))
    except (RuntimeError, AssertionError) as e:
        rows.append(failed(PASSED if rows else PENDING, e))
    finally:
        cleanups.run()

    report(rows, options.benchmark_format)
    if not rows or any(row.get("error_occurred") for row in rows):
        return 1
    judged = [row for row in rows if row["run_name"] == PASSED]
    return 0 if all(row["cpu_percent"] < BUDGET_PERCENT for row in judged) else 1


if __name__ == "__main__":
    sys.exit(main())
