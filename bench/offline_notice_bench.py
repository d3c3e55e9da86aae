#!/usr/bin/env python3
"""How soon the window says "Offline" once the service drops every connection, on the dashboard's header and
in the exam bar, trial after trial in one window.

    offline_notice_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL --axe AXE --artefacts DIR
                            [--trials N] [--where dashboard|exam|both] [--seed S]

offline_notice/dashboard, offline_notice/exam: the median of the trials in ms, with kept_budget (the trials
within 2 s), trials, longest_ms and load_average (the machine's one-minute load when the trials ended). It
speaks enough of a benchmark program's flags for scripts/bench (--benchmark_format=json, --benchmark_filter).

A trial: the service answers, the window says "Online"; after a pause of 0 to 12 s (drawn from the seed, so
that some trials come while the event stream is open and some while it waits to reconnect after the trial
before), the service begins to drop every connection; the figure is the time from then to the network badge
turning "Offline", as the page itself saw it change (a watcher in the page notes the moment). In the exam
each trial also changes the answer being typed, as a student goes on typing. The budget is 2 s in every
trial; the script prints each trial, the machine's load before and after, and how many trials kept the
budget, and fails when any did not.

Everything it measures it starts itself (a private Xvfb, home, scripted system bus, local service and
window) and stops only that. The local service needs the port the program was built to call: run it in a
network namespace of its own (tests/own_network.sh) beside anything else that uses that port.
"""
import argparse
import os
import random
import re
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import connection_test  # noqa: E402
import pages_test  # noqa: E402
from exam_setup_test import QUIZ, READY_KEY, ExamSetupCase, setup_path  # noqa: E402
from exam_steps import ExamSteps  # noqa: E402
from harness import parse_page_test_options, wait_for  # noqa: E402
from pages_bench import failed, parse_benchmark_flags, report, result  # noqa: E402
from pages_test import ORIGIN  # noqa: E402

BUDGET_S = 2.0
LONGEST_PAUSE_S = 12.0

# Notes in the page every change of the network badge's words, with the page's wall clock.
WATCH_THE_BADGE = """
if (!window.__networkChanges) {
  window.__networkChanges = [];
  const texts = arguments[0];
  const shown = () => [...document.querySelectorAll('.badge')].map(b => b.textContent).find(t => texts.includes(t)) ?? '';
  let last = shown();
  new MutationObserver(() => {
    const now = shown();
    if (now !== last) { last = now; window.__networkChanges.push([Date.now(), now]); }
  }).observe(document.body, {subtree: true, childList: true, characterData: true});
}
"""


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class OfflineNoticeTrials(ExamSetupCase, ExamSteps):
    """The connection case's steps, repeated."""

    # Only the methods: the connection test's own cases stay out of the trials.
    resize = connection_test.ConnectionTest.resize
    open_small_window = connection_test.ConnectionTest.open_small_window
    network = connection_test.ConnectionTest.network
    core_quality = connection_test.ConnectionTest.core_quality
    wait_network = connection_test.ConnectionTest.wait_network
    answer_again = connection_test.ConnectionTest.answer_again

    TRIALS = 20
    WHERE = "both"  # "dashboard", "exam", "both" or "none"
    SEED = 1
    results = {}

    def shown_offline_after(self, since_s):
        """Seconds from `since_s` to the first change of the badge to "Offline" the page noted after it."""
        def noted():
            changes = self.driver.execute("return window.__networkChanges")
            times = [at / 1000 for at, text in changes if text == "Offline" and at / 1000 >= since_s]
            return times and min(times)
        return wait_for(noted, timeout=120, interval=0.1, what="the badge to turn Offline") - since_s

    def trials(self, where, change_something=lambda: None):
        self.driver.execute(WATCH_THE_BADGE, list(connection_test.NETWORK_TEXTS))
        pauses = random.Random(self.SEED)
        times = []
        for trial in range(self.TRIALS):
            self.answer_again()
            self.wait_network("Online")
            pause = pauses.uniform(0, LONGEST_PAUSE_S)
            time.sleep(pause)
            dropped_from = time.time()
            self.add_service_fault({"path": connection_test.EVERY_ROUTE, "drop": True})
            change_something()
            took = self.shown_offline_after(dropped_from)
            times.append(took)
            print(f"{where} trial {trial + 1}: offline shown {took:.2f} s after the drops began "
                  f"(after {pause:.1f} s online; load {load()})", file=sys.stderr)
        self.results[where] = times
        self.answer_again()

    def test_dashboard(self):
        if self.WHERE not in ("dashboard", "both"):
            self.skipTest("not asked for")
        self.open_small_window()
        self.sign_in_to_dashboard()
        self.wait_network("Online")
        self.trials("dashboard")

    def test_exam(self):
        if self.WHERE not in ("exam", "both"):
            self.skipTest("not asked for")
        self.open_small_window()
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)
        self.driver.go(ORIGIN + setup_path(QUIZ))
        self.open_checks(QUIZ)
        self.wait_blockers(lambda b: b == [], "every check of the quiz to pass", timeout=120)
        self.click_button("Start assessment")
        self.click_button("I accept — start assessment")
        self.wait_exam()
        self.dismiss_rules()
        self.pick_label("3")
        self.wait_saved()
        self.next_question()
        self.trials("exam", lambda: self.driver.type(".answer-text input", "x"))


def main():
    own = argparse.ArgumentParser()
    own.add_argument("--trials", type=int, default=20)
    own.add_argument("--where", choices=("dashboard", "exam", "both"), default="both")
    own.add_argument("--seed", type=int, default=1)
    mine = parse_benchmark_flags(own)
    pages_test.OPTIONS, _ = parse_page_test_options()
    wanted = [w for w in ("dashboard", "exam") if mine.where in (w, "both") and re.search(mine.benchmark_filter,
                                                                                          f"offline_notice/{w}")]
    OfflineNoticeTrials.TRIALS, OfflineNoticeTrials.SEED = mine.trials, mine.seed
    OfflineNoticeTrials.WHERE = "both" if len(wanted) == 2 else (wanted[0] if wanted else "none")
    print(f"load before: {load()} on {os.cpu_count()} cores; seed {mine.seed}", file=sys.stderr)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(OfflineNoticeTrials)
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    print(f"load after: {load()}", file=sys.stderr)
    rows = []
    missed = 0
    for where in wanted:
        name = f"offline_notice/{where}"
        times = OfflineNoticeTrials.results.get(where)
        if not times:
            rows.append(failed(name, "no trial finished"))
            missed += 1
            continue
        kept = sum(1 for t in times if t <= BUDGET_S)
        missed += len(times) - kept
        ordered = sorted(times)
        print(f"{where}: within {BUDGET_S:.0f} s in {kept} of {len(times)}; median {statistics.median(times):.2f} s, "
              f"longest {ordered[-1]:.2f} s; all: {' '.join(f'{t:.2f}' for t in times)}", file=sys.stderr)
        rows.append(result(name, statistics.median(times) * 1000, "ms", kept_budget=kept, trials=len(times),
                           longest_ms=ordered[-1] * 1000, load_average=float(load().split()[0])))
    report(rows, mine.benchmark_format)
    sys.exit(0 if outcome.wasSuccessful() and missed == 0 else 1)


if __name__ == "__main__":
    main()
