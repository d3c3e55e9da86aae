"""A student's day on a small laptop screen, 1024 x 600, against the local service, with the keyboard.

    students_day_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The folded navigation holds the keyboard while it is open; a new message closes its form once sent and
opens the conversation in view; a turned page of a document opens at its top; the page texts use one word
for each thing; a link no program opens is said in a notice that holds its close button; an image whose key
has white space around it shows; and the midterm, set up and started on a screen of 1024 x 600, keeps the window on the
screen, shows its bar, clock and question in view, and is never submitted by Enter pressed twice.
"""
import sys
import unittest
import urllib.parse

import large_images
import pages_test
from exam_steps import MIDTERM, small_png
from exam_test import ExamCase
from harness import parse_page_test_options, private_desktop, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase

SMALLEST = (1024, 600)
READER = "/courses/view/material?id=mat_bio101_week1&code=BIO101"
# The keys of the WebDriver protocol.
TAB, ENTER, ESCAPE, SHIFT = "\ue004", "\ue007", "\ue00c", "\ue008"

# The window's own scroll widths beyond its view: none may scroll sideways.
OVERFLOW = ("const main = document.querySelector('.app-main, .bare-main') ?? document.scrollingElement;"
            "return [document.documentElement.scrollWidth - innerWidth, main.scrollWidth - main.clientWidth];")
# What has the keyboard focus, as "TAG.class:text".
FOCUSED = ("const a = document.activeElement;"
           "return a ? a.tagName + '.' + (a.className || '') + ':' + (a.textContent || '').trim().slice(0, 40) : null")


