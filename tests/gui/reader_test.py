"""The material reader in the real window, against the local service.

    reader_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student opens a course material from the course's list, pages through the PDF to its end, and
the page and the service both hold the completed reading record.
"""
import json
import sys
import unittest
import urllib.parse
import urllib.request

import pages_test
from harness import parse_page_test_options, patience, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase
from small_window_test import SMALLEST

MATERIAL = "mat_bio101_week1"
READER = f"/courses/view/material?id={MATERIAL}&code=BIO101"
PAGES = 12
END_KEY = "\ue010"
LEFT_KEY = "\ue012"


class ReaderTest(CalmPollCase):

    def sent(self, what, method):
        """The bodies the service accepted for this material, oldest first."""
        requests = self.service_requests(f"/api/courses/BIO101/materials/{MATERIAL}/{what}")
        return [json.loads(r["body"]) for r in requests if r["method"] == method and 200 <= r["status"] < 300]

    def sent_records(self):
        return self.sent("progress", "PUT")

    def sent_events(self):
        return self.sent("activity", "POST")

    def wait_page(self, page):
        heading = f"Week 1: The Cell - page {page} of {PAGES}"
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.reader-page-canvas')?.dataset.drawnPage") == str(page)
            and heading in self.driver.text(), timeout=60, interval=0.5,
            what=f"page {page} drawn; the page says {self.driver.text()[-300:]!r}")

    def badge(self):
        return self.driver.execute("return document.querySelector('.page-header .badge')?.textContent")

    def watch_loads(self):
        """Notes, from here on in this document, every address the page fetches, reads (with the status
        of the answer) and starts as a worker: the custom scheme's loads are not in the resource timing."""
        self.driver.execute(
            "window.__loads = [];"
            "const where = (url) => new URL(String(url instanceof Request ? url.url : url), location.href).href;"
            "const fetchOf = window.fetch;"
            "window.fetch = (input, init) => { __loads.push(where(input));"
            "  return fetchOf(input, init); };"
            "const WorkerOf = window.Worker;"
            "window.Worker = class extends WorkerOf { constructor(url, options) {"
            "  __loads.push('worker ' + where(url)); super(url, options); } };"
            "const openOf = XMLHttpRequest.prototype.open;"
            "XMLHttpRequest.prototype.open = function (method, url, ...rest) {"
            "  this.addEventListener('loadend', () => __loads.push('read ' + this.status + ' ' + where(url)));"
            "  return openOf.call(this, method, url, ...rest); };")

    def loads(self):
        return self.driver.execute("return window.__loads")

    def test_a_course_assessment_leads_to_its_material(self):
        self.sign_in_to_dashboard()
        self.driver.go(ORIGIN + "/courses/view?code=BIO101")
        self.wait_text("Biology Midterm Examination")
        self.driver.click("a[href*='/courses/view/assessment?id=asm_bio101_midterm']")
        self.wait_path("/courses/view/assessment?id=asm_bio101_midterm&code=BIO101")
        self.check_route("/courses/view/assessment?id=asm_bio101_midterm&code=BIO101", "course-assessment",
                         ("Biology Midterm Examination", "Keep your face visible", "Midterm study guide"))
        self.assertEqual(self.driver.execute("return [...document.querySelectorAll('.page-header a')].map(a => a.textContent)"),
                         ["Courses", "BIO101", "Assessments"])
        self.driver.click("a[href*='/courses/view/material?id=mat_bio101_midterm_guide']")
        self.wait_path("/courses/view/material?id=mat_bio101_midterm_guide&code=BIO101")
        wait_for(lambda: self.driver.execute("return document.querySelector('.reader-page-canvas')?.dataset.drawnPage") == "1",
                 timeout=60, interval=0.5, what="the study guide's first page")

    def test_the_materials_stay_in_place_while_the_course_is_read(self):
        # The course's details come in after its list: the list does not move under the student's pointer
        # when they fill in, so that a click meant for a material lands on it.
        self.sign_in_to_dashboard()
        self.add_service_fault({"method": "GET", "path": "/api/courses/enrolled/BIO101",
                                "delay_ms": int(patience(10) * 1000), "times": 1})
        self.driver.go(ORIGIN + "/courses/view?code=BIO101&section=materials")
        self.wait_text("Week 1: The Cell")
        link_top = f"return document.querySelector(\"a[href*='{MATERIAL}']\").getBoundingClientRect().top"
        before = self.driver.execute(link_top)
        self.assertIn("Loading this course", self.driver.text(),
                      "the course's details came before its list: nothing here shows whether the list moves")
        self.keep_picture("course-details-pending")
        self.wait_text("Cells, genetics and the diversity of life")
        self.assertEqual(self.driver.execute(link_top), before, "the material's link moved as the course came in")

    def test_a_download_that_fails_online_is_said_as_what_it_is(self):
        # Online all along, in the smallest window: a download that breaks off, or that the service refuses,
        # is said as that, never as being offline.
        self.resize(*SMALLEST)
        self.sign_in_to_dashboard()
        notice = "return document.querySelector('.notice')?.textContent ?? ''"
        network = ("return [...document.querySelectorAll('.badge')].map(b => b.textContent)"
                   ".filter(t => ['Online', 'Offline', 'Unstable connection'].includes(t))")
        cases = [("dropped", {"drop": True}, "the connection broke off before it arrived"),
                 ("refused", {"status": 500, "body": "{}"}, "could not give this document (error 500)")]
        for name, fault, said in cases:
            with self.subTest(name):
                self.add_service_fault({"method": "GET", "path": "/objects/materials/bio101-week1.pdf", **fault})
                # Cleared whatever the case's outcome, so that a failed case leaves no fault to the next.
                try:
                    self.driver.go(ORIGIN + READER)
                    wait_for(lambda: said in self.driver.execute(notice), timeout=60, interval=0.5,
                             what=f"the reader to say {said!r} (it says {self.driver.execute(notice)!r})")
                    self.assertNotIn("offline", self.driver.execute(notice).lower())
                    self.assertEqual(self.driver.execute(network), ["Online"])
                    self.assertEqual(self.driver.execute("return [innerWidth, innerHeight]"), [1024, 600])
                    self.keep_picture(f"reader-download-{name}")
                finally:
                    self.clear_service_faults()
        # With the service answering again, "Try again" opens the document.
        self.driver.execute("[...document.querySelectorAll('.notice button')].find(b => b.textContent === 'Try again').click()")
        self.wait_page(1)

    def test_the_student_reads_a_pdf_to_its_end_and_it_counts_as_completed(self):
        self.sign_in_to_dashboard()
        # Nothing of the PDF renderer is loaded by a page that shows no document.
        self.assertFalse(self.driver.execute("return 'pdfjsLib' in globalThis"))

        self.driver.go(ORIGIN + "/courses/view?code=BIO101&section=materials")
        self.wait_text("Week 1: The Cell")
        self.assertFalse(self.driver.execute("return 'pdfjsLib' in globalThis"))
        self.watch_loads()
        self.driver.click(f"a[href*='{MATERIAL}']")
        self.wait_path(READER)
        self.wait_page(1)
        self.wait_text("Cells are the basic unit of life")
        self.assertEqual(self.badge(), "8% read")

        # The worker and the standard font come from the pages' own files; the rest from the local service.
        loads = self.loads()
        workers = [load for load in loads if load.startswith("worker ")]
        self.assertEqual(len(workers), 1, loads)
        self.assertRegex(workers[0], r"^worker ovaro://localhost/assets/pdf\.worker[^/]*\.js$")
        self.assertTrue(any(load.startswith(f"read 200 {ORIGIN}/pdfjs/standard_fonts/") for load in loads), loads)
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        foreign = [load for load in loads
                   if not load.split(" ")[-1].startswith((ORIGIN, f"http://127.0.0.1:{port}/"))]
        self.assertEqual(foreign, [])

        # Zoom from the toolbar draws the page larger.
        narrow = self.driver.execute("return document.querySelector('.reader-page-canvas').getBoundingClientRect().width")
        self.driver.click("button[aria-label='Zoom in']")
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.reader-page-canvas').getBoundingClientRect().width") > narrow * 1.2,
            timeout=30, interval=0.5, what="the page drawn at 125 %")
        self.assertIn("125%", self.driver.text())

        # Pages turn from the toolbar and from the keyboard.
        for page in range(2, 6):
            self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'Next page').click()")
            self.wait_page(page)
        self.assertNotEqual(self.badge(), "Completed")
        self.driver.type(".reader-view", END_KEY)
        self.wait_page(PAGES)
        wait_for(lambda: self.badge() == "Completed", timeout=30, interval=0.5, what="the material marked completed")
        self.wait_text("Completed on")
        self.keep_picture("material-completed")

        # The service accepted the completed record and the events that led to it.
        wait_for(lambda: (self.sent_records() or [{}])[-1].get("completedAt"), timeout=30, interval=0.5,
                 what="the completed record sent")
        sent = self.sent_records()[-1]
        self.assertEqual((sent["progressPercent"], sent["lastPosition"], sent["openCount"]), (100, {"ratio": 1}, 1))
        events = self.sent_events()
        types = [event["type"] for event in events]
        self.assertEqual(types[0], "opened")
        self.assertIn({"scale": 1.25}, [event.get("detail") for event in events if event["type"] == "zoom"])
        self.assertEqual([event["detail"]["page"] for event in events if event["type"] == "page"], [1, 2, 3, 4, 5, PAGES])
        self.assertEqual(types.count("completed"), 1)

        # Leaving closes the open period; coming back opens where the student stopped, still completed.
        self.driver.click(".page-header a[href$='section=materials']")
        self.wait_text("Midterm study guide")
        # The course's list shows how far each material was read.
        statuses = ("return [...document.querySelectorAll('[aria-label^=\"Materials of\"] li')]"
                    ".map(li => li.querySelector('.item-title').textContent + ': ' + (li.querySelector('.badge') || {}).textContent)")
        wait_for(lambda: self.driver.execute(statuses) == ["Week 1: The Cell: Completed", "Midterm study guide: Not started"],
                 timeout=30, interval=0.5, what=f"the reading state in the course's list (shows {self.driver.execute(statuses)})")
        self.keep_picture("course-materials-progress")
        wait_for(lambda: "closed" in [event["type"] for event in self.sent_events()], timeout=30, interval=0.5,
                 what="the open period closed")
        self.driver.go(ORIGIN + READER)
        self.wait_page(PAGES)
        self.assertEqual(self.badge(), "Completed")
        wait_for(lambda: self.sent_records()[-1]["openCount"] == 2, timeout=30, interval=0.5, what="the second opening sent")
        self.driver.type(".reader-view", LEFT_KEY)
        self.wait_page(PAGES - 1)
        # Going back keeps the furthest point read.
        wait_for(lambda: self.sent_records()[-1]["lastPosition"]["ratio"] < 1, timeout=30, interval=0.5,
                 what="the new position sent")
        last = self.sent_records()[-1]
        self.assertEqual(last["progressPercent"], 100)
        self.assertEqual(last["completedAt"], sent["completedAt"])
        self.assertGreaterEqual(last["totalOpenSeconds"], 0)

        # The window closes mid-read (it hides; the page stays): the open period ends there and then, kept
        # on this computer and sent, instead of waiting for a page change that may never come.
        closings = [event["type"] for event in self.sent_events()].count("closed")
        window = wait_for(self.x.visible_windows, what="the app's window")[0]
        self.x.press(window, "ctrl+q")
        wait_for(lambda: not self.x.visible_windows(), what="the window to hide")
        wait_for(lambda: [event["type"] for event in self.sent_events()].count("closed") == closings + 1,
                 timeout=30, interval=0.5, what="the open period closed when the window hid")
        self.assertEqual(self.path(), READER)
        kept = json.loads(self.driver.call("get_cached_data", {"cacheKey": f"course_material_progress:{MATERIAL}"})["value"])
        wait_for(lambda: self.sent_records()[-1]["updatedAt"] == kept["updatedAt"], timeout=30, interval=0.5,
                 what="the kept record sent")
        self.assertGreaterEqual(kept["totalOpenSeconds"], last["totalOpenSeconds"])
        self.assertEqual((kept["openCount"], kept["progressPercent"]), (2, 100))


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
