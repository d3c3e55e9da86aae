"""Every page in the smallest window, 1024 x 600, against the local service.

    small_window_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

A 1366 x 768 laptop at 125 % shows about 1093 x 614 of desktop: each route must fit 1024 x 600 without
sideways scrolling, the navigation folds behind its menu button, and the PDF reader's box ends inside the
window. The student's first minutes are walked through on the way: sign-in focus, the first greeting,
the dashboard's materials, a closed quiz's result, a conversation started from the inbox, and the page
that could not load offline.
"""
import sys
import unittest

import pages_test
from harness import parse_page_test_options, private_desktop, wait_for
from pages_test import DEMO, ORIGIN
from pages_two_test import CalmPollCase

SMALLEST = (1024, 600)
READER = "/courses/view/material?id=mat_bio101_week1&code=BIO101"

# Every signed-in route with the texts it shows once loaded (the assessment pages come after the core has
# stored the student's assessments).
ROUTES = [
    ("/", "dashboard", ("Welcome, Amara", "BIO101 · Introduction to Biology", "Sending your work")),
    ("/courses", "courses", ("Introduction to Biology", "Programming Fundamentals")),
    ("/courses/view?code=BIO101", "course-assessments", ("Biology Midterm Examination", "Cell Structure Quiz")),
    ("/courses/view?code=BIO101&section=materials", "course-materials", ("Week 1: The Cell", "Midterm study guide")),
    ("/courses/view?code=BIO101&section=submissions", "course-submissions", ("Cell Structure Quiz", "5 / 10")),
    ("/courses/view?code=BIO101&section=people", "course-people", ("Ngozi Adeyemi", "Lecturer")),
    ("/courses/view?code=BIO101&section=statistics", "course-statistics", ("Your submissions", "Open now")),
    ("/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101", "submission",
     ("Cell Structure Quiz", "Good on the membrane")),
    ("/grades", "grades", ("Cell Structure Quiz", "50% · C")),
    ("/inbox", "inbox-announcements", ("Midterm is open", "Mr. Kwame Mensah")),
    ("/inbox?tab=messages", "inbox-messages", ("Question about the quiz grade", "With Dr. Ngozi Adeyemi")),
    ("/inbox?tab=notices", "inbox-notices", "Notices"),
    ("/help", "help", "Answers to the questions students ask most"),
    ("/room", "room", "Video rooms are on their way"),
    ("/settings/account", "settings-account", "Student profile"),
    ("/settings/password", "settings-password", "Change password"),
    ("/settings/about", "settings-about", "Version and updates"),
    ("/settings/ready", "settings-ready", "Computer readiness"),
    ("/404", "not-found", "Page not found"),
]
ASSESSMENT_ROUTES = [
    ("/assessments", "assessments-upcoming", ("Biology Midterm Examination", "Open")),
    ("/assessments?when=past", "assessments-past", "Cell Structure Quiz"),
    ("/assessments/view?id=asm_bio101_midterm", "assessment-view", ("Biology Midterm Examination", "Start attempt")),
    ("/assessments/view?id=asm_bio101_quiz1", "assessment-closed-quiz", ("Your result", "50% · C", "See your grade and feedback")),
    ("/courses/view/assessment?id=asm_bio101_quiz1&code=BIO101", "course-assessment-closed-quiz", ("Your result", "50% · C")),
]

# The widths that scroll sideways, of the page and of the pages' scroll box: none may exceed the view.
OVERFLOW = ("const main = document.querySelector('.app-main') ?? document.scrollingElement;"
            "return [document.documentElement.scrollWidth - innerWidth, main.scrollWidth - main.clientWidth];")

