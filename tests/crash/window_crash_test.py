"""The crash suite once through the real window: the demo student answers the midterm in the app that
WebKitWebDriver started, the app is SIGKILLed, started again on the same home, and the answers, the
submission and its one arrival at the local service are checked there.

    window_crash_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR
"""
import json
import os
import signal
import sys
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
import pages_test  # noqa: E402
from harness import WebDriver, child_pids, parse_page_test_options, process_ended, wait_for  # noqa: E402
from pages_two_test import CalmPollCase  # noqa: E402

MIDTERM = "asm_bio101_midterm"
ANSWERS = {"q_mid_1": "mitochondria", "q_mid_3": "mitosis", "q_mid_4": "The membrane is selectively permeable."}


def lost_browser(*_):
    raise AssertionError("the driver lost its browser")


class WindowCrashTest(CalmPollCase):

    def admin_state(self):
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/__admin/state", timeout=10) as f:
            return json.load(f)

    def ok(self, cmd, args=None):
        answer = self.driver.call(cmd, args)
        self.assertTrue(answer["ok"], f"{cmd}: {answer}")
        return answer["value"]

    def kill_app(self):
        """SIGKILL to the app this test's WebKitWebDriver started (the driver's own child), then a new
        driver that starts the app again on the same home."""
        apps = child_pids(self.driver.driver.pid)
        self.assertEqual(len(apps), 1, f"the driver's children: {apps}")
        os.kill(apps[0], signal.SIGKILL)
        wait_for(lambda: process_ended(apps[0]), timeout=30, what="the killed app to end")
        # The driver goes down with its browser: its cleanup has no session left to end, only the driver
        # process to stop if it still runs.
        self.driver.request = lost_browser
        self.driver = WebDriver(pages_test.OPTIONS.app, self.home)
        self.addCleanup(self.driver.stop)
        restarted = child_pids(self.driver.driver.pid)
        self.assertTrue(restarted and apps[0] not in restarted, f"the app was not started again: {restarted}")

    def test_answers_given_before_a_kill_are_there_after_the_restart_and_sent_once(self):
        self.sign_in_to_dashboard()
        attempt = self.ok("start_assessment", {"assessmentId": MIDTERM})["attempt_id"]
        self.ok("confirm_attempt_start", {"attemptId": attempt, "assessmentId": MIDTERM, "declarationMarkdown": "I agree."})
        for question, text in ANSWERS.items():
            self.ok("save_answer", {"attemptId": attempt, "questionId": question, "answerText": text})

        self.kill_app()
        # The session was kept: the restarted window opens signed in.
        wait_for(lambda: self.driver.execute("return location.pathname") == "/", timeout=60, interval=0.5,
                 what=f"the dashboard after the restart (the window shows {self.path()})")
        stored = self.ok("get_answers_for_attempt", {"attemptId": attempt})
        stored = json.loads(stored) if isinstance(stored, str) else stored
        found = {a["question_id"]: a["student_answer"]["text"] for a in stored}
        self.assertEqual(found, ANSWERS)

        submitted = self.ok("submit_assessment", {"attemptId": attempt, "assessmentId": MIDTERM})
        self.assertTrue(submitted["success"], submitted)
        self.ok("sync_now")

        def submissions():
            return [s for s in self.admin_state()["submissions"] if s["attempt_id"] == attempt]
        wait_for(submissions, timeout=120, interval=0.5, what="the submission to reach the service")
        wait_for(lambda: json.loads(self.ok("get_pending_sync_items", {"attemptId": attempt, "statuses": []})) == [],
                 timeout=120, interval=0.5, what="the queue to drain")
        (submission,) = submissions()
        self.assertEqual({a["question_id"]: a["student_answer"]["text"] for a in submission["answers"]}, ANSWERS)
        keys = {r["headers"].get("Idempotency-Key") for r in self.service_requests(f"/api/assessment-attempts/{attempt}/submit")}
        self.assertEqual(len(keys), 1, keys)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
