"""The course, grade and assessment pages in the real window, against the local service.

    pages_two_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

Every route is read from the seeded service for the demo student; each route's picture is kept in the
artefacts folder and axe-core runs inside the web view on it.
"""
import json
import sys
import unittest
import urllib.parse
import urllib.request

import large_images
import pages_test
from harness import parse_page_test_options, wait_for
from pages_test import DEMO, ORIGIN, PagesCase

# The routes, the picture's name and the texts each shows once it has loaded from the service.
COURSE_ROUTES = [
    ("/courses", "courses", ("Introduction to Biology", "Programming Fundamentals", "Open assessments")),
    ("/courses/view?code=BIO101", "course-assessments", ("Cells, genetics", "Biology Midterm Examination", "Cell Structure Quiz")),
    ("/courses/view?code=BIO101&section=materials", "course-materials", ("Week 1: The Cell", "Midterm study guide")),
    ("/courses/view?code=BIO101&section=submissions", "course-submissions", ("Cell Structure Quiz", "5 / 10", "Marked")),
    ("/courses/view?code=BIO101&section=people", "course-people", ("Ngozi Adeyemi", "Amara", "Lecturer")),
    ("/courses/view?code=BIO101&section=statistics", "course-statistics", ("Your submissions", "Open now", "50%")),
    ("/grades", "grades", ("Cell Structure Quiz", "50% · C", "1 grade")),
    ("/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101", "submission",
     ("Cell Structure Quiz", "Good on the membrane", "Your answer: Cell membrane", "Have another look at the week 1 notes")),
    ("/help", "help", "Answers to the questions students ask most"),
    ("/room", "room", "Video rooms are on their way"),
]


class CalmPollCase(PagesCase):

    def sign_in_to_dashboard(self):
        """Signs the demo student in, to the dashboard's welcome."""
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.wait_text("Welcome, Amara")
        # The window leaves a page only once the page has everything it asked for.
        wait_for(lambda: self.driver.execute("return document.querySelector('.spinner') === null"), timeout=60,
                 interval=0.5, what="the dashboard to finish loading")

    def wait_text(self, text, timeout=120):
        # Asked every half second: scripts run in the web view back to back can hold off the page's own
        # replies and module loads, so a faster poll can keep a page from ever finishing.
        try:
            wait_for(lambda: text in self.driver.text(), timeout=timeout, interval=0.5, what=f"{text!r}")
        except AssertionError as e:
            # What the page says at the end of the wait, not at its start.
            raise AssertionError(f"{e} on {self.path()}; the page says: {self.driver.text()[:600]!r}") from None