# "shown" when the focus is on a select whose label lies inside the pages' scroll box and is the element
# drawn at its place; else where the label is.
TO_LABEL_SHOWN = (
    "const box = document.activeElement;"
    "if (!box || box.tagName !== 'SELECT') return 'the focus on ' + (box ? box.tagName : 'nothing');"
    "const label = [...document.querySelectorAll('label')].find(l => l.htmlFor === box.id);"
    "const r = label.getBoundingClientRect(), view = document.querySelector('.app-main').getBoundingClientRect();"
    "const drawn = document.elementFromPoint(r.left + 2, r.top + r.height / 2);"
    "return r.top >= view.top && r.bottom <= view.bottom && drawn === label ? 'shown'"
    " : `label at ${r.top}-${r.bottom}, scroll box ${view.top}-${view.bottom}, drawn there: ${drawn && drawn.tagName}`;")
# Each form's text box and send button by the words that name them.
COMPOSER_NAMES = (
    "return [...document.querySelectorAll('form')].filter(f => f.querySelector('textarea')).map(f => {"
    " const box = f.querySelector('textarea');"
    " return [[...f.querySelectorAll('label')].find(l => l.htmlFor === box.id).textContent,"
    " f.querySelector('button[type=submit]').textContent]; })")


class OnTheSmallestScreen:
    """Mixed in before a pages case: the case's desktop is a screen of the smallest size the pages are laid
    out for, so that a full-screen or maximized window is that size too."""

    def open_desktop(self):
        return private_desktop(self, screen=SMALLEST)


