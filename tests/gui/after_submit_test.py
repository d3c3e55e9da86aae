"""The exam bar during the submission, the page after it and the identity page, on a 1024 x 600 screen, against
the local service.

    after_submit_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student takes the supervised midterm while the service takes its time over every recording piece, so
that pieces still wait to send when the attempt is submitted. Watchers put into the page record every change
of the exam bar's size and badges during the submission and every text of the page after it, and the test
samples the header's count beside that page until all is sent: the bar keeps its height while its screen badge
turns to "Screen not recording", and nothing in the window says all was sent beside a text that says something
still waits. The student whose
identity is not yet verified sees each step's button of the identity page without scrolling. A picture is kept
at each check.
"""
import re
import sys
import unittest

import pages_test
from exam_setup_steps import SetupSteps
from exam_test import ExamCase
from harness import parse_page_test_options, wait_for
from pages_test import CHUNK_ROUTE
from pages_two_test import CalmPollCase
from small_window_test import SMALLEST, OnTheSmallestScreen

# Long enough that the last pieces of the recordings are still on their way while the page after the
# submission shows them; short enough that all is sent within minutes.
CHUNK_DELAY_MS = 6000

# Records the exam bar's height and badges at every change of its size or of what it shows, while it is in
# the page.
WATCH_THE_BAR = """
const bar = document.querySelector('.exam-bar');
const seen = window.__examBar = {height: bar.getBoundingClientRect().height, changes: []};
const note = () => {
  if (!bar.isConnected) return;
  const badges = [...bar.querySelectorAll('.exam-status li')];
  seen.changes.push({height: bar.getBoundingClientRect().height,
                     badges: badges.map((badge) => badge.textContent),
                     rows: new Set(badges.map((badge) => Math.round(badge.getBoundingClientRect().top))).size});
};
new ResizeObserver(note).observe(bar);
new MutationObserver(note).observe(bar, {subtree: true, childList: true, characterData: true});
"""

# Records the after-submit page's state and texts each time they change.
WATCH_THE_PAGE = """
const seen = window.__afterSubmit = [];
const note = () => {
  const card = document.querySelector('[data-state]');
  if (!card) return;
  const shown = {state: card.dataset.state, page: document.querySelector('.page').innerText};
  const last = seen[seen.length - 1];
  if (!last || last.state !== shown.state || last.page !== shown.page) seen.push(shown);
};
note();
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
"""
# What the window shows at one moment: the header's count beside the after-submit page.
SHOWN = """
const card = document.querySelector('[data-state]');
return card && {state: card.dataset.state, header: document.querySelector('.header-status').innerText,
                page: document.querySelector('.page').innerText};
"""

WAITING = re.compile(r"waiting to send|still|Sending", re.IGNORECASE)


def says_all_sent(shown):
    return "100%" in shown["page"] or shown["state"] == "sent"


def says_something_waits(page):
    return page["state"] != "sent" or bool(WAITING.search(page["page"]))


def disagree(shown):
    """The header says all is sent while the page says something waits, or the other way round."""
    header_waits = "waiting to send" in shown["header"]
    header_all_sent = "All work sent" in shown["header"]
    return (header_waits and says_all_sent(shown)) or (header_all_sent and says_something_waits(shown))


