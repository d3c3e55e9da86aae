"""An attempt still running when the student comes back, on a small laptop's screen of 1024 x 600, against the
local service.

    unfinished_attempt_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student starts the timed quiz and answers its first question, which the course service then holds.
When the app is opened again, and when the student signs out keeping the work and signs in again in the
same window, the dialog offered at the page's load or at the sign-in and the dashboard's card name the quiz truly (its answer received by the course
service, its time left) and offer "Resume" first, focused and as the main action, with "Submit now" beside
it; the quiz's own page shows the attempt in progress with the way back into it, not a new start. "Resume",
taken with the keyboard, opens the running attempt with its answer. Once the attempt's time has run out (its
last save set back past the quiz's 20 minutes, as if the student had been away that long), "Submit now" is
the main action and "Resume" is gone. A picture of the dialog, the card and the quiz's page is kept.
"""
import json
import re
import sys
import time
import unittest

import pages_test
import signout_test
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import DEMO, ORIGIN
from small_window_test import OVERFLOW, OnTheSmallestScreen

QUIZ = signout_test.QUIZ
QUIZ_TITLE = signout_test.QUIZ_TITLE
QUIZ_FULL_TIME = signout_test.QUIZ_FULL_TIME
QUIZ_PAGE = f"/assessments/view?id={QUIZ}"
CARD = "Saved but not submitted"
RECEIVED = "1 answer saved, received by the course service"
TIME_LEFT = re.compile(r"· (\d+) minutes? left$")

# The quiz's row in the list of unsubmitted attempts of the dialog ("dialog") or of the card whose heading is
# the first argument: its lines, and its buttons with whether each is the main one.
QUIZ_ROW = ("const scope = arguments[0] === 'dialog' ? document.querySelector('[role=dialog]')"
            "  : [...document.querySelectorAll('.card h2')].find(h => h.textContent === arguments[0])?.closest('.card');"
            "const row = [...(scope?.querySelectorAll('li') ?? [])]"
            "  .find(li => li.querySelector('.item-title')?.textContent === arguments[1]);"
            "return row ? {lines: [...row.querySelectorAll('.item-main > span')].map(s => s.textContent).slice(1),"
            "  buttons: [...row.querySelectorAll('button')].map(b => [b.textContent, b.classList.contains('primary')])}"
            "  : null")