class SmallWindowTest(CalmPollCase):

    def focused(self):
        return self.driver.execute("const a = document.activeElement; return a ? a.tagName + ':' + (a.name || '') : null")

    def check_fits(self, route, name, marker):
        self.check_route(route, f"small-{name}", marker)
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], f"sideways scrolling on {route}")

    def reader_box(self):
        return self.driver.execute(
            "const v = document.querySelector('.reader-view'), c = document.querySelector('.reader-page-canvas');"
            "return {bottom: v.getBoundingClientRect().bottom, inner: innerHeight, view: v.clientWidth,"
            " page: c.getBoundingClientRect().width}")

    def check_reader_fits(self, size):
        self.driver.go(ORIGIN + READER)
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.reader-page-canvas')?.dataset.drawnPage") == "1",
            timeout=120, interval=0.5, what="the first page of the document drawn")
        self.driver.wait_painted()
        box = self.reader_box()
        self.assertLessEqual(box["bottom"], box["inner"], f"the document's box ends inside the window at {size}")
        self.assertLessEqual(box["page"], box["view"], f"the page at 100 % fits the box's width at {size}")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], f"sideways scrolling of the reader at {size}")
        self.keep_picture(f"small-reader-{size}")

    def test_every_route_fits_the_smallest_window(self):
        # The window may become as small as 1024 x 600 and no smaller than that is needed; the student's
        # first sight, the sign-in, is seen there too.
        self.resize(*SMALLEST)
        # Sign-in: the e-mail has the focus from the start; a wrong password gives it to the password.
        self.wait_path("/login?callbackUrl=%2F")
        self.wait_text("Sign in")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling on the sign-in")
        wait_for(lambda: self.focused() == "INPUT:email", timeout=30, what=f"the focus on the e-mail (on {self.focused()})")
        self.sign_in(DEMO[0], "not-the-password")
        self.wait_text("Invalid credentials")
        wait_for(lambda: self.focused() == "INPUT:password", timeout=30,
                 what=f"the focus back on the password (on {self.focused()})")
        self.keep_picture("small-login-invalid")
        # The field emptied as the pages see it: React hears the input event.
        self.driver.execute("const p = document.querySelector('input[name=password]');"
                            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(p, '');"
                            "p.dispatchEvent(new Event('input', {bubbles: true}));")
        self.driver.type("input[name=password]", DEMO[1])
        self.driver.click("button[type=submit]")
        self.wait_path("/")

        for route, name, marker in ROUTES:
            self.check_fits(route, name, marker)

        # Recent materials open their material under their course.
        self.driver.go(ORIGIN + "/")
        self.wait_text("BIO101 · Introduction to Biology")
        links = self.driver.execute(
            "return [...document.querySelectorAll(\"[aria-label='Recent materials'] a\")].map(a => a.getAttribute('href'))")
        self.assertIn("/courses/view/material?id=mat_bio101_week1&code=BIO101", links)

        # A submission opened from its course keeps the course's way back, as the navigation does.
        self.driver.go(ORIGIN + "/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101")
        self.wait_text("Good on the membrane")
        trail = self.driver.execute("return document.querySelector('.page-header').innerText")
        self.assertTrue(trail.startswith("Courses / BIO101 / Submissions"), trail)
        self.assertEqual(self.driver.execute("return document.querySelector('.app-nav a.active').textContent"), "Courses")

        # The settings tabs look as the course and inbox tabs do.
        self.driver.go(ORIGIN + "/settings/password")
        self.wait_text("Change password")
        self.assertEqual(self.driver.execute("return document.querySelector(\"nav[aria-label='Settings'].tabs [aria-current=page]\").textContent"),
                         "Password")
        self.assertEqual(self.driver.execute("return document.querySelector('.app-nav a.active').textContent"), "Settings")

        # The navigation is folded away; the menu button opens it over the page and a choice closes it.
        nav_shown = "return getComputedStyle(document.querySelector('.app-nav')).display !== 'none'"
        self.assertFalse(self.driver.execute(nav_shown))
        self.driver.click(".nav-toggle")
        wait_for(lambda: self.driver.execute(nav_shown), what="the navigation to open")
        self.assertEqual(self.driver.execute("return document.querySelector('.nav-toggle').getAttribute('aria-expanded')"), "true")
        self.keep_picture("small-menu-open")
        self.driver.click(".app-nav a[href='/grades']")
        self.wait_path("/grades")
        wait_for(lambda: not self.driver.execute(nav_shown), what="the navigation to fold again")

        # The reader's box ends inside the window, and its page fits the box at 100 %.
        self.check_reader_fits("1024x600")

        # The assessment pages, with a closed quiz's result and the way to its grade.
        self.wait_for_local_assessments()
        for route, name, marker in ASSESSMENT_ROUTES:
            self.check_fits(route, name, marker)
        self.assertEqual(self.driver.execute(
            "return [...document.querySelectorAll('a')].find(a => a.textContent === 'See your grade and feedback').getAttribute('href')"),
            "/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101")

        # At the larger sizes the student reported, the reader still ends inside the window.
        for width, height in ((1200, 700), (1440, 900)):
            self.resize(width, height)
            self.check_reader_fits(f"{width}x{height}")
            # Wide enough for the navigation: it stays in place and the menu button is not offered.
            self.assertTrue(self.driver.execute(nav_shown))
            self.assertEqual(self.driver.execute("return getComputedStyle(document.querySelector('.nav-toggle')).display"), "none")

    def test_a_conversation_starts_from_the_inbox(self):
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.resize(*SMALLEST)
        # Begun beside an open conversation, which the inbox has scrolled into view below the list.
        self.driver.go(ORIGIN + "/inbox?tab=messages&thread=thr_demo_bio")
        self.wait_text("DNA is mostly found in the nucleus")
        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'New message').click()")
        # The focus on whom to write to, with its label in view above it, not scrolled away under the header.
        wait_for(lambda: self.driver.execute(TO_LABEL_SHOWN) == "shown", timeout=60, interval=0.5,
                 what=f"the To box focused with its label in view ({self.driver.execute(TO_LABEL_SHOWN)})")
        # A screen reader tells the two forms' text boxes and buttons apart.
        self.assertEqual(self.driver.execute(COMPOSER_NAMES), [["Your message", "Send message"], ["Your reply", "Send reply"]])
        self.keep_picture("small-inbox-both-boxes")
        # The form asks whom to write to, among the student's lecturers.
        options = "return [...(document.querySelector('form select')?.options ?? [])].map(o => o.textContent)"
        wait_for(lambda: "Mr. Kwame Mensah" in self.driver.execute(options), timeout=60, interval=0.5,
                 what=f"the lecturers to write to (the choice offers {self.driver.execute(options)})")
        self.assertEqual(self.driver.execute(options)[0], "Choose a lecturer")
        self.driver.execute(
            "const s = document.querySelector('form select');"
            "s.value = 'usr_instructor_cs'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.wait_text("New message to Mr. Kwame Mensah")
        self.driver.type("input[name=subject]", "Lab times")
        self.driver.fill("form textarea", "When is the lab open this week?")
        self.keep_picture("small-inbox-new-message")
        self.driver.click("form button[type=submit]")
        wait_for(lambda: "thread=" in self.path() and "thr_demo_bio" not in self.path(), timeout=60, interval=0.5,
                 what="the new conversation to open")
        self.wait_text("With Mr. Kwame Mensah")
        self.wait_text("When is the lab open this week?")
        sent = [r for r in self.service_requests("/api/messages/threads") if r["method"] == "POST"]
        self.assertEqual([r["status"] for r in sent], [201])
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0])
        self.keep_picture("small-inbox-conversation")

    def test_a_student_new_to_this_computer_is_not_welcomed_back(self):
        # Nothing on this computer tells who signed in on it before: the next student, new here, reads the
        # same welcome as the first, and so does the first one back, in the same window or after the app
        # was opened again.
        import signout_test  # here, not at the top: that module takes this one's sizes as it loads
        account, password, user_id, name = signout_test.LateReplyAfterSignOutTest.NEXT
        signout_test.LateReplyAfterSignOutTest.verify_identity_at_the_service(self, user_id, name)
        greeting = "return document.querySelector('h1')?.textContent"
        self.sign_in(*DEMO)
        self.wait_path("/")
        wait_for(lambda: self.driver.execute(greeting) == "Welcome, Amara", timeout=60, interval=0.5,
                 what=f"the first greeting (the page says {self.driver.execute(greeting)!r})")
        for (email, secret), expected, reopen in (((account, password), f"Welcome, {name.split()[0]}", False),
                                                  (DEMO, "Welcome, Amara", True)):
            self.driver.go(ORIGIN + "/settings/account")
            self.wait_text("Signed in as")
            self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'Sign out').click()")
            self.wait_path("/login")
            if reopen:
                self.driver.stop()
                self.open_window()
            self.sign_in(email, secret)
            self.wait_path("/")
            wait_for(lambda: (self.driver.execute(greeting) or "").startswith("Welcome"), timeout=60, interval=0.5,
                     what="the dashboard's greeting")
            self.assertEqual(self.driver.execute(greeting), expected,
                             "the app opened again" if reopen else "a student new to this computer")
            if not reopen:
                wait_for(lambda: self.driver.execute("return document.querySelector('.spinner') === null"),
                         timeout=60, interval=0.5, what="the dashboard to finish loading")
                self.keep_picture("first-time-student")
                self.resize(*SMALLEST)
                self.keep_picture("small-first-time-student")

    def test_a_page_never_read_says_once_that_it_is_offline(self):
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.resize(*SMALLEST)
        self.wait_text("Recent grades")
        self.service.stop()
        # The header turns to offline once the core has noticed; then a course never opened has nothing to show.
        wait_for(lambda: "Offline" in self.driver.execute("return document.querySelector('.header-status').innerText"),
                 timeout=180, interval=1, what="the header to say the program is offline")
        self.driver.go(ORIGIN + "/courses/view?code=CS102&section=people")
        self.wait_text("You're offline")
        wait_for(lambda: self.driver.execute("return document.querySelector('.spinner') === null"), timeout=60,
                 interval=0.5, what="every part of the page to settle")
        texts = self.driver.execute(
            "return [[...document.querySelectorAll('h3')].filter(h => h.textContent === \"You're offline\").length,"
            " [...document.querySelectorAll('button')].filter(b => b.textContent === 'Try again').length]")
        self.assertEqual(texts, [1, 1], "one offline notice with one Try again")
        self.keep_picture("small-offline-course")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
