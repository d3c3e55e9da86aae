"""A first sign-in and an offline day in the real window, against the local service.

    offline_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The scheduled midterm is on the dashboard soon after a first sign-in; the program notices at once that the
service went away; a document read online opens again offline, and one that could not open offline is not
counted as opened; the materials of a course the student never opened, fetched in the background, show
offline; a document that could not open offline opens of itself once the header says Online again; and a grade read online shows its comments and its questions' images offline, on a 1024 x 600
laptop screen.
"""
import sys
import time
import unittest
import urllib.parse

import pages_test
from harness import parse_page_test_options, patience, LocalService, wait_for
from pages_test import DEMO, ORIGIN
from pages_two_test import CalmPollCase

MIDTERM = "Biology Midterm Examination"
MATERIAL = "mat_bio101_week1"
READER = f"/courses/view/material?id={MATERIAL}&code=BIO101"
GRADE = "/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101"
LECTURERS_COMMENT = "Have another look at the week 1 notes"
CELL_DIAGRAM = "rich-text/bio101/cell-diagram.png"
SMALLEST = (1024, 600)
# Whether the upload-area image of the key shows as a picture (not broken, not its text).
IMAGE_SHOWN = ("const i = document.querySelector(`img[data-asset-key='${arguments[0]}']`);"
               "return i !== null && i.complete && i.naturalWidth > 0")
# The reading record's "Opened" line.
OPENED = ("const d = [...document.querySelectorAll('.reading-record dt')].find(d => d.textContent === 'Opened');"
          "return d?.nextElementSibling?.textContent ?? null")
# Bounds on a quiet machine (stretched by the time factor) that still lie far below what the program took
# before: its first background pass came a whole pause after its start pause (60 s, and the dashboard read it
# up to 60 s later), and a service that went away was noticed after 46 to 83 s.
FIRST_SIGN_IN_BOUND_S = 30
OFFLINE_BOUND_S = 25


