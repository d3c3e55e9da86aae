"""The assignment work page and the after-submit page in the real window, against the local service.

    assignment_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student opens the seeded assignment, writes an answer, sends it and sees it sent; the
after-submit page of that attempt then says "sent" too. Each state's picture is kept and axe-core runs
on it.
"""
import json
import sys
import unittest

import pages_test
import pages_two_test
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase

ASSIGNMENT = "asm_cs102_assignment1"
QUESTION = "q_asg1_1"
NOTE = "I converted 100 C and -40 C both ways and checked them against a table."


class AssignmentTest(CalmPollCase):

    def core(self, cmd, args):
        """A command's answer of JSON text, read through the page bridge."""
        reply = self.driver.call(cmd, args)
        self.assertTrue(reply["ok"], f"{cmd}: {reply}")
        return json.loads(reply["value"])

    def shows_state(self, state):
        return self.driver.execute(f"return document.querySelector('[data-state=\"{state}\"]') !== null")

    def keep_checked_picture(self, name):
        wait_for(lambda: self.driver.execute("return document.querySelector('.spinner') === null"), timeout=60,
                 interval=0.5, what=f"{name} to finish loading")
        self.keep_picture(name)
        self.assertEqual(self.serious_violations(), [], f"accessibility of {name}")

    def test_the_demo_student_writes_and_sends_the_assignment(self):
        self.sign_in_to_dashboard()
        # The page reads the assignment the core stored from the service.
        pages_two_test.PagesTwoTest.wait_for_local_assessments(self)
        self.driver.go(f"{ORIGIN}/assessments/work?id={ASSIGNMENT}")
        self.wait_text("Assignment 1: Temperature Converter")
        wait_for(lambda: self.driver.execute(
            "return [...document.querySelectorAll('button')].some(b => b.textContent === 'Start')"),
            timeout=120, interval=0.5, what="the start button of the assignment")
        self.keep_checked_picture("assignment-start")

        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'Start').click()")
        wait_for(lambda: self.driver.execute(f"return document.querySelector('#answer-{QUESTION}') !== null"),
                 timeout=120, interval=0.5, what="the answer field after starting")
        self.driver.type(f"#answer-{QUESTION}", NOTE)
        self.wait_text("Saved")
        attempt = self.core("get_attempt_by_assessment_id", {"assessmentId": ASSIGNMENT})
        answers = self.core("get_answers_for_attempt", {"attemptId": attempt["id"]})
        self.assertEqual([(a["question_id"], a["student_answer"]["text"]) for a in answers], [(QUESTION, NOTE)])
        self.keep_checked_picture("assignment-writing")

        self.driver.execute(
            "[...document.querySelectorAll('button')].find(b => b.textContent === 'Send your work').click()")
        wait_for(lambda: self.shows_state("sent"), timeout=120, interval=0.5,
                 what=f"the work shown as sent; the page says: {self.driver.text()[:400]!r}")
        self.wait_text("Your work was sent")
        submitted = [r for r in self.service_requests(f"/api/assessment-attempts/{attempt['id']}/submit")
                     if r["method"] == "POST"]
        self.assertEqual([r["status"] for r in submitted], [200])
        self.keep_checked_picture("assignment-sent")

        self.driver.go(f"{ORIGIN}/assessments/result?id={ASSIGNMENT}&attempt={attempt['id']}")
        wait_for(lambda: self.shows_state("sent"), timeout=120, interval=0.5,
                 what=f"the after-submit page to say sent; it says: {self.driver.text()[:400]!r}")
        self.wait_text("Your answers were sent")
        self.keep_checked_picture("after-submit-sent")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