class UnfinishedAttemptTest(OnTheSmallestScreen, signout_test.QuizSteps, ExamCase):

    # ---- steps ----

    def start_and_leave_it_received(self):
        """The quiz started and its first question answered, the course service holding the answer and this
        computer counting it as received: answers the attempt id."""
        attempt = self.start_the_quiz_and_answer_one()
        wait_for(lambda: self.command("get_unsynced_answers", {"attemptId": attempt}) in ([], None), timeout=120,
                 interval=1, what="the answer counted as received on this computer")
        return attempt

    def reopen_the_app(self):
        self.driver.stop()
        self.open_window()
        wait_for(lambda: self.driver.execute("return location.pathname") == "/", timeout=120, interval=0.5,
                 what=f"the dashboard after the app opened again (shows {self.path()})")

    def quiz_row(self, scope):
        return wait_for(lambda: self.driver.execute(QUIZ_ROW, scope, QUIZ_TITLE), timeout=120, interval=0.5,
                        what=f"{QUIZ_TITLE} listed in {scope}; the page says {self.driver.text()[:400]!r}")

    def check_offered_while_running(self, scope, remaining_before):
        """The quiz's row says its answer is with the course service and its time left, with "Resume" first and
        the main action and "Submit now" beside it."""
        row = self.quiz_row(scope)
        self.assertEqual(row["buttons"], [["Resume", True], ["Submit now", False]], row)
        text = row["lines"][0]
        self.assertTrue(text.startswith(RECEIVED + " · "), row)
        left = TIME_LEFT.search(text)
        self.assertIsNotNone(left, row)
        self.assertLessEqual(int(left.group(1)) * 60, remaining_before + 60, row)
        self.assertNotIn("on this computer only", self.driver.text())

    def check_the_dialog_offers_resume(self, remaining_before, picture):
        self.check_offered_while_running("dialog", remaining_before)
        self.wait_focus("Resume")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling with the dialog open")
        self.keep_checked(picture)

    def close_the_dialog(self):
        self.dialog_button("Close")
        wait_for(lambda: not self.driver.execute("return document.querySelector('[role=dialog]') !== null"),
                 timeout=30, interval=0.5, what="the dialog to close")

    def check_the_card_offers_resume(self, remaining_before, picture):
        self.check_offered_while_running(CARD, remaining_before)
        self.keep_checked(picture, card=CARD)

    def open_the_quiz_page(self):
        """From the dashboard's upcoming assessments, as a student goes there (the page is not loaded again)."""
        self.driver.execute("[...document.querySelectorAll('a')].find(a => a.textContent === arguments[0]).click()",
                            QUIZ_TITLE)
        self.wait_path(QUIZ_PAGE)

    def check_the_quiz_page_says_in_progress(self, picture):
        self.open_the_quiz_page()
        self.wait_text("Resume attempt")
        text = self.driver.text()
        self.assertIn("In progress", text)
        self.assertRegex(text, r"\d+ minutes? left")
        self.assertNotIn("Start attempt", text)
        left = self.driver.execute("return [...document.querySelectorAll('dt')]"
                                   ".find(t => t.textContent === 'Attempts left')?.nextElementSibling?.textContent")
        self.assertEqual(left, "None after this one")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling on the quiz's page")
        self.keep_checked(picture)

    def check_resume_opens_the_running_attempt(self, attempt, remaining_before):
        """The exam opens on the same attempt with its answer chosen and its clock gone on."""
        self.check_the_running_attempt_shown(attempt, remaining_before)
        self.assertEqual([a["id"] for a in self.quiz_attempts_at_the_service()], [attempt])

    def run_out_the_time(self, attempt):
        """The attempt's last save set back past the quiz's whole time, as after a student away that long;
        the page loads again."""
        stored = self.command("get_attempt", {"attemptId": attempt})
        away_ms = (QUIZ_FULL_TIME + 60) * 1000
        stored["lastSyncTime"] = int(time.time() * 1000) - away_ms
        self.command("save_attempt", {"attempt": json.dumps(stored)})
        self.driver.go(ORIGIN + "/")

    # ---- cases ----

    def test_the_app_opened_again_offers_the_running_quiz_to_resume_until_its_time_is_up(self):
        attempt = self.start_and_leave_it_received()
        remaining = self.remaining_seconds()
        self.assertLess(remaining, QUIZ_FULL_TIME)
        self.reopen_the_app()

        self.check_the_dialog_offers_resume(remaining, "unfinished-reopened-dialog")
        self.close_the_dialog()
        self.check_the_card_offers_resume(remaining, "unfinished-reopened-card")
        self.check_the_quiz_page_says_in_progress("unfinished-reopened-quiz-page")

        # Time up: submitting is all that is left, in the dialog, on the card and on the quiz's page.
        self.run_out_the_time(attempt)
        row = self.quiz_row("dialog")
        self.assertEqual(row["buttons"], [["Submit now", True]], row)
        self.assertEqual(row["lines"][0], RECEIVED + " · Time is up")
        self.wait_focus("Submit now")
        self.keep_checked("unfinished-time-up-dialog")
        self.close_the_dialog()
        row = self.quiz_row(CARD)
        self.assertEqual(row["buttons"], [["Submit now", True]], row)
        self.keep_checked("unfinished-time-up-card", card=CARD)
        self.open_the_quiz_page()
        self.wait_text("Your time on this attempt is up")
        self.assertNotIn("Resume attempt", self.driver.text())
        self.assertNotIn("Start attempt", self.driver.text())
        self.driver.execute("[...document.querySelectorAll('a')].find(a => a.textContent === 'Submit attempt')"
                            ".scrollIntoView({block: 'center'})")
        self.keep_checked("unfinished-time-up-quiz-page")

    def test_a_sign_out_keeping_the_work_and_a_sign_in_offer_the_running_quiz_to_resume(self):
        attempt = self.start_and_leave_it_received()
        remaining = self.remaining_seconds()
        self.open_account()
        self.sign_out_past_the_dialog()
        self.sign_in(*DEMO)
        self.wait_path("/")

        # The sign-in offers it in the dialog, in the same page load as the sign-out; then the card and the
        # quiz's page.
        self.check_the_dialog_offers_resume(remaining, "unfinished-signed-in-dialog")
        self.close_the_dialog()
        self.check_the_card_offers_resume(remaining, "unfinished-signed-in-card")
        self.check_the_quiz_page_says_in_progress("unfinished-signed-in-quiz-page")
        # The next page load offers it again; "Resume", its focused action, taken with the keyboard.
        self.driver.go(ORIGIN + "/")
        self.check_offered_while_running("dialog", remaining)
        self.wait_focus("Resume")
        window = wait_for(self.x.visible_windows, what="the app's window")[0]
        self.x.press(window, "Return")
        self.check_resume_opens_the_running_attempt(attempt, remaining)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