class OfflineTest(CalmPollCase):

    def header_network(self):
        return self.driver.execute("return document.querySelector('header .badge')?.textContent ?? ''")

    def wait_network(self, text, timeout=120):
        wait_for(lambda: text in self.header_network(), timeout=timeout, interval=0.25,
                 what=f"the header to say {text!r} (it says {self.header_network()!r})")

    def stop_service(self):
        """The service goes away; answers how long the window took to say so."""
        self.service.stop()
        gone = time.monotonic()
        self.wait_network("Offline")
        return time.monotonic() - gone

    def start_service(self):
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        self.service = LocalService(pages_test.OPTIONS.service, self.home, port)
        self.addCleanup(self.service.stop)

    def wait_drawn(self, page=1):
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.reader-page-canvas')?.dataset.drawnPage") == str(page),
            timeout=120, interval=0.5, what=f"page {page} drawn; the page says {self.driver.text()[-300:]!r}")

    def wait_background_pass(self):
        """The background pass has fetched every enrolled course's materials, then their submissions."""
        wait_for(lambda: self.service_requests("/api/courses/student/crs_cs102/submissions/stats"), timeout=120,
                 interval=0.5, what="the background pass over the courses")

    def test_the_midterm_is_on_the_dashboard_soon_after_a_first_sign_in(self):
        self.sign_in(*DEMO)
        signed_in = time.monotonic()
        self.wait_path("/")
        self.wait_text(MIDTERM, timeout=120)
        took = time.monotonic() - signed_in
        print(f"the midterm showed {took:.1f} s after signing in", file=sys.stderr)
        self.assertLess(took, patience(FIRST_SIGN_IN_BOUND_S), "the dashboard waited for a scheduled pass")
        self.keep_picture("dashboard-first-sign-in")

    def test_a_service_that_went_away_is_noticed_at_once_and_its_return_too(self):
        self.sign_in_to_dashboard()
        self.wait_network("Online")
        # Signed in and online, the event stream is open: its end is the first failed request.
        wait_for(lambda: self.service_requests("/api/assessments/student-events"), timeout=60, interval=0.5,
                 what="the event stream opened")
        took = self.stop_service()
        print(f"offline noticed {took:.1f} s after the service went away", file=sys.stderr)
        self.assertLess(took, patience(OFFLINE_BOUND_S))
        self.keep_picture("offline-dashboard")
        # A page never opened says it is offline, not that something failed.
        self.driver.go(ORIGIN + "/inbox?tab=messages")
        self.wait_text("You're offline")
        self.keep_picture("offline-inbox-never-opened")

        self.start_service()
        self.wait_network("Online", timeout=60)
        # The service kept its key: the session it signed before its restart still holds.
        self.driver.go(ORIGIN + "/inbox?tab=messages")
        wait_for(lambda: "You're offline" not in self.driver.text(), timeout=60, interval=0.5,
                 what="the inbox read again online")
        self.assertEqual(self.path(), "/inbox?tab=messages")

    def test_a_document_read_online_opens_offline(self):
        self.sign_in_to_dashboard()
        self.driver.go(ORIGIN + READER)
        self.wait_drawn()
        self.stop_service()
        self.driver.go(ORIGIN + "/")
        self.wait_text("Upcoming assessments")
        self.driver.go(ORIGIN + READER)
        self.wait_drawn()
        self.assertNotIn("could not be opened", self.driver.text())
        self.keep_picture("material-offline")

    def test_materials_of_a_course_never_opened_show_offline(self):
        self.sign_in_to_dashboard()
        # CS102 is never opened here.
        self.wait_background_pass()
        self.stop_service()
        self.driver.go(ORIGIN + "/courses/view?code=CS102&section=materials")
        self.wait_text("Variables and Types")
        # The course's name comes from the list of enrolled courses the background pass keeps.
        self.wait_text("Programming Fundamentals")
        self.assertNotIn("hasn't been loaded yet", self.driver.text())
        self.keep_picture("course-materials-offline")

    def open_a_document_never_opened_offline(self):
        """On the smallest screen, the service gone, the reader of a document this computer never opened."""
        self.sign_in_to_dashboard()
        self.resize(*SMALLEST)
        self.wait_background_pass()
        self.stop_service()
        self.driver.go(ORIGIN + READER)
        self.wait_text("hasn't been opened on this computer yet")

    def test_a_document_that_did_not_open_offline_is_not_counted_as_opened(self):
        self.open_a_document_never_opened_offline()
        wait_for(lambda: self.driver.execute(OPENED) is not None, timeout=30, what="the reading record")
        self.assertEqual(self.driver.execute(OPENED), "Not yet")
        self.keep_picture("material-not-opened-offline")
        # Back online the reader opens the document by itself (as the header turns Online), and that is its
        # first opening. (Leaving the page before it does, and coming back, would be a second: how soon the
        # reader follows the header is no business of this case.)
        self.start_service()
        self.wait_network("Online", timeout=60)
        self.wait_drawn()
        wait_for(lambda: self.driver.execute(OPENED) == "Once", timeout=30,
                 what=f"the opening counted once (it says {self.driver.execute(OPENED)!r})")

    def test_a_document_that_did_not_open_offline_opens_as_the_header_turns_online(self):
        self.open_a_document_never_opened_offline()
        self.start_service()
        self.wait_network("Online", timeout=60)
        # No "Try again": the reader follows the header within seconds.
        wait_for(lambda: "You're offline" not in self.driver.text(), timeout=10, interval=0.25,
                 what=f"the reader to leave its offline notice beside the header's Online ({self.driver.text()[-300:]!r})")
        self.wait_drawn()
        self.assertIn("Online", self.header_network())
        self.keep_picture("material-opened-back-online")

    def test_a_grade_read_online_shows_its_comments_and_images_offline(self):
        self.sign_in_to_dashboard()
        self.resize(*SMALLEST)
        self.driver.go(ORIGIN + GRADE)
        self.wait_text(LECTURERS_COMMENT)
        wait_for(lambda: self.driver.execute(IMAGE_SHOWN, CELL_DIAGRAM), timeout=60, interval=0.5,
                 what="the question's image online")
        # Shown once for the page and fetched once more for keeping.
        wait_for(lambda: len([r for r in self.service_requests("/api/uploads/rich-text") if r["status"] == 200]) >= 2,
                 timeout=60, interval=0.5, what="the image kept for reading offline")
        self.stop_service()
        self.driver.go(ORIGIN + "/")
        self.wait_text("Upcoming assessments")
        self.driver.go(ORIGIN + GRADE)
        self.wait_text("Cell Structure Quiz")
        self.wait_text(LECTURERS_COMMENT)
        self.assertNotIn("We couldn't load the comments", self.driver.text())
        wait_for(lambda: self.driver.execute(IMAGE_SHOWN, CELL_DIAGRAM), timeout=60, interval=0.5,
                 what="the question's image offline")
        self.assertEqual(self.driver.execute("return document.querySelectorAll('img.asset-missing').length"), 0)
        self.assertEqual(self.driver.execute("return document.documentElement.scrollWidth - innerWidth"), 0)
        self.keep_picture("grade-offline")
        self.driver.execute("document.querySelector(\"[aria-label='Comments on this submission']\")"
                            ".scrollIntoView({block: 'center'})")
        self.keep_picture("grade-offline-comments")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
