"""A sign-out with work the service has not received, in the smallest window against the local service.

    signout_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student submits the midterm while the service is away and signs out: the window names the
midterm as not yet received, "Stay signed in" (the default, taken with the keyboard) keeps the student
signed in, and a second sign-out goes ahead. The submission waits on the computer, through another
student's sign-in that reads and sends none of it, and reaches the service once, with every answer,
when its student signs in again.

A one-attempt quiz left in progress is never started a second time: neither after a sign-out and the same
student's sign-in here, nor on a computer that never saw it (a fresh home) while the service holds it in
progress. The exam comes back with its answer and its time.

A reply the account page asked for before its student signed out, arriving once another student has signed
in, leaves nothing of the first student in the second one's data: the second student's account page shows
their own profile.
"""
import json
import os
import sys
import time
import unittest
import urllib.request

import pages_test
from exam_steps import CHOICE, MIDTERM, READY_KEY, SELECTED, small_png
from exam_test import ExamCase
from harness import parse_page_test_options, patience, wait_for
from pages_test import DEMO, ORIGIN, PagesCase
from small_window_test import OVERFLOW, SMALLEST

TITLE = "Biology Midterm Examination"
UNSENT_LINE = (f"{TITLE}: submitted, not yet received by the course service — it stays on this computer and is sent "
               "when you sign in here again")
DIALOG = "Some work has not been sent yet"
OTHER = ("pending@ovaro.test", "ovaro-demo")
# How long the second student's sign-in is watched for anything of the first student's being sent: a few
# of the sync worker's 5 s passes.
WATCH_S = 20

# The one-attempt quiz: no camera, its screen recorded; its first question and the option the student picks.
QUIZ = "asm_cs102_quiz2"
QUIZ_TITLE = "Control Flow Quiz"
QUIZ_FULL_TIME = 1200
QUIZ_CHOICE = ("q_quiz2_1", "3", "b")
# The quiz in progress once the service has received its answers: not submitted, but nothing of it unsent.
NOT_SUBMITTED = "Some work is not submitted yet"
IN_PROGRESS_LINE = (f"{QUIZ_TITLE}: in progress, not submitted yet — the course service has received its answers so "
                    "far, and you can go on with it when you sign in here again")


class QuizSteps:
    """Mixed in before an exam case: the steps with the one-attempt quiz and the account page, in the
    smallest window."""

    def open_window(self):
        super().open_window()
        self.resize(*SMALLEST)

    def open_account(self):
        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text("Signed in as")

    def dialog_button(self, label):
        self.driver.execute("[...document.querySelectorAll('[role=dialog] button')]"
                            ".find(b => b.textContent === arguments[0]).click()", label)

    def focused_text(self):
        return self.driver.execute("return document.activeElement?.textContent ?? null")

    def wait_focus(self, text):
        """Waits for the focus on the control that says `text`: a dialog takes the focus in an effect after
        the paint its words were read from, and on a busy machine the words come first."""
        try:
            wait_for(lambda: self.focused_text() == text, timeout=30, interval=0.2, what=f"the focus on {text!r}")
        except AssertionError as timed_out:
            self.fail(f"{timed_out}; it is on {self.focused_text()!r}")

    def sign_out_past_the_dialog(self):
        """Signs out past the dialog, whichever of its titles the kept work gives it: a quiz in progress whose
        answers the service has may still have a recording piece on its way."""
        self.click_button("Sign out")
        wait_for(lambda: any(title in self.driver.text() for title in (DIALOG, NOT_SUBMITTED)), timeout=120,
                 interval=0.5, what=f"the sign-out dialog; the page says {self.driver.text()[-400:]!r}")
        self.dialog_button("Sign out")
        self.wait_path("/login")

    def start_the_quiz_and_answer_one(self):
        """The quiz set up and started, its first question answered, and the service holding the attempt in
        progress with that answer: answers the attempt id."""
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)
        self.driver.go(f"{ORIGIN}/attempt?id={QUIZ}")
        self.wait_text(QUIZ_TITLE)
        self.wait_text("This computer", timeout=240)
        self.wait_blockers(lambda b: b == [], "every check of the quiz to pass", timeout=180)
        self.click_button("Start assessment")
        self.wait_text("I accept — start assessment")
        self.click_button("I accept — start assessment")
        attempt = wait_for(lambda: (s := self.stored_attempt(QUIZ)) and s.get("status") == "in_progress" and s["id"],
                           timeout=90, interval=0.5, what="the stored attempt to read in_progress")
        self.wait_exam()
        self.dismiss_rules()
        self.pick_label(QUIZ_CHOICE[1])
        self.wait_saved()
        wait_for(lambda: self.service_answers(attempt) == {QUIZ_CHOICE[0]: QUIZ_CHOICE[2]}, timeout=240, interval=1,
                 what="the attempt in progress at the service with its answer")
        return attempt

    def quiz_attempts_at_the_service(self):
        return [a for a in self.service_state()["attempts"]
                if a["assessment_id"] == QUIZ and a["user_id"] == "usr_student_demo"]

    def service_answers(self, attempt):
        """The text of each answer the service holds for the attempt while it is in progress there."""
        stored = next((a for a in self.service_state()["attempts"] if a["id"] == attempt), None)
        if stored is None or stored["status"] != "in_progress":
            return None
        return {a["question_id"]: (a["student_answer"] or {}).get("text") for a in stored["answers"]}

    def check_the_running_attempt_shown(self, attempt, remaining_before):
        """The exam shows the same attempt with its answer chosen and its clock gone on."""
        self.wait_exam()
        self.assertEqual(self.stored_attempt(QUIZ)["id"], attempt)
        self.go_to_question(1)
        checked = self.driver.execute("return [...document.querySelectorAll('.answer-choice input')]"
                                      ".filter(i => i.checked).map(i => i.value)")
        self.assertEqual(checked, [QUIZ_CHOICE[2]])
        self.assertLessEqual(self.remaining_seconds(), remaining_before)


