"""The last allowed attempt stays used, on a small laptop's screen of 1024 x 600, against the local service.

    last_attempt_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student submits the one-attempt quiz while the service holds the submission back for 12 s before it
takes it. Meanwhile a message on the event stream makes the app read the course data, which the service
answers as it stands without the submission (one attempt left, the attempt in progress); the stream is closed
just before the submission's reply. Once everything is sent, and again after the app is opened anew, the
quiz's page says no attempt is left and offers none to start. A picture of the page is kept at each check.
"""
import sys
import unittest

import pages_test
import signout_test
import unfinished_attempt_test
from exam_test import ExamCase
from harness import parse_page_test_options, patience, wait_for
from pages_test import ORIGIN
from small_window_test import OnTheSmallestScreen

QUIZ = signout_test.QUIZ
QUIZ_PAGE = f"/assessments/view?id={QUIZ}"
CONTENT_ROUTE = "/api/assessments/student-content"
EVENTS_ROUTE = "/api/assessments/student-events"
# How long the service holds the submission before it takes it: time enough for a read of the course data.
SUBMIT_HELD_MS = 12000

# What the quiz's page says of its attempts: the figure beside "Attempts left", its badge and whether it
# offers to start one.
QUIZ_PAGE_SAYS = """
const term = [...document.querySelectorAll('dt')].find(dt => dt.textContent === 'Attempts left');
if (!term) return null;
return {left: term.nextElementSibling.textContent,
        badge: document.querySelector('.page-header .badge')?.textContent ?? null,
        start: [...document.querySelectorAll('a, button')].some(e => e.textContent.trim() === 'Start attempt')};
"""


def ended_ms(request):
    return request["time_ms"] + request["duration_ms"]


def when(request):
    """A request of the service's log as the order of events needs it."""
    return {key: request[key] for key in ("method", "path", "time_ms", "duration_ms", "status")}


class LastAttemptTest(OnTheSmallestScreen, signout_test.QuizSteps, ExamCase):

    reopen_the_app = unfinished_attempt_test.UnfinishedAttemptTest.reopen_the_app

    def quiz_page_says(self, picture):
        self.driver.go(ORIGIN + QUIZ_PAGE)
        says = wait_for(lambda: self.driver.execute(QUIZ_PAGE_SAYS), timeout=60, interval=0.5,
                        what=f"the quiz's page (shows {self.driver.text()[:300]!r})")
        self.keep_picture(picture)
        return says

    def check_no_attempt_left(self, picture):
        says = self.quiz_page_says(picture)
        self.assertEqual(says, {"left": "0", "badge": "All attempts used", "start": False},
                         f"the quiz's page after its last attempt; it says {self.driver.text()[:400]!r}")

    def submit_read_over_by_the_course_data(self, attempt):
        """Submits with the service holding the submission back, has the app read the course data meanwhile
        and closes the event stream just before the submission's reply: answers the service's log of the
        submission and of the read."""
        submit_route = f"/api/assessment-attempts/{attempt}/submit"
        self.add_service_fault({"method": "POST", "path": submit_route, "delay_ms": SUBMIT_HELD_MS, "times": 1})
        self.submit_from_the_dialog()
        submitted = wait_for(lambda: self.requests_to(submit_route, "POST"), timeout=300, interval=0.2,
                             what="the submission to reach the service")[0]
        self.send_server_hint("assessment.updated")
        read = wait_for(lambda: [r for r in self.requests_to(CONTENT_ROUTE, "POST")
                                 if r["time_ms"] >= submitted["time_ms"] and r["status"] == 200],
                        timeout=patience(SUBMIT_HELD_MS / 1000), interval=0.2,
                        what="a read of the course data while the service held the submission")[0]
        # Closed once the read is answered: the next connections of the stream are refused for a while.
        self.add_service_fault({"method": "GET", "path": EVENTS_ROUTE, "drop": True})
        done = wait_for(lambda: [r for r in self.requests_to(submit_route, "POST") if r["status"]], timeout=120,
                        interval=0.2, what="the service to answer the submission")[0]
        self.clear_service_faults()
        return done, read

    def test_the_last_attempt_stays_used_after_a_course_data_reply_read_before_the_submission(self):
        attempt = self.start_the_quiz_and_answer_one()
        submitted, read = self.submit_read_over_by_the_course_data(attempt)
        order = f"the submission {when(submitted)}, the read {when(read)}"
        print(f"the service logged {order}", file=sys.stderr)
        self.assertEqual(submitted["status"], 200, order)
        self.assertLess(ended_ms(read), ended_ms(submitted), f"the read was not answered before the submission: {order}")
        wait_for(lambda: self.command("get_sync_status")["pending_count"] == 0, timeout=300, interval=1,
                 what="the submission sent")
        self.check_no_attempt_left("last-attempt-sent")

        self.reopen_the_app()
        self.check_no_attempt_left("last-attempt-reopened")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
