"""Work sent in the end, against the local service behind its door.

    sent_in_the_end_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

Recording pieces that ran out of tries while the service answered 503: the header counts them, the dashboard
offers to send them again, and once the service has been away and is back they go out by themselves and the
header says all is sent. A picture is kept at each check.
"""
import sys
import unittest

import pages_test
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import CHUNK_ROUTE
from signout_progress_test import WRITE_PIECES
from small_window_test import OnTheSmallestScreen

# The header's words of what waits to be sent (its second badge; the first is the network's).
HEADER = "return document.querySelector('.header-status > :last-child .badge')?.textContent ?? null"
ATTEMPT = "att_sent_in_the_end"
PIECES = 12
PIECE_BYTES = 64 * 1024
# The retry limit of a piece: the chunk upload leaves it alone from its fifth failed try.
RETRY_LIMIT = 5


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


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
