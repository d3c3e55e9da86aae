"""What the sign-out dialog says, in the smallest window against the local service.

    signout_dialog_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

An attempt the student only opened (the service away, so its creation waits in the queue) holds nothing
of theirs: the sign-out asks nothing and keeps nothing of it. A quiz whose screen recording lost a piece
(its file gone from the computer) and that was otherwise received whole is named once, plainly, as
recording that could not be sent, with no promise to send it; the piece does not follow the student, so
their next sign-out asks nothing.
"""
import os
import sys
import unittest

import pages_test
import signout_test
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import DEMO
from small_window_test import OVERFLOW, SMALLEST

QUIZ = signout_test.QUIZ
QUIZ_TITLE = signout_test.QUIZ_TITLE
ASKING = signout_test.DIALOG
LOST_TITLE = "Some recording could not be sent"
LOST_LINE = (f"Part of the recording of {QUIZ_TITLE} could not be sent, because it is missing from this computer. "
             "It cannot be sent later.")
DATA_FOLDER = "com.velqor.ovaro.student"


class SignOutDialogTest(signout_test.QuizSteps, ExamCase):

    BEHIND_A_DOOR = True

    # ---- steps ----

    def sign_out_from_the_account_page(self):
        """Clicks "Sign out" and answers where that led: "signed out" once the sign-in page shows, or the
        title of the dialog that asks first."""
        self.open_account()
        self.click_button("Sign out")

        def outcome():
            if self.path() == "/login":
                return "signed out"
            titles = self.driver.execute("return [...document.querySelectorAll('[role=dialog] h2')]"
                                         ".map(h => h.textContent)")
            # "Sending your work" and "Signing out" tell what is under way; they ask nothing.
            return next((t for t in titles if t not in ("Sending your work", "Signing out")), None)
        return wait_for(outcome, timeout=120, interval=0.5, what="the sign-out to end or ask")

    def lose_a_screen_piece(self, attempt):
        """While the service is away, the first screen piece the recorder registers has its file taken from
        the data folder; answers its index."""
        self.take_the_service_away()
        piece = wait_for(lambda: next(iter(self.command("get_pending_chunks", {"attemptId": attempt}) or []), None),
                         timeout=240, interval=1, what="a screen piece waiting while the service is away")
        path = piece["filePath"]
        if not os.path.isabs(path):
            path = os.path.join(self.home.dirs["data"], DATA_FOLDER, path)
        os.remove(path)
        self.door.open()
        return piece["chunkIndex"]

    def submit_the_quiz(self, attempt):
        self.submit_from_the_dialog()
        wait_for(lambda: [s for s in self.service_state()["submissions"] if s["attempt_id"] == attempt],
                 timeout=240, interval=1, what="the quiz's submission at the service")
        # The exam's full screen ends with it; the rest is seen in the smallest window again.
        self.resize(*SMALLEST)

    # ---- cases ----

    def test_an_attempt_only_opened_is_neither_asked_about_nor_kept(self):
        self.take_the_service_away()
        started = self.command("start_assessment", {"assessmentId": QUIZ})
        self.assertTrue(started["success"], started)
        attempt = started["attempt_id"]
        self.assertEqual(self.stored_attempt(QUIZ)["status"], "prefetched")
        waiting = ["pending", "deferred", "processing", "failed", "needs_signin"]
        queued = self.command("get_pending_sync_items", {"attemptId": attempt, "statuses": waiting})
        self.assertEqual([item["type"] for item in queued], ["create_attempt"])

        self.assertEqual(self.sign_out_from_the_account_page(), "signed out", self.driver.text()[:400])
        self.keep_checked("signout-opened-only")

        self.door.open()
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.assertIsNone(self.command("get_attempt", {"attemptId": attempt}), "the opened attempt came back")
        self.assertEqual(self.command("list_unsent_work"), [])

    def test_a_lost_recording_piece_is_said_once_and_does_not_follow_the_student(self):
        attempt = self.start_the_quiz_and_answer_one()
        lost = self.lose_a_screen_piece(attempt)
        self.submit_the_quiz(attempt)
        # The rest of the recording reaches the service; the piece whose file went is all that is left.
        try:
            wait_for(lambda: [(w["attempt_id"], w["state"], w.get("lost_pieces"))
                              for w in self.command("list_unsent_work")] == [(attempt, "sent", 1)],
                     timeout=300, interval=1, what=f"only the lost screen piece {lost} left unsent")
        except AssertionError as timed_out:
            self.fail(f"{timed_out}; the core lists {self.command('list_unsent_work')}")

        self.assertEqual(self.sign_out_from_the_account_page(), LOST_TITLE)
        text = self.driver.text()
        self.assertIn(LOST_LINE, text)
        self.assertNotIn("sent when you sign in", text)
        self.assertNotIn(ASKING, text)
        self.wait_focus("Stay signed in")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling with the dialog open")
        self.keep_checked("signout-lost-recording")
        self.dialog_button("Sign out")
        self.wait_path("/login")

        # Back again: nothing of the quiz was kept, and the next sign-out has nothing to say.
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.assertEqual(self.command("list_unsent_work"), [])
        self.assertEqual(self.sign_out_from_the_account_page(), "signed out", self.driver.text()[:400])


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
