"""What the pages tell a student is so, in the window against the local service.

    pages_say_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

An answer the course service already holds still reads as received once the exam is offline, and one the
student writes offline reads that it waits on this computer. Offline, an assessment's page shows the
assessment in full and says only that its list of materials is missing. On a data folder whose disk is nearly
full (a small disk of its own, tests/gui/small_disk.py), the dashboard's readiness says that the room is
short where the exams record, though the system disk has plenty. Each is pictured in the smallest window and
at a common laptop size.
"""
import re
import sys
import unittest

import pages_test
import small_disk
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase
from signout_test import QUIZ, QUIZ_TITLE, QuizSteps
from small_disk import MIB, SmallDisk
from small_window_test import SMALLEST, OnTheSmallestScreen

LAPTOP = (1440, 900)
RECEIVED = "Saved — received by the course service"
WAITING = "Saved on this computer — sent when you're back online"
MATERIALS_LINE = "You're offline: the materials for this assessment are shown once you're back online."
# The quiz's second question, a line of text, and what the student types there offline.
QUIZ_LINE = "break"


class PicturedAtTwoSizes:
    """Mixed in before a pages case."""

    def keep_pictures(self, name, showing):
        """Pictures the window at the smallest size and at a laptop's, each checked, with the heading, line or
        row title whose text is `showing` in view."""
        for (width, height), suffix in ((SMALLEST, "small"), (LAPTOP, "laptop")):
            self.resize(width, height)
            self.driver.execute("[...document.querySelectorAll('h2, p, .item-title')].find(e => e.textContent === arguments[0])"
                                ".scrollIntoView({block: 'center'})", showing)
            self.keep_picture(f"{name}-{suffix}")


class ReceivedAnswerSteps:
    """Mixed in before a quiz case: the exam takes the whole screen, so the screen's size is the picture's."""

    BEHIND_A_DOOR = True

    def save_line(self):
        return self.driver.execute("return document.querySelector('.save-line')?.textContent ?? null")

    def wait_save_line(self, line):
        wait_for(lambda: self.save_line() == line, timeout=60, interval=0.5,
                 what=f"the save line to read {line!r} (it reads {self.save_line()!r})")

    def question_place(self):
        """Where the question's text begins, and whether "Flag for review" shares the heading's row."""
        return self.driver.execute("""
            const heading = document.querySelector('#question-heading').getBoundingClientRect();
            const flag = document.querySelector('.flag-button').getBoundingClientRect();
            return {top: document.querySelector('.question-card .rich-text').getBoundingClientRect().top,
                    flag_beside_heading: flag.top < heading.bottom && flag.bottom > heading.top};""")

    def test_an_answer_the_service_holds_stays_received_offline(self):
        size = "x".join(map(str, self.x.screen))
        attempt = self.start_the_quiz_and_answer_one()
        wait_for(lambda: self.command("get_unsynced_answers", {"attemptId": attempt}) == [], timeout=120,
                 interval=0.5, what="the core to mark the answer received")
        online = self.question_place()
        self.assertTrue(online["flag_beside_heading"], f"online, Flag for review on a row of its own: {online}")
        self.take_the_service_away()
        self.wait_text("Offline", timeout=60)
        self.wait_save_line(RECEIVED)
        self.keep_picture(f"offline-exam-received-answer-{size}")
        # The longer line takes the room beside the heading: the button keeps its row and the question its place.
        self.assertEqual(self.question_place(), online, "the question moved when the connection dropped")

        self.next_question()
        self.driver.type(".answer-text input", QUIZ_LINE)
        self.wait_save_line(WAITING)
        self.keep_picture(f"offline-exam-answer-waiting-{size}")
        self.assertEqual(self.question_place(), online, "the next question begins lower than the first")


class ReceivedAnswerTest(ReceivedAnswerSteps, QuizSteps, ExamCase):
    pass


class ReceivedAnswerOnTheSmallestScreenTest(OnTheSmallestScreen, ReceivedAnswerSteps, QuizSteps, ExamCase):
    pass


class OfflineAssessmentTest(PicturedAtTwoSizes, ExamCase):

    BEHIND_A_DOOR = True

    def test_the_assessment_page_offline_says_only_that_its_materials_are_missing(self):
        self.take_the_service_away()
        self.driver.go(f"{ORIGIN}/assessments/view?id={QUIZ}")
        self.wait_text(QUIZ_TITLE)
        self.wait_text(MATERIALS_LINE, timeout=60)
        for shown in ("About this assessment", "Time allowed", "Start attempt"):
            self.assertIn(shown, self.driver.text())
        self.assertNotIn("hasn't been loaded yet", self.driver.text())
        self.keep_pictures("offline-assessment", MATERIALS_LINE)


class FullDataDiskTest(PicturedAtTwoSizes, CalmPollCase):

    DISK_MIB = 64
    # What the app may still write while the case reads the page: its database's small writes.
    ROOM = 3 * MIB

    def open_desktop(self):
        xvfb, home, x = super().open_desktop()
        self.disk = SmallDisk(self, home.dirs["data"], self.DISK_MIB)
        return xvfb, home, x

    def disk_row(self):
        """The readiness card's free-space row: [its badge, its line]."""
        return self.driver.execute(
            "const row = [...document.querySelectorAll('li')]"
            ".find(li => li.querySelector('.item-title')?.textContent === 'Free disk space');"
            "return row ? [row.querySelector('.badge').textContent, row.querySelector('.muted').textContent] : null")

    def test_the_readiness_judges_the_disk_that_holds_the_data(self):
        self.sign_in_to_dashboard()
        self.disk.fill(leave=self.ROOM)
        # The card keeps its reading a minute: the student asks again.
        self.driver.execute("[...[...document.querySelectorAll('.card')].find(c => c.querySelector('h2')?.textContent"
                            " === 'Computer readiness').querySelectorAll('button')].find(b => b.textContent === 'Check again')"
                            ".click()")
        short = re.compile(r"^[0-3] MB free where exams are recorded, .+ on the system disk$")
        wait_for(lambda: (row := self.disk_row()) is not None and short.match(row[1]), timeout=60, interval=0.5,
                 what=f"the free-space row to say the data disk is short (it reads {self.disk_row()})")
        self.assertEqual(self.disk_row()[0], "Needs attention")
        self.keep_pictures("readiness-full-data-disk", "Free disk space")


if __name__ == "__main__":
    small_disk.own_mounts()
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
