"""The network state in the smallest window (1024 x 600), against the local service's faults.

    connection_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

A service that drops every connection (rather than stopping) is shown offline, and the program counts
itself offline, within seconds of its beginning to drop them (its open event stream among them), on the
dashboard (while nothing but the event stream talks to the service) and in the exam, where a saved answer then says it is kept on this computer; both say online
again within seconds of the first request answered after it, and offline again as soon when the service drops
every connection once more right after (the event stream, lost with the first drops, is open again by then). A
student who signed out while offline and signs in once the service is back reads "Online" and sees their
assessments at once. Each case prints the times it measured; the bounds are stretched by the time factor, and
bench/offline_notice_bench.py measures the same in many trials.
"""
import sys
import time
import unittest
import urllib.parse

import pages_test
from exam_setup_test import ExamSetupCase, READY_KEY, QUIZ, setup_path
from exam_steps import ExamSteps
from harness import LocalService, parse_page_test_options, patience, wait_for
from pages_test import ORIGIN
import small_window_test

MIDTERM = "Biology Midterm Examination"
# The longest a student may read a network state the service has already left behind, on a quiet machine.
STATE_BOUND_S = 10
# A first sign-in shows the midterm within this (it took 170 to 181 s after a sign-out while offline).
FIRST_PASS_BOUND_S = 30
NETWORK_TEXTS = ("Online", "Offline", "Unstable connection")
# Every request to the service; the admin routes are neither faulted nor recorded.
EVERY_ROUTE = "/api/*"
EVENT_STREAM = "/api/assessments/student-events"
# How long the service must have heard nothing new for the program to count as quiet: its next request may
# then be half a minute away, with only the event stream open.
QUIET_S = 3