class SubmissionOnASmallScreenTest(OnTheSmallestScreen, ExamCase):

    def test_the_bar_and_the_page_after_it_agree_while_the_recordings_are_sent(self):
        attempt = self.set_up_and_start_the_midterm()["id"]
        self.dismiss_rules()
        self.wait_proctoring_on()
        wait_for(lambda: self.driver.execute("return [innerWidth, innerHeight]") == list(SMALLEST), timeout=60,
                 interval=0.5, what="the exam full screen at 1024x600")
        self.check_the_recording_status_beside_the_badges("after-submit-recording-status")
        self.add_service_fault({"method": "POST", "path": CHUNK_ROUTE, "delay_ms": CHUNK_DELAY_MS})
        self.keep_picture("after-submit-exam-bar")

        self.submit_from_the_dialog(in_the_dialog=lambda: self.driver.execute(WATCH_THE_BAR))
        self.driver.execute(WATCH_THE_PAGE)
        self.check_the_bar_kept_its_height()

        self.keep_picture("after-submit-sending")
        self.assertGreater(self.pieces_waiting(attempt), 0, "every piece was sent before the page showed")
        beside_the_header = self.sample_until_all_sent(attempt)
        self.keep_checked("after-submit-all-sent")
        self.check_the_page_never_contradicted_itself(beside_the_header)

    def sample_until_all_sent(self, attempt):
        """What the window showed, every half second until the core has sent everything of the attempt and
        the window says so."""
        shown = []

        def all_sent():
            now = self.driver.execute(SHOWN)
            if now:
                shown.append(now)
            return (now and now["state"] == "sent" and "All work sent" in now["header"] and self.pieces_waiting(attempt) == 0
                    and self.command("get_sync_status")["pending_count"] == 0)
        wait_for(all_sent, timeout=600, interval=0.5, what=f"everything of the attempt sent (the window showed {shown[-3:]})")
        return shown

    def pieces_waiting(self, attempt):
        status = self.command("get_chunk_upload_status", {"attemptId": attempt})
        return status["video_pending"] + status["audio_pending"]

    def check_the_bar_kept_its_height(self):
        seen = self.driver.execute("return window.__examBar")
        changes = seen["changes"]
        turned = [c for c in changes if "Screen not recording" in c["badges"]]
        self.assertTrue(turned, f"the screen badge never turned while the bar was shown: {changes}")
        for change in changes:
            self.assertLessEqual(change["height"], seen["height"], f"the bar grew from {seen['height']} px: {change}")
            self.assertEqual(change["rows"], 1, f"the badges wrapped: {change}")

    def check_the_page_never_contradicted_itself(self, beside_the_header):
        pages = self.driver.execute("return window.__afterSubmit")
        print(f"the after-submit page showed, in turn: {pages}", file=sys.stderr)
        self.assertTrue(any(says_something_waits(page) for page in pages), f"nothing was ever waiting: {pages}")
        for page in pages:
            if "100%" in page["page"]:
                self.assertFalse(says_something_waits(page), f"all sent beside something waiting: {page}")
        self.assertEqual(pages[-1]["state"], "sent", pages[-1])
        self.assertIn("100%", pages[-1]["page"])
        # The header and the page read the core apart, so one may show a change a moment before the other
        # (which then reads at once); a disagreement still there four samples on (2 s apart) is the fault.
        run = []
        for shown in beside_the_header:
            run = run + [shown] if disagree(shown) else []
            if len(run) >= 4:
                self.fail(f"the header and the page disagreed from {run[0]} to {run[-1]}")
        self.assertFalse(disagree(beside_the_header[-1]), beside_the_header[-1])


class IdentityPageOnASmallScreenTest(OnTheSmallestScreen, CalmPollCase, SetupSteps):

    def check_in_view_without_scrolling(self, label, picture):
        """`label`'s button shows whole in the window, enabled by a live preview, with the page not scrolled."""
        def button():
            return self.driver.execute(
                "const b = [...document.querySelectorAll('button')].find(b => b.textContent === arguments[0]);"
                "if (!b || b.disabled) return null;"
                "const r = b.getBoundingClientRect(), v = document.querySelector('video').getBoundingClientRect();"
                "const scrolled = [...document.querySelectorAll('*')].some(e => e.scrollTop > 0) || scrollY > 0;"
                "return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: innerWidth,"
                " height: innerHeight, scrolled, preview: [v.width, v.height]};", label)
        box = wait_for(button, timeout=60, interval=0.5, what=f"{label!r} enabled by the camera's preview")
        self.keep_checked(picture)
        self.assertFalse(box["scrolled"], box)
        self.assertEqual([box["width"], box["height"]], list(SMALLEST), box)
        inside = box["top"] >= 0 and box["left"] >= 0 and box["bottom"] <= box["height"] and box["right"] <= box["width"]
        self.assertTrue(inside, f"{label!r} is not in view: {box}")
        # The student still sees the card or face to line it up.
        self.assertGreaterEqual(min(box["preview"]), 200, f"the preview is too small: {box}")

    def test_each_step_keeps_its_button_in_view(self):
        self.sign_in("pending@ovaro.test", "ovaro-demo")
        self.wait_path("/kyc-verification")
        self.check_in_view_without_scrolling("Take photo of ID card", "identity-id-card")
        self.click_button("Take photo of ID card")
        self.wait_text("Your selfie")
        self.check_in_view_without_scrolling("Take selfie", "identity-selfie")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
