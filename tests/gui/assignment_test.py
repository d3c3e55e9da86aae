"""The assignment work page and the after-submit page in the real window, against the local service.

    assignment_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student opens the seeded assignment, accepts the declaration and starts, writes an answer,
reloads the page (the work opens in progress), sends it and sees it sent; the after-submit page of that
attempt then says "sent" too. Each state's picture is kept and axe-core runs
on it.
"""
import json
import sys
import unittest
import urllib.parse
import urllib.request

import pages_test
import pages_two_test
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase

ASSIGNMENT = "asm_cs102_assignment1"
QUESTION = "q_asg1_1"
DECLARATION = "Academic integrity declaration"
NOTE = "I converted 100 C and -40 C both ways and checked them against a table."


class AssignmentSteps:
    """Mixed into a pages case: the demo student opens the seeded assignment and starts it."""

    def start_button_disabled(self):
        return self.driver.execute("return [...document.querySelectorAll('button')]"
                                   ".find(b => b.textContent === 'Start assessment')?.disabled ?? null")

    def wait_writing(self):
        try:
            wait_for(lambda: self.driver.execute(f"return document.querySelector('#answer-{QUESTION}') !== null"),
                     timeout=120, interval=0.5, what="the answer field")
        except AssertionError as e:
            raise AssertionError(f"{e}; the page says {self.driver.text()[:300]!r}") from None

    def open_the_assignment(self):
        self.driver.go(f"{ORIGIN}/assessments/work?id={ASSIGNMENT}")
        self.wait_text("Assignment 1: Temperature Converter")

    def start_the_assignment(self):
        """Ticks the declaration, starts, and waits for the answer field."""
        self.wait_text(DECLARATION, timeout=120)
        self.driver.click("input[type=checkbox]")
        wait_for(lambda: self.start_button_disabled() is False, timeout=30, interval=0.2,
                 what="the start to be offered once the declaration is ticked")
        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'Start assessment').click()")
        self.wait_writing()


class AssignmentTest(AssignmentSteps, CalmPollCase):

    def core(self, cmd, args):
        """A command's answer of JSON text, read through the page bridge."""
        reply = self.driver.call(cmd, args)
        self.assertTrue(reply["ok"], f"{cmd}: {reply}")
        return json.loads(reply["value"])

    def service_state(self):
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/__admin/state", timeout=10) as f:
            return json.load(f)

    def shows_state(self, state):
        return self.driver.execute(f"return document.querySelector('[data-state=\"{state}\"]') !== null")

    def keep_checked_picture(self, name):
        wait_for(lambda: self.driver.execute("return document.querySelector('.spinner') === null"), timeout=60,
                 interval=0.5, what=f"{name} to finish loading")
        self.keep_picture(name)

    def test_the_demo_student_writes_and_sends_the_assignment(self):
        self.sign_in_to_dashboard()
        # The page reads the assignment the core stored from the service.
        pages_two_test.PagesTwoTest.wait_for_local_assessments(self)
        self.open_the_assignment()
        # The start stands behind the declaration: its button waits for the ticked checkbox.
        self.wait_text(DECLARATION, timeout=120)
        self.assertTrue(self.start_button_disabled())
        self.keep_checked_picture("assignment-start")
        self.start_the_assignment()
        self.driver.fill(f"#answer-{QUESTION}", NOTE)
        self.wait_text("Saved")
        attempt = self.core("get_attempt_by_assessment_id", {"assessmentId": ASSIGNMENT})
        self.assertEqual(attempt["status"], "in_progress")
        answers = self.core("get_answers_for_attempt", {"attemptId": attempt["id"]})
        self.assertEqual([(a["question_id"], a["student_answer"]["text"]) for a in answers], [(QUESTION, NOTE)])
        self.keep_checked_picture("assignment-writing")
        # The acceptance went to the service with the attempt's start.
        acceptance = wait_for(lambda: next((a.get("integrity_acceptance") for a in self.service_state()["attempts"]
                                            if a["id"] == attempt["id"] and a.get("status") == "in_progress"), None),
                              timeout=120, interval=1, what="the service to hold the started attempt with its acceptance")
        self.assertIs(acceptance["accepted"], True)
        self.assertRegex(acceptance["declarationHash"] or "", r"^[0-9a-f]{64}$")

        # A reload opens the work in progress, with the answer as saved.
        self.driver.reload()
        self.wait_writing()
        self.assertEqual(self.driver.execute(f"return document.querySelector('#answer-{QUESTION}').value"), NOTE)
        self.assertNotIn("Start assessment", self.driver.text())

        self.driver.execute(
            "[...document.querySelectorAll('button')].find(b => b.textContent === 'Send your work').click()")
        wait_for(lambda: self.shows_state("sent"), timeout=120, interval=0.5,
                 what=f"the work shown as sent; the page says: {self.driver.text()[:400]!r}")
        self.wait_text("Your work was sent")
        submitted = [r for r in self.service_requests(f"/api/assessment-attempts/{attempt['id']}/submit")
                     if r["method"] == "POST"]
        self.assertEqual([r["status"] for r in submitted], [200])
        # The submission at the service carries the whole answer as typed, not a state from the middle of typing.
        state = self.service_state()
        submission = [s for s in state["submissions"] if s["attempt_id"] == attempt["id"]]
        attempt_answers = [a for a in state["attempts"] if a["id"] == attempt["id"]]
        self.assertEqual(len(submission), 1)
        self.assertEqual([a["student_answer"]["text"] for a in submission[0]["answers"]], [NOTE])
        # ...and the answer the grade shows is that one too, whatever was saved while typing.
        self.assertEqual([a["student_answer"]["text"] for a in attempt_answers[0]["answers"]], [NOTE])
        self.wait_text(NOTE)
        self.keep_checked_picture("assignment-sent")

        self.driver.go(f"{ORIGIN}/assessments/result?id={ASSIGNMENT}&attempt={attempt['id']}")
        wait_for(lambda: self.shows_state("sent"), timeout=120, interval=0.5,
                 what=f"the after-submit page to say sent; it says: {self.driver.text()[:400]!r}")
        self.wait_text("Your answers were sent")
        self.keep_checked_picture("after-submit-sent")


class WindowFrameTest(CalmPollCase):
    """The exam's developer-tools detector takes a viewport that shrinks inside an unchanged window as docked
    tools. In this web view a resized window carries its viewport with it, so the frame between them settles
    back to what it was and the detector stays quiet."""

    def sizes(self):
        return self.driver.execute("return [outerWidth, outerHeight, innerWidth, innerHeight]")

    def frame(self):
        outer_width, outer_height, inner_width, inner_height = self.sizes()
        return outer_width - inner_width, outer_height - inner_height

    def test_the_viewport_follows_the_window_when_it_is_resized(self):
        wait_for(lambda: self.driver.execute("return document.readyState") == "complete", timeout=60,
                 what="the first page")
        window = wait_for(lambda: self.x.visible_windows(), timeout=30, what="the window")[0]
        start = self.frame()
        for width, height in ((1500, 950), (1920, 1080), (1250, 760)):
            self.x.run("xdotool", "windowsize", str(window), str(width), str(height))
            wait_for(lambda: self.sizes()[:2] == [width, height], timeout=30, interval=0.2,
                     what=f"the window at {width}x{height} (it is {self.sizes()})")
            wait_for(lambda: self.frame() == start, timeout=30, interval=0.2,
                     what=f"the viewport to follow the window (frame {self.frame()}, was {start})")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