class ConnectionTest(ExamSetupCase, ExamSteps):

    # Only the method: the module's own test class stays out of this file's tests.
    resize = small_window_test.SmallWindowTest.resize

    def open_small_window(self):
        self.open_window()
        self.resize(*small_window_test.SMALLEST)

    def network(self):
        """The network badge of the page: the header's, or the exam bar's."""
        return self.driver.execute(
            "return [...document.querySelectorAll('.badge')].map(b => b.textContent).find(t => arguments[0].includes(t)) ?? ''",
            list(NETWORK_TEXTS))

    def core_quality(self):
        return self.command("get_network_state")["quality"]

    def wait_network(self, text, timeout=180):
        """Waits until the window shows `text` and answers when it first did. "Online" counts once the core
        says so too: a page shows "Online" for the moment before it has asked the core."""
        wait_for(lambda: self.network() == text and (text != "Online" or self.core_quality() == "online"),
                 timeout=timeout, interval=0.25, what=f"the window to say {text!r} (it says {self.network()!r})")
        return time.time()

    def requests(self, since_ms=0):
        return [r for r in self.service_requests(EVERY_ROUTE) if r["time_ms"] >= since_ms]

    def first_answered(self, since_ms):
        """When the first request since `since_ms` came that the service answered."""
        times = [r["time_ms"] for r in self.requests(since_ms) if r["fault"] != "drop"]
        self.assertTrue(times, "no answered request since the change")
        return min(times) / 1000

    def wait_quiet(self):
        """Waits until the event stream is open and no request has begun for QUIET_S seconds, so that nothing
        but the stream tells the program that the service went away."""
        def quiet():
            requests = self.requests()
            streaming = any(r["path"] == EVENT_STREAM and r["status"] == 200 for r in requests)
            return streaming and time.time() - max(r["time_ms"] for r in requests) / 1000 >= QUIET_S
        wait_for(quiet, timeout=180, interval=0.25, what="the program to be quiet with its event stream open")

    def drop_every_connection(self):
        """Has the service drop every connection from now on; answers when it began, in seconds."""
        self.add_service_fault({"path": EVERY_ROUTE, "drop": True})
        return time.time()

    def answer_again(self):
        self.clear_service_faults()
        return int(time.time() * 1000)

    def assert_soon(self, took, what):
        print(f"{what} {took:.1f} s", file=sys.stderr)
        self.assertLess(took, patience(STATE_BOUND_S), f"{what} {took:.1f} s: noticed late")

    def wait_offline_after_drops(self, where, change=lambda: None):
        """Drops every connection, does `change`, and checks that the window says offline soon after."""
        dropped_from = self.drop_every_connection()
        change()
        self.assert_soon(self.wait_network("Offline") - dropped_from, f"{where}: offline shown after the drops began:")

    def wait_online_after_answers(self, where):
        """Answers again, and checks that the window says online soon after the first request answered."""
        answered_from = self.answer_again()
        shown = self.wait_network("Online")
        self.assert_soon(shown - self.first_answered(answered_from), f"{where}: online shown after the first answer:")

    def offline_and_back(self, where):
        """Drops every connection until the window says offline, then answers again until it says online;
        checks both against the first request that showed the change."""
        dropped_from = time.time()
        self.wait_offline_after_drops(where)
        self.keep_picture(f"connection-dropped-{where}")
        # The program itself counts as offline too: what it sends and how it answers a submission follow it.
        counted = wait_for(lambda: self.core_quality() == "offline" and time.time(), timeout=180, interval=0.25,
                           what=f"the program to count itself offline (it says {self.core_quality()!r})")
        self.assert_soon(counted - dropped_from, f"{where}: the program offline after the drops began:")
        self.wait_online_after_answers(where)

    def test_dropped_connections_show_offline_on_the_dashboard_and_online_after(self):
        self.open_small_window()
        self.sign_in_to_dashboard()
        self.wait_network("Online")
        self.wait_quiet()
        self.offline_and_back("dashboard")
        # Dropped again right after: the event stream lost with the first drops does not wait out its pause.
        self.offline_and_back("dashboard-again")

    def test_the_exam_shows_offline_and_keeps_answers_on_this_computer_while_connections_drop(self):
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
        self.wait_network("Online")

        # The next answer is saved here and sent by the program: that request is dropped.
        def answer():
            self.next_question()
            self.driver.type(".answer-text input", "break")
        self.wait_offline_after_drops("exam", answer)
        save_line = lambda: self.driver.execute("return document.querySelector('.save-line')?.textContent ?? ''")
        wait_for(lambda: save_line().startswith("Saved on this computer"), timeout=60, interval=0.5,
                 what=f"the saved answer to say where it is kept (it says {save_line()!r})")
        self.keep_picture("connection-dropped-exam")

        self.wait_online_after_answers("exam")
        wait_for(lambda: save_line() == "Saved", timeout=60, interval=0.5,
                 what=f"the saved answer to read as sent (it says {save_line()!r})")
        self.keep_picture("connection-back-exam")
        # Dropped again with nothing to send: the exam bar says so as soon.
        self.wait_offline_after_drops("exam-again")
        self.wait_online_after_answers("exam-again")

    def test_a_sign_in_after_signing_out_offline_is_online_with_its_assessments(self):
        self.open_small_window()
        self.sign_in_to_dashboard()
        self.wait_network("Online")
        self.service.stop()
        self.wait_network("Offline")
        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text("Signed in as")
        self.click_button("Sign out")
        self.wait_path("/login")

        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        self.service = LocalService(pages_test.OPTIONS.service, self.home, port)
        self.addCleanup(self.service.stop)
        self.sign_in_to_dashboard()
        login = self.service_requests("/api/auth/login")
        self.assertEqual([r["status"] for r in login], [200])
        answered = (login[0]["time_ms"] + login[0]["duration_ms"]) / 1000
        self.assert_soon(self.wait_network("Online") - answered, "sign-in: online shown after the sign-in was answered:")
        self.wait_text(MIDTERM, timeout=240)
        took = time.time() - answered
        print(f"sign-in: the midterm shown {took:.1f} s after the sign-in was answered", file=sys.stderr)
        self.assertLess(took, patience(FIRST_PASS_BOUND_S), "the assessments waited for a scheduled pass")
        self.assertNotIn("You're offline", self.driver.text())
        self.keep_picture("connection-sign-in-after-offline")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
