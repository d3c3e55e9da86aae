"""What the window and the tray say of the work waiting to be sent, on a small laptop's screen of 1024 x 600,
against the local service behind its door.

    sending_words_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student starts the timed quiz, answers its first question, and changes the answer while the
service is away. On the dashboard, the header, the card of attempts not submitted and the tray's status line
say the same: the answer waits. With the page's minute clock held, so that only the header's count can make
the card read again, the service comes back: the header says all is sent, the tray already says so too, and
the card says the answer is received. The student then signs out keeping the quiz in progress: the tray says
that work waits here for its student, never that everything is sent. A picture is kept at each check.
"""
import sys
import unittest

import pages_test
import signout_test
import tray
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from small_window_test import OnTheSmallestScreen
import unfinished_attempt_test

CARD = unfinished_attempt_test.CARD
RECEIVED = unfinished_attempt_test.RECEIVED
NOT_RECEIVED = "1 answer saved on this computer only"
SET_ASIDE = "Work waits on this computer for its student"

# The header's words of what waits to be sent (its second badge; the first is the network's).
HEADER = "return document.querySelector('.header-status > :last-child .badge')?.textContent ?? null"
# Holds the page's minute clock: views that read again every minute read only when something else asks them.
HOLD_THE_MINUTE_CLOCK = """
const real = window.setInterval;
window.__heldMinuteClocks = 0;
window.setInterval = function (run, ms, ...rest) {
  if (ms === 60000) { window.__heldMinuteClocks += 1; return 0; }
  return real.call(window, run, ms, ...rest);
};
"""


class SendingWordsTest(OnTheSmallestScreen, signout_test.QuizSteps, ExamCase):

    BEHIND_A_DOOR = True

    # Only the methods: the other module's own test class stays out of this file's tests.
    start_and_leave_it_received = unfinished_attempt_test.UnfinishedAttemptTest.start_and_leave_it_received
    quiz_row = unfinished_attempt_test.UnfinishedAttemptTest.quiz_row
    close_the_dialog = unfinished_attempt_test.UnfinishedAttemptTest.close_the_dialog

    def header(self):
        return self.driver.execute(HEADER)

    def tray_line(self):
        return tray.status_line(self.home.env, self.driver)

    def card_line(self):
        return self.quiz_row(CARD)["lines"][0]

    def change_the_answer_while_the_service_is_away(self, attempt):
        self.take_the_service_away()
        self.driver.execute("[...document.querySelectorAll('.answer-choice input')].find(i => !i.checked).click()")
        wait_for(lambda: self.command("get_unsynced_answers", {"attemptId": attempt}), timeout=120, interval=1,
                 what="the changed answer kept on this computer, not yet received")

    def open_the_dashboard_with_the_minute_clock_held(self):
        """Another page loaded, its dialog of attempts closed, its minute clock held, then the dashboard
        through the navigation, as a student goes there (the page is not loaded again)."""
        self.driver.go(ORIGIN + "/help")
        self.quiz_row("dialog")
        self.close_the_dialog()
        self.driver.execute(HOLD_THE_MINUTE_CLOCK)
        self.driver.execute("document.querySelector(\"nav a[href='/']\").click()")
        self.wait_path("/")
        self.quiz_row(CARD)
        self.assertGreater(self.driver.execute("return window.__heldMinuteClocks"), 0, "no minute clock was held")

    def wait_the_tray_says(self, expected, what):
        wait_for(lambda: self.tray_line() == expected(), timeout=120, interval=1,
                 what=f"the tray to say {what} (it says {self.tray_line()!r}, the header {self.header()!r})")

    def test_the_header_the_card_and_the_tray_say_the_same_of_what_waits(self):
        attempt = self.start_and_leave_it_received()
        self.change_the_answer_while_the_service_is_away(attempt)
        self.open_the_dashboard_with_the_minute_clock_held()

        # Away: the answer waits, and with it the recording's last pieces; the tray counts as the header does.
        wait_for(lambda: (self.header() or "").endswith("waiting to send"), timeout=120, interval=0.5,
                 what=f"the header to count what waits (it says {self.header()!r})")
        self.assertEqual(self.card_line().split(" · ")[0], NOT_RECEIVED)
        self.wait_the_tray_says(self.header, "what the header says")
        self.keep_checked("sending-words-away", card=CARD)

        # Back: once the header says all is sent, the card says the answer is received, and so does the tray.
        self.door.open()
        wait_for(lambda: self.header() == "All work sent", timeout=300, interval=0.5,
                 what=f"the header to say all is sent (it says {self.header()!r})")
        # The header's count was read through the core, which told the tray the same count before it answered.
        self.assertEqual(self.tray_line(), "All work sent", "the tray lags the header")
        wait_for(lambda: self.card_line().startswith(RECEIVED + " · "), timeout=60, interval=0.5,
                 what=f"the card to say the answer is received beside the header's All work sent "
                      f"(it says {self.card_line()!r})")
        self.wait_the_tray_says(lambda: "All work sent", "All work sent")
        self.keep_checked("sending-words-back", card=CARD)

        # Signed out with the quiz kept here: nothing of a signed-in student waits, but the kept work does.
        self.open_account()
        self.sign_out_past_the_dialog()
        self.wait_the_tray_says(lambda: SET_ASIDE, "that work waits here for its student")
        self.keep_checked("sending-words-signed-out")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