class KeyboardSteps:
    """Keys pressed as a student presses them, through WebDriver's input actions."""

    def press(self, *keys, shift=False):
        actions = [{"type": "keyDown", "value": SHIFT}] if shift else []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        if shift:
            actions.append({"type": "keyUp", "value": SHIFT})
        self.driver.request("POST", f"/session/{self.driver.session}/actions",
                            {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def focused(self):
        return self.driver.execute(FOCUSED)

    def in_view(self, css):
        """Whether the element `css` selects lies wholly inside the window."""
        return self.driver.execute(
            "const r = document.querySelector(arguments[0])?.getBoundingClientRect();"
            "return !!r && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth", css)


class SmallScreenDayTest(CalmPollCase, KeyboardSteps):

    def setUp(self):
        super().setUp()
        self.sign_in_to_dashboard()
        self.driver.request("POST", f"/session/{self.driver.session}/window/rect",
                            {"width": SMALLEST[0], "height": SMALLEST[1]})
        wait_for(lambda: self.driver.execute("return [innerWidth, innerHeight]") == list(SMALLEST), timeout=30,
                 what="the window at 1024x600")

    def test_the_menu_holds_the_keyboard_until_escape_gives_it_back(self):
        self.driver.go(ORIGIN + "/grades")
        self.wait_text("Cell Structure Quiz")
        self.driver.execute("document.querySelector('.nav-toggle').focus()")
        self.press(ENTER)
        wait_for(lambda: self.driver.execute("return document.querySelector('.app').classList.contains('nav-open')"),
                 what="the menu to open")
        # The focus moves into the menu, on its first link.
        wait_for(lambda: self.focused() == "A.:Dashboard", what=f"the focus on the first link (on {self.focused()})")
        self.keep_picture("day-menu-focus")
        # Round and round, forwards and back: the focus never reaches the dimmed page behind.
        inside = "const a = document.activeElement; return !!a && (a.closest('.app-nav') !== null || a.matches('.nav-toggle'))"
        seen = set()
        for shift in (False, True):
            for _ in range(12):
                self.press(TAB, shift=shift)
                self.assertTrue(self.driver.execute(inside), f"Tab left the menu for {self.focused()}")
                seen.add(self.focused())
        self.assertIn("BUTTON.button small nav-toggle:Menu", seen)
        self.assertIn("A.active:Grades", seen)
        self.assertTrue(self.driver.execute("return document.querySelector('.app-main').inert"), "the page behind is not inert")
        # Escape closes the menu and gives the focus back to its button.
        self.press(ESCAPE)
        wait_for(lambda: not self.driver.execute("return document.querySelector('.app').classList.contains('nav-open')"),
                 what="the menu to close")
        self.assertEqual(self.focused(), "BUTTON.button small nav-toggle:Menu")
        self.assertFalse(self.driver.execute("return document.querySelector('.app-main').inert"))

    def test_a_new_message_closes_its_form_and_opens_the_conversation_in_view(self):
        self.driver.go(ORIGIN + "/inbox?tab=messages")
        self.wait_text("With Dr. Ngozi Adeyemi")
        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'New message').focus()")
        self.press(ENTER)
        # The form opens on its first choice, whom to write to, rather than dropping the focus.
        wait_for(lambda: self.focused() is not None and self.focused().startswith("SELECT"), timeout=30,
                 what=f"the focus on the choice of lecturer (on {self.focused()})")
        options = "return [...(document.querySelector('form select')?.options ?? [])].map(o => o.value)"
        wait_for(lambda: "usr_instructor_cs" in self.driver.execute(options), timeout=60, interval=0.5,
                 what="the lecturers to write to")
        self.driver.execute(
            "const s = document.querySelector('form select');"
            "s.value = 'usr_instructor_cs'; s.dispatchEvent(new Event('change', {bubbles: true}));")
        self.driver.type("input[name=subject]", "Lab times")
        self.driver.fill("form textarea", "When is the lab open this week?")
        self.driver.click("form button[type=submit]")
        wait_for(lambda: "thread=" in self.path(), timeout=60, interval=0.5, what="the new conversation to open")
        self.wait_text("When is the lab open this week?")
        # The form is gone, and the conversation is in view with the focus on it.
        self.assertFalse(self.driver.execute("return document.querySelector('input[name=subject]') !== null"),
                         "the new message's form stayed open")
        wait_for(lambda: self.driver.execute(
            "const r = document.querySelector('.opened-thread')?.getBoundingClientRect();"
            "return !!r && r.top >= 0 && r.top < innerHeight / 2"), timeout=30,
            what="the conversation's top in view")
        self.assertEqual(self.driver.execute("return document.activeElement.className"), "opened-thread")
        self.keep_picture("day-inbox-new-conversation")
        # A reply typed now goes into that conversation, not into a second one.
        self.driver.type(".opened-thread textarea", "Thank you.")
        self.driver.click(".opened-thread form button[type=submit]")
        self.wait_text("Thank you.")
        started = [r for r in self.service_requests("/api/messages/threads") if r["method"] == "POST"]
        self.assertEqual([r["status"] for r in started], [201], "one conversation started")
        thread = self.path().split("thread=")[1]
        replies = [r for r in self.service_requests(f"/api/messages/threads/{thread}/messages") if r["method"] == "POST"]
        self.assertEqual(len(replies), 1, "the reply went to the new conversation")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0])

    def test_a_turned_page_opens_at_its_top(self):
        self.driver.go(ORIGIN + READER)
        drawn = "return document.querySelector('.reader-page-canvas')?.dataset.drawnPage"
        wait_for(lambda: self.driver.execute(drawn) == "1", timeout=120, interval=0.5, what="page 1 drawn")
        # The student reads the page to its bottom, then turns it.
        scrolled = self.driver.execute("const v = document.querySelector('.reader-view');"
                                       "v.scrollTop = v.scrollHeight; return v.scrollTop")
        self.assertGreater(scrolled, 0, "the page fits the box: nothing to read to the bottom of")
        for label, page in (("Next page", "2"), ("Next page", "3"), ("Previous page", "2")):
            self.driver.execute("[...document.querySelectorAll('.reader-toolbar button')]"
                                ".find(b => b.textContent === arguments[0]).click()", label)
            wait_for(lambda: self.driver.execute(drawn) == page, timeout=60, interval=0.5, what=f"page {page} drawn")
            self.driver.wait_painted()
            self.assertEqual(self.driver.execute("return document.querySelector('.reader-view').scrollTop"), 0,
                             f"page {page} opened below its top")
            self.driver.execute("const v = document.querySelector('.reader-view'); v.scrollTop = v.scrollHeight")
        self.keep_picture("day-reader-turned")

    def test_a_file_no_program_opens_says_so(self):
        # Only on a desktop with no web browser: the test never starts one of the machine's programs.
        handler = self.x.run("gio", "mime", "x-scheme-handler/http").stdout
        if "No default applications" not in handler or "\t" in handler:
            self.skipTest(f"this desktop has a web browser: {handler.strip()}")
        self.driver.go(ORIGIN + "/inbox?tab=announcements&announcement=ann_bio101_midterm")
        self.wait_text("bio101-week1.pdf")
        self.driver.click(".attachments a")
        self.wait_text("This computer has no web browser to open the link.")
        self.assertIn("/objects/materials/bio101-week1.pdf", self.driver.execute("return document.querySelector('.toasts').innerText"))
        # The long address wraps inside the notice, whose close button stays within its box and in view.
        box, close = self.driver.execute(
            "const t = document.querySelector('.toast'); const b = t.querySelector('button');"
            "return [t, b].map(e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })")
        self.assertTrue(box[0] <= close[0] and box[1] <= close[1] and close[2] <= box[2] and close[3] <= box[3],
                        f"the close button {close} lies outside its notice {box}")
        self.assertTrue(self.in_view(".toast"), "the notice reaches past the window")
        self.keep_picture("day-link-not-opened")

    def test_an_image_whose_key_has_white_space_around_it_shows(self):
        # The upload area names the file with the space: the key is asked for as the text gives it.
        key = " rich-text/bio101/labelled cell.png"
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        large_images.admin_post(port, "/__admin/objects/" + urllib.parse.quote(key), small_png(), "image/png")
        address = f"{pages_test.OPTIONS.auth_base}/uploads/rich-text?key={urllib.parse.quote(key, safe='')}"
        self.service_admin_post("/__admin/grade-comments", {
            "grade_id": "grd_bio101_quiz1_demo", "body": f"The labelled diagram:\n\n![Labelled cell]({address})"})
        self.driver.go(ORIGIN + "/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101")
        self.wait_text("The labelled diagram:")
        shown = ("const i = [...document.querySelectorAll('img[data-asset-key]')].find(i => i.dataset.assetKey === arguments[0]);"
                 "return i ? (i.classList.contains('asset-missing') ? 'missing' : i.complete && i.naturalWidth > 0) : null")
        wait_for(lambda: self.driver.execute(shown, key) in (True, "missing"), timeout=60, interval=0.5,
                 what=f"the comment's image ({self.driver.execute(shown, key)!r})")
        self.assertIs(self.driver.execute(shown, key), True, "the image was asked for under another key")
        self.driver.execute("[...document.querySelectorAll('img[data-asset-key]')]"
                            ".find(i => i.dataset.assetKey === arguments[0]).scrollIntoView({block: 'center'})", key)
        self.keep_picture("day-spaced-image-key")

    def test_the_pages_name_each_thing_one_way(self):
        # Help names the institution's support address, which the service gives.
        self.check_route("/help", "day-help", ("Still stuck?", "help@ovaro.test"))
        self.assertEqual(self.driver.execute(
            "return [...document.querySelectorAll('.card a')].map(a => a.getAttribute('href'))"
            ".filter(h => h.startsWith('mailto:'))"), ["mailto:help@ovaro.test"])
        # "Proctored", as the exam pages say it, on every page that names it.
        self.wait_for_local_assessments()
        for route, marker in (("/help", "proctored exam"), ("/assessments/view?id=asm_bio101_midterm", "Proctoring")):
            self.driver.go(ORIGIN + route)
            self.wait_text(marker)
            self.assertNotIn("upervis", self.driver.text(), route)