class SignOutKeepsWorkTest(QuizSteps, ExamCase):

    BEHIND_A_DOOR = True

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

    def check_the_quiz_resumed(self, attempt, remaining_before, picture):
        """The quiz opens on the same attempt with its answer and its clock going on, and the service holds
        that one attempt alone, also after a few of the sync worker's passes."""
        self.driver.go(f"{ORIGIN}/attempt?id={QUIZ}")
        self.check_the_running_attempt_shown(attempt, remaining_before)
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling in the resumed quiz")
        self.keep_checked(picture)
        deadline = time.monotonic() + patience(WATCH_S)
        while time.monotonic() < deadline:
            time.sleep(1)
        self.assertEqual([a["id"] for a in self.quiz_attempts_at_the_service()], [attempt])
        self.assertEqual(self.service_answers(attempt), {QUIZ_CHOICE[0]: QUIZ_CHOICE[2]})

    def move_to_a_fresh_home(self):
        """The same student on a computer that never saw the quiz: the app ends, and starts again on empty
        data, settings and cache folders (its database, keys and web storage among them), on the same
        desktop and service. The first computer's folders stay aside in the test's home."""
        self.driver.stop()
        for name in ("data", "config", "cache"):
            folder = self.home.dirs[name]
            os.rename(folder, folder + "-first-computer")
            os.makedirs(folder, mode=0o700)
        self.open_window()
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()
        # This computer has passed the ready page too, so that nothing but the attempt decides the page.
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)

    # ---- cases ----

    def test_stay_signed_in_then_sign_out_and_the_same_student_sends_it(self):
        attempt, answered = self.submit_the_midterm_offline()
        self.open_account()
        self.click_button("Sign out")
        self.wait_text(DIALOG, timeout=120)
        self.assertIn(UNSENT_LINE, self.driver.text())
        self.wait_focus("Stay signed in")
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

    def test_a_quiz_left_in_progress_resumes_after_a_sign_out_with_its_answer_and_time(self):
        attempt = self.start_the_quiz_and_answer_one()
        remaining = self.remaining_seconds()
        self.assertLess(remaining, QUIZ_FULL_TIME)
        self.open_account()
        # Everything of the quiz so far is at the service, its recording pieces too: the header says so.
        wait_for(lambda: self.command("list_unsent_work") == [
            {"attempt_id": attempt, "assessment_id": QUIZ, "title": QUIZ_TITLE, "state": "in_progress_received",
             "lost_pieces": 0, "kept_files": 0, "kept_because": "", "lost_files": 0}],
                 timeout=300, interval=1, what="the core to hold nothing of the quiz unsent")
        wait_for(lambda: "All work sent" in self.driver.execute("return document.querySelector('.header-status').innerText"),
                 timeout=60, interval=0.5, what="the header to say all work is sent")
        # The page's load offered the quiz to go on with; the student closes that offer first.
        wait_for(lambda: self.driver.execute("return document.querySelector('[role=dialog] h2')?.textContent")
                 == "Attempts not yet submitted", timeout=60, interval=0.5, what="the offer of the quiz in progress")
        self.dialog_button("Close")
        wait_for(lambda: self.driver.execute("return document.querySelector('[role=dialog]') === null"), timeout=30,
                 interval=0.5, what="the offer to close")
        self.click_button("Sign out")
        self.wait_text(NOT_SUBMITTED, timeout=120)
        # The dialog says what is true: not submitted, its answers received; nothing of it called unsent.
        self.assertIn(IN_PROGRESS_LINE, self.driver.text())
        self.assertNotIn(DIALOG, self.driver.text())
        self.assertNotIn("stays on this computer", self.driver.text())
        self.keep_checked("signout-quiz-in-progress-received")
        self.dialog_button("Sign out")
        self.wait_path("/login")

        self.sign_in(*DEMO)
        self.wait_path("/")
        self.check_the_quiz_resumed(attempt, remaining, "signout-quiz-resumed")

    def test_a_quiz_in_progress_at_the_service_resumes_on_a_computer_that_never_saw_it(self):
        attempt = self.start_the_quiz_and_answer_one()
        remaining = self.remaining_seconds()
        self.move_to_a_fresh_home()
        self.check_the_quiz_resumed(attempt, remaining, "fresh-home-quiz-resumed")