class PagesTwoTest(CalmPollCase):

    def admin_post(self, path, body):
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).close()

    def test_the_demo_student_reads_courses_grades_and_assessments(self):
        self.sign_in_to_dashboard()
        for route, name, marker in COURSE_ROUTES:
            self.check_route(route, name, marker)

        # The section tabs are links: the one shown is marked for assistive technology.
        self.driver.go(ORIGIN + "/courses/view?code=BIO101&section=people")
        self.wait_text("Ngozi Adeyemi")
        self.assertEqual(self.driver.execute("return document.querySelector('.tabs [aria-current=page]').textContent"), "People")

        # The student answers the lecturer on the submission; the service keeps the comment.
        images_before = len(self.service_requests("/api/uploads/rich-text"))
        self.driver.go(ORIGIN + "/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101")
        self.wait_text("Have another look at the week 1 notes")
        # Set whole, no keys: how a student types is not what this case tests.
        comment = "Thank you, I will read the nucleus section again."
        self.driver.fill("textarea[name=comment]", comment, typed=0)
        # Once the page has settled (every part read and drawn), the field still holds what the student typed
        # and the button takes it: the page's renders as its reads come in leave the field alone.
        wait_for(lambda: self.driver.execute("return document.querySelector('.spinner') === null"), timeout=60,
                 interval=0.5, what="the submission page to finish loading")
        self.driver.wait_painted()
        self.assertEqual(self.driver.execute("return document.querySelector('textarea[name=comment]').value"), comment,
                         "the typed comment was lost as the page settled")
        self.assertTrue(self.driver.execute("return !document.querySelector('form button[type=submit]').disabled"),
                        "Post comment does not take the typed comment")
        self.driver.click("form button[type=submit]")
        thread = "return document.querySelector(\"[aria-label='Comments on this submission']\")?.textContent ?? ''"
        try:
            wait_for(lambda: self.driver.execute(thread).count("I will read the nucleus section again") == 1,
                     timeout=60, interval=0.5, what="the posted comment in the thread")
        except AssertionError as e:
            card = self.driver.execute(
                "return document.querySelector('form textarea[name=comment]').closest('section')?.innerText")
            posts = [r["status"] for r in self.service_requests("/api/grades/grd_bio101_quiz1_demo/comments")
                     if r["method"] == "POST"]
            raise AssertionError(f"{e}; the service answered the posts {posts}; the comments card says: {card!r}") from None
        posted = [r for r in self.service_requests("/api/grades/grd_bio101_quiz1_demo/comments") if r["method"] == "POST"]
        self.assertEqual([(r["status"], json.loads(r["body"])) for r in posted],
                         [(201, {"body": "Thank you, I will read the nucleus section again."})])
        self.assertTrue(self.service_requests("/api/grades/grd_bio101_quiz1_demo/comments/mark-read"))
        self.keep_picture("submission-commented")

        # The question's diagram comes from the upload area through the core, and its formula is typeset.
        wait_for(lambda: self.driver.execute(
            "const i = document.querySelector(\"img[data-asset-key='rich-text/bio101/cell-diagram.png']\");"
            "return i !== null && i.complete && i.naturalWidth > 0 && i.src.startsWith('ovaro://localhost/.fetched/')"),
            timeout=60, interval=0.5, what="the question's diagram")
        wait_for(lambda: self.driver.execute("return document.querySelectorAll('.question-marks .katex').length") == 1,
                 timeout=60, interval=0.5, what="the question's formula")
        self.assertEqual(self.driver.execute("return document.querySelector('.question-marks .katex annotation').textContent"),
                         "6.4 \\times 10^{9}")
        # At most once for this page load, whatever the page drew again since: the web view may still hold
        # it from an earlier page.
        self.assertLessEqual(len(self.service_requests("/api/uploads/rich-text")), images_before + 1)
        self.driver.execute("document.querySelector('.question-marks').scrollIntoView()")
        self.keep_picture("submission-rich-text")
        # The formula fonts come with the formula: a page without one does not load them.
        math_fonts = "return [...document.fonts].filter(f => f.family.includes('KaTeX')).length"
        self.assertGreater(self.driver.execute(math_fonts), 0)
        self.driver.go(ORIGIN + "/grades")
        self.wait_text("50% · C")
        self.assertEqual(self.driver.execute(math_fonts), 0)

        self.wait_for_local_assessments()
        self.check_route("/assessments", "assessments-upcoming", ("Biology Midterm Examination", "Open"))
        self.check_route("/assessments?when=past", "assessments-past", "Cell Structure Quiz")
        self.check_route("/assessments/view?id=asm_bio101_midterm", "assessment-view",
                         ("Biology Midterm Examination", "Start attempt", "Keep your face visible", "Midterm study guide"))

        # With the service gone, every page read before still shows its data from the cache.
        self.service.stop()
        for route, marker in (("/courses", "Programming Fundamentals"),
                              ("/courses/view?code=BIO101&section=submissions", "5 / 10"),
                              ("/grades", "50% · C")):
            self.driver.go(ORIGIN + route)
            self.wait_text(marker)
        self.keep_picture("grades-service-stopped")
        # A view never read before has nothing to fall back on: once the app counts itself offline, which
        # the failed reads make it do at once, the view says so and offers to try again.
        self.driver.go(ORIGIN + "/courses/view?code=CS102&section=people")
        self.wait_text("Not loaded yet: shown once you're back online.")
        self.wait_text("You're offline and this data hasn't been loaded yet.")
        self.assertTrue(self.driver.execute("return [...document.querySelectorAll('button')].some(b => b.textContent === 'Try again')"))
        self.keep_picture("course-people-service-stopped")

    def test_a_description_with_more_large_images_than_the_page_holds(self):
        # Six images of nearly 16 MiB: the page holds two of them, and the others show their text. (Each
        # image costs the machine seconds of decoding and copying; six show the budget as well as forty.)
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        large_images.describe_with_images(port, "asm_bio101_midterm", pages_test.OPTIONS.auth_base, 6)
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()
        self.driver.go(ORIGIN + "/assessments/view?id=asm_bio101_midterm")
        self.wait_text("Study the 6 figures before the exam.")
        shown = ("return [...document.querySelectorAll('.rich-text img')]"
                 ".filter(i => i.complete && i.naturalWidth > 0 && i.src.startsWith('ovaro://localhost/.fetched/')).length")
        texts = "return [...document.querySelectorAll('.rich-text .image-text')].map(t => t.textContent)"
        wait_for(lambda: self.driver.execute(shown) + len(self.driver.execute(texts)) == 6, timeout=120,
                 interval=0.5, what="every figure shown or put as its text")
        self.assertEqual(self.driver.execute(shown), 2)
        self.assertEqual(self.driver.execute(texts), [f"Figure {n}" for n in range(3, 7)])
        # Once the page had no room, no more were fetched: the two and the one that did not fit, and one
        # asked for while that one came.
        self.assertLessEqual(len(self.service_requests("/api/uploads/rich-text")), 4)
        self.keep_picture("assessment-large-images")
        self.driver.execute("document.querySelector('.rich-text .image-text').scrollIntoView({block: 'center'})")
        self.keep_picture("assessment-large-images-text")

        # The images go with the view: another page, and back, shows them again within the budget, each
        # fetched at most once more (the web view may still hold them).
        before = len(self.service_requests("/api/uploads/rich-text"))
        self.driver.go(ORIGIN + "/grades")
        self.wait_text("50% · C")
        self.driver.go(ORIGIN + "/assessments/view?id=asm_bio101_midterm")
        wait_for(lambda: self.driver.execute(shown) == 2, timeout=120, interval=0.5, what="the two figures again")
        self.assertLessEqual(len(self.service_requests("/api/uploads/rich-text")), before + 2)

    def test_a_description_with_data_images_that_state_a_gigabyte(self):
        # Two PNGs of about 250 KB written into the description as data: addresses, each stating 16000 x
        # 16000 pixels (a gigabyte each, decoded), and a small one: the page reads each size before the web
        # view has the image, shows the small one and puts the text of the two others in their place.
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        large_images.describe_with_data_images(port, "asm_bio101_midterm", [
            large_images.png_decoding_to(16000), large_images.png_decoding_to(16000, 1), large_images.png_decoding_to(64)])
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()
        self.driver.go(ORIGIN + "/assessments/view?id=asm_bio101_midterm")
        self.wait_text("Study the 3 figures before the exam.")
        texts = "return [...document.querySelectorAll('.rich-text .image-text')].map(t => t.textContent)"
        wait_for(lambda: self.driver.execute(texts) == ["Figure 1", "Figure 2"], timeout=120, interval=0.5,
                 what=f"the two huge figures put as their text (the page shows {self.driver.execute(texts)})")
        drawn = ("return [...document.images].filter(i => i.src.startsWith('data:'))"
                 ".map(i => [i.alt, i.complete, i.naturalWidth])")
        wait_for(lambda: self.driver.execute(drawn) == [["Figure 3", True, 64]], timeout=60, interval=0.5,
                 what=f"the small figure drawn and no other data: image (the page has {self.driver.execute(drawn)})")
        self.keep_picture("assessment-data-images")

    def test_two_hundred_grades_stay_readable(self):
        for n in range(200):
            self.admin_post("/__admin/grades", {
                "id": f"grd_bulk_{n:03}", "user_id": "usr_student_demo", "assessment_id": "asm_bio101_quiz1",
                "assessment_title": f"Weekly exercise {n + 1}", "assessment_type": "quiz", "course_id": "crs_bio101",
                "course_code": "BIO101" if n % 2 else "CS102", "course_name": "Introduction to Biology",
                "score": n % 11, "total_marks": 10, "percentage": (n % 11) * 10, "letter_grade": "B",
                "is_graded": n % 7 != 0, "graded_at": "now", "submitted_at": "2026-01-05T10:00:00Z"})
        self.sign_in_to_dashboard()
        self.check_route("/grades", "grades-200", ("201 grades", "Weekly exercise 200"))
        # The first screen of rows comes first, the rest once it is painted.
        wait_for(lambda: self.driver.execute("return document.querySelectorAll('tbody tr').length") == 201,
                 timeout=30, interval=0.5, what="every grade in the table")
        self.assertEqual(self.driver.execute("return document.documentElement.scrollWidth"),
                         self.driver.execute("return innerWidth"), "no sideways scrolling")
        # The filters narrow the table and keep themselves in the address.
        self.driver.go(ORIGIN + "/grades?course=CS102&status=pending")
        self.wait_text("of 201 grades")
        rows = self.driver.execute("return [...document.querySelectorAll('tbody tr')].map(r => r.cells[1].textContent + '|' + r.cells[4].textContent)")
        self.assertTrue(rows)
        self.assertEqual({row for row in rows}, {"CS102|Awaiting marks"})
        self.keep_picture("grades-200-filtered")


class DarkPagesTwoTest(CalmPollCase):
    THEME = "Adwaita:dark"

    def test_the_demo_student_reads_courses_grades_and_assessments(self):
        self.sign_in_to_dashboard()
        self.assertTrue(self.driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches"))
        for route, name, marker in COURSE_ROUTES[:3] + COURSE_ROUTES[6:7]:
            self.check_route(route, f"dark-{name}", marker)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
