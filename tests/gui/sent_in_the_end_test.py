"""Work sent in the end and counts that stay true, against the local service behind its door.

    sent_in_the_end_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

Recording pieces that ran out of tries while the service answered 503: the header counts them, the dashboard
offers to send them again, and once the service has been away and is back they go out by themselves and the
header says all is sent.

The one-attempt quiz submitted while the service takes 12 s over the submission: a course-data reply read in
those seconds (an event on the stream asks for it), the stream then broken off so that the service's own word
of the submission never comes. The quiz's page still says no attempt is left and offers none to start.
A picture is kept at each check.
"""
import sys
import unittest

import pages_test
import signout_test
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import CHUNK_ROUTE, ORIGIN
from signout_progress_test import WRITE_PIECES
from small_window_test import OnTheSmallestScreen

# The header's words of what waits to be sent (its second badge; the first is the network's).
HEADER = "return document.querySelector('.header-status > :last-child .badge')?.textContent ?? null"
ATTEMPT = "att_sent_in_the_end"
PIECES = 12
PIECE_BYTES = 64 * 1024
# The retry limit of a piece: the chunk upload leaves it alone from its fifth failed try.
RETRY_LIMIT = 5

QUIZ = signout_test.QUIZ
SUBMIT_DELAY_MS = 12_000
EVENTS_ROUTE = "/api/assessments/student-events"
CONTENT_ROUTE = "/api/assessments/student-content"
# The quiz's page: the attempts left as it says them, and whether it offers to start one.
QUIZ_PAGE = """
const row = [...document.querySelectorAll('dt')].find(d => d.textContent === 'Attempts left');
return {left: row?.nextElementSibling?.textContent ?? null,
        start: [...document.querySelectorAll('a, button')].some(e => e.textContent === 'Start attempt')};
"""


class GivenUpPiecesTest(OnTheSmallestScreen, ExamCase):

    BEHIND_A_DOOR = True

    def header(self):
        return self.driver.execute(HEADER)

    def pieces(self):
        return self.command("get_chunk_upload_status", {"attemptId": ATTEMPT})

    def retry_shown(self):
        return self.driver.execute(
            "return [...document.querySelectorAll('button')].some(b => b.textContent === 'Retry sending')")

    def test_pieces_that_ran_out_of_tries_in_an_outage_are_sent_once_the_service_is_back(self):
        self.add_service_fault({"method": "POST", "path": CHUNK_ROUTE, "status": 503})
        session = self.command("create_recording_session", {"attemptId": ATTEMPT, "sessionType": "camera"})
        for first in range(PIECES):
            made = self.driver.execute_async(WRITE_PIECES, ATTEMPT, session, first, 1, PIECE_BYTES)
            self.assertIsInstance(made, list, made)
        # Every piece refused until it ran out of tries: none is pending any more, none uploaded.
        wait_for(lambda: (p := self.pieces())["video_total"] == PIECES and p["video_pending"] == 0, timeout=600,
                 interval=1, what=f"the {PIECES} pieces to run out of tries (they are {self.pieces()})")
        self.assertEqual(self.pieces()["video_uploaded"], 0)
        self.assertGreaterEqual(len(self.requests_to(CHUNK_ROUTE, "POST")), PIECES * RETRY_LIMIT)

        # What the header counts, the dashboard can send again.
        wait_for(lambda: str(PIECES) in (self.header() or "") and self.retry_shown(), timeout=60, interval=0.5,
                 what=f"the header's count of {PIECES} and 'Retry sending' (the header says {self.header()!r})")
        self.keep_checked("sent-in-the-end-given-up", card="Sending your work")

        # The service answers pieces again, then goes away and comes back; nobody clicks anything. Until it
        # has come back, nothing sends the pieces again.
        self.clear_service_faults()
        self.take_the_service_away()
        self.door.open()
        wait_for(lambda: self.pieces()["video_uploaded"] == PIECES, timeout=300, interval=1,
                 what=f"the {PIECES} pieces uploaded once the service is back (they are {self.pieces()})")
        wait_for(lambda: self.header() == "All work sent", timeout=60, interval=0.5,
                 what=f"the header to say all is sent (it says {self.header()!r})")
        self.assertFalse(self.retry_shown())
        self.keep_checked("sent-in-the-end-all-sent", card="Sending your work")


class LastAttemptTest(OnTheSmallestScreen, signout_test.QuizSteps, ExamCase):

    def quiz_page(self):
        return self.driver.execute(QUIZ_PAGE)

    def test_a_reply_read_before_the_service_had_the_last_attempt_does_not_give_it_back(self):
        attempt = self.start_the_quiz_and_answer_one()
        self.add_service_fault({"method": "POST", "path": f"/api/assessment-attempts/{attempt}/submit",
                                "delay_ms": SUBMIT_DELAY_MS, "times": 1})
        asked = len(self.requests_to(CONTENT_ROUTE))

        def ask_for_course_data():
            # The quiz changed at the service, and the stream says so while the submission is on its way.
            self.service_admin_post("/__admin/assessments", {"id": QUIZ})
            self.send_server_hint("assessment.updated")
            wait_for(lambda: len(self.requests_to(CONTENT_ROUTE)) > asked, timeout=SUBMIT_DELAY_MS / 2000,
                     interval=0.2, what="the course data asked for while the submission waits")
            # The stream breaks off before the service has the submission: its word of it never comes.
            self.add_service_fault({"method": "GET", "path": EVENTS_ROUTE, "drop": True})

        self.submit_from_the_dialog(once_clicked=ask_for_course_data)
        wait_for(lambda: any(a["id"] == attempt and a["status"] == "submitted" for a in self.quiz_attempts_at_the_service()),
                 timeout=120, interval=0.5, what="the service to hold the submission")

        self.driver.go(f"{ORIGIN}/assessments/view?id={QUIZ}")
        wait_for(lambda: self.quiz_page()["left"] not in (None, "…"), timeout=60, interval=0.5,
                 what="the quiz's page with its attempts left")
        self.keep_checked("sent-in-the-end-last-attempt")
        self.assertEqual(self.quiz_page(), {"left": "0", "start": False})
        # The same after the page is read afresh, from what the core keeps.
        self.driver.reload()
        wait_for(lambda: self.quiz_page()["left"] not in (None, "…"), timeout=60, interval=0.5,
                 what="the quiz's page read again")
        self.assertEqual(self.quiz_page(), {"left": "0", "start": False})


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
