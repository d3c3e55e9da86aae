"""A sign-out with work the service has not received, in the smallest window against the local service.

    signout_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student submits the midterm while the service is away and signs out: the window names the
midterm as not yet received, "Stay signed in" (the default, taken with the keyboard) keeps the student
signed in, and a second sign-out goes ahead. The submission waits on the computer, through another
student's sign-in that reads and sends none of it, and reaches the service once, with every answer,
when its student signs in again.
"""
import sys
import time
import unittest

import pages_test
from exam_steps import CHOICE, MIDTERM, SELECTED
from exam_test import ExamCase
from harness import parse_page_test_options, patience, wait_for
from pages_test import DEMO, ORIGIN
from small_window_test import OVERFLOW, SMALLEST

TITLE = "Biology Midterm Examination"
UNSENT_LINE = (f"{TITLE}: submitted, not yet received by the course service — it stays on this computer and is sent "
               "when you sign in here again")
DIALOG = "Some work has not been sent yet"
OTHER = ("pending@ovaro.test", "ovaro-demo")
# How long the second student's sign-in is watched for anything of the first student's being sent: a few
# of the sync worker's 5 s passes.
WATCH_S = 20


class SignOutKeepsWorkTest(ExamCase):

    BEHIND_A_DOOR = True

    def open_window(self):
        super().open_window()
        self.resize(*SMALLEST)

    # ---- steps ----

    def submit_the_midterm_offline(self):
        """Two questions answered, the service taken away, submitted: answers the attempt and its answers."""
        attempt = self.set_up_and_start_the_midterm()["id"]
        self.dismiss_rules()
        self.answer_the_two_choices()
        answered = sorted(a["question_id"] for a in self.command("get_answers_for_attempt", {"attemptId": attempt}))
        self.assertEqual(answered, sorted([CHOICE[0], SELECTED[0]]))

        self.submit_while_the_service_is_away()
        # The exam's full screen ends with it; the rest is seen in the smallest window again.
        self.resize(*SMALLEST)
        return attempt, answered

    def open_account(self):
        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text("Signed in as")

    def dialog_button(self, label):
        self.driver.execute("[...document.querySelectorAll('[role=dialog] button')]"
                            ".find(b => b.textContent === arguments[0]).click()", label)

    def focused_text(self):
        return self.driver.execute("return document.activeElement?.textContent ?? null")

    def sign_out_past_the_dialog(self):
        self.click_button("Sign out")
        self.wait_text(DIALOG, timeout=120)
        self.dialog_button("Sign out")
        self.wait_path("/login")

    def submissions_of(self, attempt):
        return [s for s in self.service_state()["submissions"] if s["attempt_id"] == attempt]

    def check_sent_once_with_every_answer(self, attempt, answered):
        self.sign_in(*DEMO)
        self.wait_path("/")
        wait_for(lambda: self.submissions_of(attempt), timeout=300, interval=1,
                 what="the kept submission at the service")
        stored = next(a for a in self.service_state()["attempts"] if a["id"] == attempt)
        self.assertEqual(sorted(a["question_id"] for a in stored["answers"]), answered)
        self.assertEqual(stored["assessment_id"], MIDTERM)
        # Sent once: a few more of the worker's passes send it no second time.
        deadline = time.monotonic() + patience(WATCH_S)
        while time.monotonic() < deadline:
            time.sleep(1)
        self.assertEqual(len(self.submissions_of(attempt)), 1, self.submissions_of(attempt))
        # The rest of the attempt (its recording pieces among them) follows the submission; on a busy machine
        # that takes a while.
        wait_for(lambda: self.command("list_unsent_work") == [], timeout=300, interval=1,
                 what="nothing left unsent on this computer")
        self.assertEqual(len(self.submissions_of(attempt)), 1, self.submissions_of(attempt))
        self.keep_checked("signout-kept-work-sent")

    # ---- cases ----

    def test_stay_signed_in_then_sign_out_and_the_same_student_sends_it(self):
        attempt, answered = self.submit_the_midterm_offline()
        self.open_account()
        self.click_button("Sign out")
        self.wait_text(DIALOG, timeout=120)
        self.assertIn(UNSENT_LINE, self.driver.text())
        self.assertEqual(self.focused_text(), "Stay signed in")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling with the dialog open")
        self.keep_checked("signout-unsent-dialog")

        # The default answer, by the keyboard: the student stays signed in where they were.
        window = wait_for(self.x.visible_windows, what="the app's window")[0]
        self.x.press(window, "Return")
        wait_for(lambda: DIALOG not in self.driver.text(), timeout=30, interval=0.5, what="the dialog to close")
        self.assertEqual(self.path(), "/settings/account")
        self.assertIsNotNone(self.command("get_session"))
        self.assertEqual([w["attempt_id"] for w in self.command("list_unsent_work")], [attempt])

        self.sign_out_past_the_dialog()
        self.door.open()
        self.check_sent_once_with_every_answer(attempt, answered)

    def test_another_student_between_reads_and_sends_nothing_of_the_first(self):
        attempt, answered = self.submit_the_midterm_offline()
        self.open_account()
        self.sign_out_past_the_dialog()
        self.door.open()

        self.sign_in(*OTHER)
        self.wait_path("/kyc-verification")
        reads = {
            "get_all_attempts": None,
            "get_attempt": {"attemptId": attempt},
            "get_attempt_by_assessment_id": {"assessmentId": MIDTERM},
            "get_answers_for_attempt": {"attemptId": attempt},
            "get_local_submissions": {"attemptId": None},
            "get_pending_sync_items": {"attemptId": None, "statuses": []},
            "check_unsubmitted_attempts": None,
            "list_unsent_work": None,
        }
        for command, args in reads.items():
            self.assertIn(self.command(command, args), (None, [], "[]"), command)
        self.assertNotIn(TITLE, self.driver.text())
        deadline = time.monotonic() + patience(WATCH_S)
        while time.monotonic() < deadline:
            time.sleep(1)
        self.assertEqual(self.requests_to(f"/api/assessment-attempts/{attempt}/submit"), [])
        self.assertEqual(self.submissions_of(attempt), [])
        self.keep_checked("signout-other-student")

        # Nothing of theirs is unsent: the second student's sign-out asks nothing.
        self.click_button("Sign out")
        self.wait_path("/login")
        self.check_sent_once_with_every_answer(attempt, answered)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
