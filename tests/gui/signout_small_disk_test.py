"""A sign-out that fails for want of disk space, and a sign-in that cannot bring everything back, in the window
against the local service.

    signout_small_disk_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The app's data folder is a small disk of its own (tests/gui/small_disk.py). The demo student has started the
assignment and the one-attempt quiz, and holds camera pieces the service refuses, each larger than the room
left on the disk once it is filled to the brim. Their sign-out from the account page cannot keep that work:
the dialog says to free some disk space, and the student is still signed in. Still signed in, they go on
writing the assignment and answering the quiz, and the core holds every word, also in a view that was open
while a sign-out failed. With the room given back, the next sign-out goes ahead, and the next sign-in brings
back the answers and the pieces, byte for byte.

A sign-in on a disk too full for the pieces kept at the last sign-out brings back the rest; the sign-out dialog
then says how many files of the assignment are still kept aside and why, and with the room given back the next
sign-in brings them back, byte for byte.
"""
import sys
import unittest

import pages_test
import signout_progress_test
import signout_test
import small_disk
from assignment_test import ASSIGNMENT, QUESTION, AssignmentSteps
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import DEMO
from small_disk import MIB, SmallDisk
from small_window_test import OVERFLOW

PIECE_BYTES = signout_progress_test.PIECE_BYTES
QUIZ = signout_test.QUIZ
ASSIGNMENT_PATH = f"/assessments/work?id={ASSIGNMENT}"
QUIZ_CHOICE = signout_test.QUIZ_CHOICE
# The quiz's second question, a line of text, and what the student types there after the failed sign-out.
QUIZ_LINE = ("q_quiz2_2", "break")
NOTE_BEFORE = "Both ways at 100 C."
NOTE_MIDDLE = "Both ways at 100 C and at -40 C."
NOTE_AFTER = "Both ways at 100 C and at -40 C, where the two scales meet; I checked each against a table."
RECOVERY = "Attempts not yet submitted"
FREE_SPACE = "Your unsent work could not be kept on this computer. Free some disk space, then sign out again."
ASSIGNMENT_TITLE = "Assignment 1: Temperature Converter"
DISK_MIB = 64
# Room for the database's small writes as the student types, but not for a sealed copy of one piece.
ROOM = 3 * MIB
PIECES = 2
assert ROOM < PIECE_BYTES


