#!/usr/bin/env python3
"""The supervised midterm running in the real window: CPU and proportional memory (PSS) of all the
program's processes (the program and its web and network processes) while the exam records the camera,
the microphone and the screen, watches the camera with face detection every 15 s and reports the location.
Budget: 40 % of one core on average and 400 MB (reported at the peak of the 5 s samples and on average).

    exam_window_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL [--settle S] [--seconds S]

The test build of the program gives the web view WebKit's synthetic camera and microphone; a private
message bus stands in for the system bus. The stored device profile is one whose tier runs face detection
every 15 s, so the measured load does not depend on how fast this machine detects faces. It speaks
enough of a benchmark program's flags for scripts/bench (--benchmark_format=json). Everything it measures
it starts itself and stops only that; the local service needs the port the program was built to call.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import bench_program  # noqa: E402
from exam_test import ExamCase  # noqa: E402
from pages_bench import TreeLoad, log, names, process_tree, result  # noqa: E402

# A profile the core puts in the "good" tier: face detection every 15 s.
GOOD_PROFILE = {"cpuCount": 8, "totalMemoryMb": 16384, "inferenceMs": 400.0}
CPU_BUDGET = 40.0
PSS_BUDGET_MB = 400.0


class ExamWindow(ExamCase):
    """The window tests' exam set-up, driven from here instead of by unittest."""

    def runTest(self):
        pass  # measured by `measure`, not run as a test


def program_pid(driver):
    """The program WebKitWebDriver started for the session: the driver's child."""
    children = [pid for pid in process_tree(driver.driver.pid) if pid != driver.driver.pid]
    parents = {}
    for pid in children:
        with open(f"/proc/{pid}/stat") as f:
            parents[pid] = int(f.read().rsplit(")", 1)[1].split()[1])
    direct = [pid for pid, parent in parents.items() if parent == driver.driver.pid]
    if len(direct) != 1:
        raise RuntimeError(f"expected one program under the driver, found {dict(zip(direct, names(direct)))}")
    return direct[0]


def measure(options):
    window = ExamWindow()
    window.setUp()
    try:
        window.command("save_device_profile", GOOD_PROFILE)
        tier = window.command("get_tier_config", {"tier": window.device_profile()["tier"]})
        log(f"exam: tier {window.device_profile()['tier']}: {tier}")
        if not (tier.get("faceDetectionEnabled") and tier.get("faceScanIntervalMs") == 15000):
            raise RuntimeError(f"the stored profile's tier does not detect faces every 15 s: {tier}")
        window.set_up_and_start_the_midterm()
        window.dismiss_rules()
        window.wait_proctoring_on()
        time.sleep(options.settle)  # the recorders' first pieces and the first face checks
        load = TreeLoad(program_pid(window.driver), options.seconds)
        # Still in the exam with every recording on: the figures are of the exam, not of what came after.
        window.wait_proctoring_on()
        sessions = window.command("get_sessions_for_attempt", {"attemptId": window.stored_attempt("asm_bio101_midterm")["id"]})
    finally:
        window.doCleanups()
    load.report("exam")
    log(f"exam: recording sessions {[(s.get('type', s.get('sessionType')), s['status'], s['totalChunks']) for s in sessions]}")
    log(f"exam: budget {CPU_BUDGET:.0f} % and {PSS_BUDGET_MB:.0f} MB: CPU "
        f"{'within' if load.cpu_percent < CPU_BUDGET else 'OVER'}, PSS at the peak "
        f"{'within' if load.pss_mb < PSS_BUDGET_MB else 'OVER'}, PSS on average "
        f"{'within' if load.pss_mean_mb < PSS_BUDGET_MB else 'OVER'}")
    return [result("exam/proctored_midterm_running", load.seconds * 1000, "ms", cpu_percent=load.cpu_percent,
                   pss_mb=load.pss_mb, pss_mean_mb=load.pss_mean_mb, processes=load.processes)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--app", "--service", "--auth-base"):
        parser.add_argument(name, required=True)
    parser.add_argument("--settle", type=float, default=20.0, help="seconds in the exam before the window")
    parser.add_argument("--seconds", type=float, default=90.0, help="the measured window")
    return bench_program.run(parser, bench_program.in_the_window(measure), "exam/proctored_midterm_running")


if __name__ == "__main__":
    sys.exit(main())
