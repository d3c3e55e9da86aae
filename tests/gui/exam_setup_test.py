"""The exam page's set-up in the real window, against the local service.

    exam_setup_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student opens the proctored midterm (sent to the ready page first, then its checks), the control
flow quiz (screen and keyboard only) up to the declaration and the start, and the closed quiz. A picture of
each set-up state is kept in the artefacts folder and axe-core runs inside the web view on it.
"""
import json
import sys
import unittest

import pages_test
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
import pages_two_test
from pages_two_test import CalmPollCase

MIDTERM = "asm_bio101_midterm"
QUIZ = "asm_cs102_quiz2"


class ExamSetupTest(CalmPollCase):

    wait_for_local_assessments = pages_two_test.PagesTwoTest.wait_for_local_assessments

    def blockers(self):
        return self.driver.execute("return [...document.querySelectorAll('[data-blocker]')].map(b => b.dataset.blocker)")

    def start_disabled(self):
        return self.driver.execute(
            "const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Start assessment');"
            "return b ? b.disabled : null")

    def click_button(self, label):
        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === arguments[0]).click()", label)

    def keep_checked(self, name):
        self.keep_picture(name)
        self.assertEqual(self.serious_violations(), [], f"accessibility of {name}")

    def stored_attempt(self, assessment):
        answer = self.driver.call("get_attempt_by_assessment_id", {"assessmentId": assessment})
        self.assertTrue(answer["ok"], answer)
        return json.loads(answer["value"]) if answer["value"] else None

    def test_the_demo_student_walks_through_the_set_up(self):
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()

        # Supervised, on a computer never checked: the ready page first, with the way back to the exam.
        self.driver.execute("localStorage.removeItem('kivo:computer-ready-checked')")
        self.driver.go(f"{ORIGIN}/attempt?id={MIDTERM}")
        self.wait_path(f"/settings/ready?next=%2Fattempt%3Fid%3D{MIDTERM}")
        self.wait_text("Continue to your exam")
        self.keep_checked("attempt-ready-first")
        self.driver.click("a.button.primary")
        self.wait_path(f"/attempt?id={MIDTERM}")

        # The midterm's checks: every supervised setting blocks until its check passes.
        self.wait_text("This computer")
        wait_for(lambda: "screenChecking" not in self.blockers(), timeout=60, interval=0.5,
                 what=f"the screen check to answer (blockers {self.blockers()})")
        blockers = self.blockers()
        for expected in ("cameraOff", "micUnconfirmed", "baselineMissing", "locationToVerify"):
            self.assertIn(expected, blockers)
        self.assertTrue(self.start_disabled())
        self.keep_checked("attempt-setup-midterm")
        lookups = len(self.service_requests("/api/proctoring/location/lookup"))
        self.click_button("Check location")
        wait_for(lambda: "locationVerifying" not in self.blockers() and "locationToVerify" not in self.blockers(),
                 timeout=60, interval=0.5, what=f"the location check to end (blockers {self.blockers()})")
        # The window has no location service of its own here: the position comes from the service's lookup.
        wait_for(lambda: len(self.service_requests("/api/proctoring/location/lookup")) > lookups, timeout=30,
                 interval=0.5, what="the location lookup")
        self.keep_checked("attempt-setup-midterm-location")

        # The quiz: screen recording and keyboard control only.
        self.driver.go(f"{ORIGIN}/attempt?id={QUIZ}")
        self.wait_text("Control Flow Quiz")
        wait_for(lambda: not {"screenChecking", "screenTesting"} & set(self.blockers()), timeout=90, interval=0.5,
                 what=f"the screen test to end (blockers {self.blockers()})")
        wait_for(lambda: self.blockers() == [], timeout=60, interval=0.5,
                 what=f"every check of the quiz to pass (blockers {self.blockers()})")
        self.assertFalse(self.start_disabled())
        self.keep_checked("attempt-setup-quiz")
        self.click_button("Start assessment")
        self.wait_text("I accept — start assessment")
        self.wait_text("Academic integrity declaration")
        self.keep_checked("attempt-setup-declaration")
        self.click_button("I accept — start assessment")
        wait_for(lambda: (self.stored_attempt(QUIZ) or {}).get("status") == "in_progress", timeout=60, interval=0.5,
                 what="the stored attempt to read in_progress")
        # The page turns to the exam in place.
        wait_for(lambda: "Before you start" not in self.driver.text(), timeout=60, interval=0.5, what="the exam view")
        self.assertEqual(self.path(), f"/attempt?id={QUIZ}")
        self.keep_picture("attempt-started")

        # A closed assessment says so.
        self.driver.go(f"{ORIGIN}/attempt?id=asm_bio101_quiz1")
        self.wait_text("This assessment has closed", timeout=60)
        self.keep_checked("attempt-closed")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