class SmallDiskSignOutTest(AssignmentSteps, signout_test.QuizSteps, ExamCase):

    write_unsent_pieces = signout_progress_test.SignOutProgressTest.write_unsent_pieces
    read_back = signout_progress_test.SignOutProgressTest.read_back

    def open_desktop(self):
        xvfb, home, x = super().open_desktop()
        self.disk = SmallDisk(self, home.dirs["data"], DISK_MIB)
        return xvfb, home, x

    # ---- steps ----

    def answers(self, attempt):
        """{question: the text of the answer} the core holds for the attempt, as the page bridge reads it."""
        stored = self.command("get_answers_for_attempt", {"attemptId": attempt}) or []
        return {a["question_id"]: a["student_answer"].get("text") if isinstance(a["student_answer"], dict)
                else a["student_answer"] for a in stored}

    def wait_held(self, attempt, question, text, saved_line):
        """Waits until the core holds `text` as the answer to `question` and the page says it is saved
        (`saved_line` answers what its save line says)."""
        def held():
            said = saved_line()
            if said.startswith("Not saved"):
                self.fail(f"{text!r} for {question}: the page says {said!r}")
            return self.answers(attempt).get(question) == text and said == "Saved"
        wait_for(held, timeout=90, interval=0.5,
                 what=f"{text!r} held by the core for {question} and said saved (the core holds "
                      f"{self.answers(attempt).get(question)!r}, the page says {saved_line()!r})")

    def assignment_save_line(self):
        return self.driver.execute(f"return document.querySelector('#answer-{QUESTION}')"
                                   ".closest('.stack').querySelector('[aria-live]').textContent")

    def quiz_save_line(self):
        return self.driver.execute("return document.querySelector('.save-line')?.textContent ?? ''")

    def write_the_assignment(self, attempt, text):
        self.driver.fill(f"#answer-{QUESTION}", text)
        self.wait_held(attempt, QUESTION, text, self.assignment_save_line)

    def leave_the_quiz_for_the_account_page(self):
        """The account page, with the attempts the window offers to resume at its load (the assignment and
        the quiz) put aside. The window stays as full as the quiz made it while the quiz runs."""
        self.open_account()
        self.wait_text(RECOVERY, timeout=60)
        self.dialog_button("Close")
        wait_for(lambda: RECOVERY not in self.driver.text(), timeout=30, interval=0.5, what="the offer to close")

    def sign_out_for_want_of_room(self):
        """Signs out through the account page and its dialog; the dialog says to free some disk space, and
        the student stays signed in."""
        self.click_button("Sign out")
        self.wait_text(signout_test.DIALOG, timeout=120)
        self.dialog_button("Sign out")
        self.wait_text(FREE_SPACE, timeout=180)
        self.assertIn("You're still signed in", self.driver.text())
        self.keep_checked("signout-disk-full")
        self.dialog_button("OK")
        wait_for(lambda: FREE_SPACE not in self.driver.text(), timeout=30, interval=0.5, what="the dialog to close")
        self.assertEqual(self.path(), "/settings/account")
        self.assertIsNotNone(self.command("get_session"), "signed out after all")

    def sign_out_with_the_view_open(self):
        """The sign-out the account page asks for, asked through the page bridge while the window shows the
        assignment or the quiz, which the account page would have closed: the view and what it took of the
        sign-in as it opened outlive a sign-out that fails for want of room."""
        reply = self.driver.call("clear_session")
        self.assertFalse(reply["ok"], "the sign-out went ahead without room for the unsent work")
        self.assertIn("no space left on device", reply["error"].lower())
        self.assertIsNotNone(self.command("get_session"), "signed out after all")

    # ---- cases ----

    def test_a_sign_out_without_room_keeps_the_student_writing_and_loses_nothing(self):
        self.open_the_assignment()
        self.start_the_assignment()
        assignment = self.stored_attempt(ASSIGNMENT)["id"]
        self.write_the_assignment(assignment, NOTE_BEFORE)
        quiz = self.start_the_quiz_and_answer_one()
        self.leave_the_quiz_for_the_account_page()
        pieces = self.write_unsent_pieces(PIECES)
        self.disk.fill(leave=ROOM)
        print(f"\nthe data folder's disk: {self.disk.free_bytes() / MIB:.1f} MiB free of {DISK_MIB} MiB, "
              f"{PIECES} unsent pieces of {PIECE_BYTES / MIB:.0f} MiB", file=sys.stderr, flush=True)

        self.sign_out_for_want_of_room()

        # Still signed in, in the same page, the student writes on: the assignment, then the quiz's second
        # question. Each view also writes on after a sign-out that failed while it was open: what it took
        # of the sign-in as it opened still holds.
        self.navigate_in_page(ASSIGNMENT_PATH)
        self.wait_writing()
        self.write_the_assignment(assignment, NOTE_MIDDLE)
        self.sign_out_with_the_view_open()
        self.write_the_assignment(assignment, NOTE_AFTER)
        self.keep_checked("signout-disk-full-assignment-saved")
        self.navigate_in_page(f"/attempt?id={QUIZ}")
        self.wait_exam()
        self.sign_out_with_the_view_open()
        self.go_to_question(2)
        self.driver.type(".answer-text input", QUIZ_LINE[1])
        self.wait_held(quiz, QUIZ_LINE[0], QUIZ_LINE[1], self.quiz_save_line)

        # With the room given back the sign-out goes ahead, and the next sign-in brings everything back.
        self.disk.free()
        self.navigate_in_page("/settings/account")
        self.wait_text("Signed in as")
        self.sign_out_past_the_dialog()
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.assertEqual(self.answers(assignment), {QUESTION: NOTE_AFTER})
        self.assertEqual(self.answers(quiz), {QUIZ_CHOICE[0]: QUIZ_CHOICE[2], QUIZ_LINE[0]: QUIZ_LINE[1]})
        self.assertEqual(self.read_back(), pieces)

    def test_a_sign_in_without_room_says_what_stays_kept_until_there_is_room(self):
        self.open_the_assignment()
        self.start_the_assignment()
        assignment = self.stored_attempt(ASSIGNMENT)["id"]
        self.write_the_assignment(assignment, NOTE_BEFORE)
        pieces = self.write_unsent_pieces(PIECES, attempt=assignment)
        self.leave_the_quiz_for_the_account_page()
        self.sign_out_past_the_dialog()

        # Room for the rows and the answer, not for a piece.
        self.disk.fill(leave=ROOM)
        self.sign_in(*DEMO)
        self.wait_path("/")
        listed = {w["attempt_id"]: w for w in self.command("list_unsent_work")}
        print(f"\nthe sign-in with {self.disk.free_bytes() / MIB:.1f} MiB free: {listed.get(assignment)}",
              file=sys.stderr, flush=True)
        self.assertEqual((listed[assignment]["kept_files"], listed[assignment]["lost_pieces"]), (PIECES, 0))
        self.assertEqual(self.answers(assignment), {QUESTION: NOTE_BEFORE})
        self.assertEqual(self.read_back(assignment), {})
        # The dashboard the sign-in lands on says so too, in the dialog's words.
        kept = (f"{PIECES} files of {ASSIGNMENT_TITLE} are still kept aside on this computer, because there was not "
                "enough free disk space to bring them back. They come back the next time you sign in here, once "
                "there is room.")
        self.wait_text(kept, timeout=120)
        # The header and the card's own badge count the files kept with why: never "All work sent" above them.
        told = f"{sum(w['kept_files'] for w in listed.values())} files kept aside: no disk space"
        header = lambda: self.driver.execute("return document.querySelector('.header-status')?.innerText ?? ''")
        badge = lambda: self.driver.execute(
            "return document.querySelector('.kept-note')?.closest('.card')?.querySelector('.badge')?.textContent ?? ''")
        wait_for(lambda: told in header() and told in badge(), timeout=60, interval=0.5,
                 what=f"the header and the badge to say {told!r} (they say {header()!r} and {badge()!r})")
        wait_for(lambda: self.driver.execute("return document.querySelector('[role=dialog] h2')?.textContent")
                 == "Attempts not yet submitted", timeout=60, interval=0.5, what="the offer of the assignment")
        self.dialog_button("Close")
        wait_for(lambda: self.driver.execute("return document.querySelector('[role=dialog]') === null"), timeout=30,
                 interval=0.5, what="the offer to close")
        self.driver.execute("document.querySelector('.kept-note').scrollIntoView({block: 'center'})")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling on the dashboard")
        self.keep_checked("dashboard-files-kept")

        # The sign-out dialog says what stays kept aside and why; the student stays.
        self.leave_the_quiz_for_the_account_page()
        self.click_button("Sign out")
        self.wait_text(kept, timeout=120)
        self.wait_focus("Stay signed in")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling with the dialog open")
        self.keep_checked("signout-files-kept")
        self.dialog_button("Stay signed in")
        wait_for(lambda: kept not in self.driver.text(), timeout=30, interval=0.5, what="the dialog to close")

        # With the room given back, the next sign-in brings the pieces back.
        self.disk.free()
        self.sign_out_past_the_dialog()
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.assertEqual(self.read_back(assignment), pieces)
        self.assertEqual([w["kept_files"] for w in self.command("list_unsent_work") if w["attempt_id"] == assignment],
                         [0])


if __name__ == "__main__":
    small_disk.own_mounts()
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