class IdentityCameraTest(CalmPollCase):

    def test_the_identity_page_says_why_it_turns_the_camera_on(self):
        self.sign_in("pending@ovaro.test", "ovaro-demo")
        self.wait_path("/kyc-verification")
        self.wait_text("Photo of your ID card")
        self.driver.request("POST", f"/session/{self.driver.session}/window/rect",
                            {"width": SMALLEST[0], "height": SMALLEST[1]})
        self.wait_text("This page turns your camera on to take the two photos")
        self.keep_picture("day-identity-camera")


class SmallScreenExamTest(ExamCase, KeyboardSteps):
    """The midterm on a laptop whose screen is 1024 x 600: the full-screen exam is the screen's size."""

    def open_desktop(self):
        return private_desktop(self, screen=SMALLEST)

    def window_size(self):
        window = wait_for(lambda: self.x.visible_windows(), timeout=30, what="the app's window")[0]
        return self.x.geometry(window)[:2]

    def test_the_midterm_fits_the_screen_and_enter_twice_keeps_it_open(self):
        # The student has made the window as large as the screen.
        self.driver.request("POST", f"/session/{self.driver.session}/window/rect",
                            {"width": SMALLEST[0], "height": SMALLEST[1]})
        wait_for(lambda: self.window_size() == SMALLEST, timeout=30, what=f"the window at 1024x600 ({self.window_size()})")
        self.set_up_and_start_the_midterm(at_first_sight=self.check_nothing_went_wrong_yet,
                                          when_ready=self.check_the_start_is_in_view)
        self.dismiss_rules()

        # Full screen is the screen's size; the window never grows past the screen.
        wait_for(lambda: self.window_size() == SMALLEST, timeout=30,
                 what=f"the exam window at the screen's size (it is {self.window_size()})")
        self.assertEqual(self.driver.execute("return [innerWidth, innerHeight]"), list(SMALLEST))
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "the exam scrolls sideways")
        self.check_the_bar_stays_on_top()

        # Enter on Submit opens the question; a second Enter keeps the student working.
        self.driver.execute("[...document.querySelectorAll('.exam-bar button')].find(b => b.textContent === 'Submit').focus()")
        self.press(ENTER)
        self.wait_text("Submit your attempt?")
        self.assertEqual(self.focused(), "BUTTON.button:Keep working")
        self.keep_checked("day-exam-submit-dialog")
        self.press(ENTER)
        wait_for(lambda: "Submit your attempt?" not in self.driver.text(), timeout=30, what="the dialog to close")
        self.assertTrue(self.driver.execute("return document.querySelector('.exam-steps') === null"),
                        f"the submission started: {self.driver.text()[:200]!r}")
        attempt = self.stored_attempt(MIDTERM)
        self.assertEqual(attempt.get("status"), "in_progress")
        self.assertEqual(self.requests_to(f"/api/assessment-attempts/{attempt['id']}/submit"), [])
        self.assertTrue(self.path().startswith("/attempt"), self.path())

    def check_nothing_went_wrong_yet(self):
        """Before the student did anything the location check waits for them: nothing says it went wrong. The
        page spells set-up one way, the set-up photo's too."""
        location_badge = ("return [...document.querySelectorAll('.card li')].find(l => l.textContent.startsWith("
                          "'Location and network adapters'))?.querySelector('.badge')?.textContent")
        self.assertEqual(self.driver.execute(location_badge), "To do")
        self.assertNotIn("setup", self.driver.text().lower())

    def check_the_start_is_in_view(self):
        """The last check passed: the start button is in view without scrolling for it."""
        wait_for(lambda: self.driver.execute(
            "const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Start assessment');"
            "const r = b.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight"), timeout=30,
            what="the start button in view")
        self.keep_checked("day-setup-ready")

    def check_the_bar_stays_on_top(self):
        """The exam's bar with the clock and Submit sits at the window's top edge, leaves the question in view
        and lets nothing show above it when the questions scroll."""
        bar = self.driver.execute("const r = document.querySelector('.exam-bar').getBoundingClientRect();"
                                  "return {top: r.top, height: r.height}")
        self.assertEqual(bar["top"], 0, "a gap above the exam's bar")
        self.assertLessEqual(bar["height"], SMALLEST[1] / 5, "the exam's bar takes the window's height")
        self.assertTrue(self.in_view("#question-heading"), "the question is out of view")
        self.keep_checked("day-exam")
        self.driver.execute("document.querySelector('.bare-main').scrollTop = 400")
        self.driver.wait_painted()
        self.assertEqual(self.driver.execute("return document.querySelector('.exam-bar').getBoundingClientRect().top"), 0)
        self.assertTrue(self.driver.execute("return document.elementFromPoint(innerWidth / 2, 1)?.closest('.exam-bar') !== null"),
                        "the questions show above the exam's bar")
        self.keep_picture("day-exam-scrolled")
        self.driver.execute("document.querySelector('.bare-main').scrollTop = 0")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
