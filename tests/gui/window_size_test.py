"""The window's size and state as the screen and the student leave them, against the local service.

    window_size_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The first window on a small laptop's screen of 1024 x 600 opens within the screen, with the whole sign-in card
in view, where the window manager leaves a larger window cut by the screen's edge. On a screen of 1440 x 900 a
student whose window is 1200 x 760 takes the midterm, which makes it full screen; once submitted the window is
1200 x 760 again and not maximized, and stays so. The test window manager places and sizes windows only as
asked, so a window comes back only when the app asks for its size. A picture of the screen is kept at each
check.
"""
import os
import re
import sys
import time
import unittest

import pages_test
from exam_test import ExamCase
from harness import parse_page_test_options, patience, private_desktop, time_factor, wait_for
from pages_two_test import CalmPollCase
from small_window_test import SMALLEST, OnTheSmallestScreen

LARGE_SCREEN = (1440, 900)
STUDENTS_SIZE = (1200, 760)

# Notes when the page after the submission first shows: the window's own clock at its first change there.
STAMP_THE_PAGE_AFTER_SUBMIT = """
window.__shownAt = null;
const note = () => {
  if (window.__shownAt === null && location.pathname.startsWith('/assessments/result')) window.__shownAt = performance.now();
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true});
"""


class WindowOnScreen:
    """Mixed into a pages case with `self.x`: the app's window as the X server and the window manager see it."""

    def app_window(self):
        return wait_for(lambda: self.x.visible_windows(), timeout=30, what="the app's window")[0]

    def placement(self):
        """(x, y, width, height, maximized) of the app's window."""
        window = self.app_window()
        info = self.x.run("xwininfo", "-id", str(window)).stdout
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        states = self.x.run("xprop", "-id", str(window), "_NET_WM_STATE").stdout
        maximized = bool(re.search(r"_NET_WM_STATE_MAXIMIZED_(VERT|HORZ)", states))
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                int(fields["Height"]), maximized)

    def size_and_state(self):
        _, _, width, height, maximized = self.placement()
        return (width, height), maximized

    def keep_screen(self, name):
        os.makedirs(pages_test.OPTIONS.artefacts, exist_ok=True)
        self.x.screenshot(os.path.join(pages_test.OPTIONS.artefacts, f"window-{name}.png"))


class FirstWindowTest(OnTheSmallestScreen, CalmPollCase, WindowOnScreen):

    def test_the_first_window_fits_a_small_screen(self):
        self.wait_path("/login?callbackUrl=%2F")
        self.wait_text("Sign in")
        x, y, width, height, _ = self.placement()
        self.keep_screen("first-on-1024x600")
        within = x >= 0 and y >= 0 and x + width <= SMALLEST[0] and y + height <= SMALLEST[1]
        self.assertTrue(within, f"the window of {width}x{height} at {x},{y} passes the screen's edge")
        # Never smaller than the pages are laid out for.
        self.assertEqual((width, height), SMALLEST)
        card = self.driver.execute("const r = document.querySelector('.auth-card').getBoundingClientRect();"
                                   "return [r.right <= innerWidth, r.bottom <= innerHeight]")
        self.assertEqual(card, [True, True], "the sign-in card is cut")


class ExamWindowTest(ExamCase, WindowOnScreen):

    def open_desktop(self):
        return private_desktop(self, screen=LARGE_SCREEN)

    def test_the_window_is_given_back_after_the_exam(self):
        self.driver.request("POST", f"/session/{self.driver.session}/window/rect",
                            {"width": STUDENTS_SIZE[0], "height": STUDENTS_SIZE[1]})
        wait_for(lambda: self.size_and_state() == (STUDENTS_SIZE, False), timeout=30,
                 what=f"the student's window at 1200x760 (it is {self.size_and_state()})")
        self.set_up_and_start_the_midterm()
        self.dismiss_rules()
        wait_for(lambda: self.size_and_state()[0] == LARGE_SCREEN, timeout=30,
                 what=f"the exam window at the screen's size (it is {self.size_and_state()})")
        self.keep_screen("exam-on-1440x900")

        self.submit_from_the_dialog(in_the_dialog=lambda: self.driver.execute(STAMP_THE_PAGE_AFTER_SUBMIT))
        # Counted from the moment the page came, not from the moment the half-second poll above saw it.
        submitted = time.monotonic() - self.driver.execute("return (performance.now() - window.__shownAt) / 1000")
        wait_for(lambda: self.size_and_state() == (STUDENTS_SIZE, False),
                 timeout=max(0.0, submitted + patience(1) - time.monotonic()) / time_factor(), interval=0.1,
                 what=f"the window given back 1 s after the submission (it is {self.size_and_state()})")
        self.keep_screen("after-exam-1s")
        # What a window manager or a late request could still change shows only later: the state is looked
        # at again while the after-submit page goes on.
        for mark in (5, 15):
            time.sleep(max(0.0, submitted + mark - time.monotonic()))
            self.assertEqual(self.size_and_state(), (STUDENTS_SIZE, False), f"the window {mark} s after the submission")
            self.keep_screen(f"after-exam-{mark}s")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