class LateReplyAfterSignOutTest(PagesCase):
    """The account page's read of the profile held by the service past its student's sign-out and the next
    student's sign-in."""

    NEXT = ("pending@ovaro.test", "ovaro-demo", "usr_student_pending", "Tunde Bello")
    FIRST_PROFILE = "/api/users/students/usr_student_demo/profile"
    # The first student's name, student number, phone and programme, as the service's profile gives them.
    FIRST_MARKS = ("Amara", "Okafor", "ODU/2025/0142", "+234 800 000 0142", "Biological Sciences")
    NEXT_NUMBER = "ODU/2025/0177"
    # Long enough for a sign-out and the next sign-in on a busy machine, within the page's 30 s wait for a
    # reply; the web view's own wait does not stretch with the time factor, so neither does this.
    HELD_MS = 20_000
    # How long the first student's late reply is given to land anywhere once the service has sent it.
    LANDING_S = 5

    def verify_identity_at_the_service(self, user_id, name):
        """The identity of `user_id` verified at the local service, as its enrolment would: a token of the
        service's test control, then the enrolment's form with an ID card, a selfie and the expected name."""
        admin = urllib.request.Request(f"{pages_test.OPTIONS.auth_base.removesuffix('/api')}/__admin/tokens",
                                       data=json.dumps({"userId": user_id}).encode(), method="POST",
                                       headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(admin, timeout=10) as f:
            token = json.load(f)["accessToken"]
        boundary = "ovaro-test-form"
        parts = [("idCard", "id.png", small_png()), ("referenceSelfie", "selfie.png", small_png()),
                 ("expectedName", "name.txt", name.encode())]
        body = b"".join(f'--{boundary}\r\nContent-Disposition: form-data; name="{field}"; filename="{file}"\r\n'
                        f"Content-Type: application/octet-stream\r\n\r\n".encode() + data + b"\r\n"
                        for field, file, data in parts) + f"--{boundary}--\r\n".encode()
        enrol = urllib.request.Request(f"{pages_test.OPTIONS.auth_base}/users/{user_id}/identity/enroll", data=body,
                                       method="POST", headers={"Authorization": f"Bearer {token}",
                                                               "Content-Type": f"multipart/form-data; boundary={boundary}"})
        with urllib.request.urlopen(enrol, timeout=10) as f:
            self.assertEqual(json.load(f)["kyc_status"], "verified")

    def first_profile_reads(self):
        return [r for r in self.service_requests(self.FIRST_PROFILE) if r["method"] == "GET"]

    def cached_profile(self):
        """The data cache's profile entry as the core holds it now, read outside any sign-in's calls."""
        reply = self.driver.call("get_cached_data", {"cacheKey": "student_profile"})
        self.assertTrue(reply["ok"], reply)
        return reply["value"] or ""

    def check_nothing_of_the_first(self, where, text):
        self.assertEqual([mark for mark in self.FIRST_MARKS if mark in text], [], f"the first student's data in {where}")

    def test_a_reply_held_past_the_sign_out_is_kept_for_no_one_and_the_next_student_sees_their_own(self):
        self.verify_identity_at_the_service(self.NEXT[2], self.NEXT[3])
        # Every read of the first student's profile, the core's own too, is held at the service.
        self.add_service_fault({"method": "GET", "path": self.FIRST_PROFILE, "delay_ms": self.HELD_MS})
        self.sign_in(*DEMO)
        self.wait_path("/")

        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text("Signed in as")
        wait_for(lambda: any(r["status"] == 0 for r in self.first_profile_reads()), timeout=60, interval=0.2,
                 what="the account page's read of the profile held at the service")
        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'Sign out').click()")
        self.wait_path("/login")
        self.sign_in(*self.NEXT[:2])
        self.wait_path("/")
        self.assertTrue(any(r["status"] == 0 for r in self.first_profile_reads()),
                        "the held reply came before the next student had signed in: the case shows nothing")

        # The held replies go out; the page that asked is given a while to keep its reply anywhere.
        wait_for(lambda: all(r["status"] != 0 for r in self.first_profile_reads()), timeout=patience(60) + self.HELD_MS / 1000,
                 interval=0.5, what="the held profile replies to go out")
        deadline = time.monotonic() + patience(self.LANDING_S)
        while time.monotonic() < deadline:
            self.check_nothing_of_the_first("the next student's data cache", self.cached_profile())
            time.sleep(0.5)

        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text(self.NEXT_NUMBER)
        self.check_nothing_of_the_first("the next student's account page", self.driver.text())
        self.check_nothing_of_the_first("the next student's data cache", self.cached_profile())
        self.assertIn(self.NEXT_NUMBER, self.cached_profile())


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
