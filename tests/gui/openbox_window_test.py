"""The window under Openbox, a common desktop's window manager, against the local service.

    openbox_window_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

Openbox frames a window with a title bar and borders, and applies each state it is asked for in turn, a
maximize before a full screen. On a laptop's screen of 1024 x 600 the first window's frame, title bar
included, lies within the screen and the page shows its whole sign-in card. On a screen of 1440 x 900 the
exam's window covers the whole screen at each of ten starts in a row, each as the pages make it (the
start's maximize, then the lockdown once the exam's page is up), and the end of each exam gives the
student's window of 1200 x 760 back. A picture of the screen is kept at each check.
"""
import re
import sys
import unittest

import pages_test
from harness import OPENBOX, parse_page_test_options, private_desktop, wait_for
from pages_two_test import CalmPollCase
from small_window_test import OVERFLOW, SMALLEST
from window_size_test import LARGE_SCREEN, STUDENTS_SIZE, WindowOnScreen

STARTS = 10


class FramedWindow(WindowOnScreen):
    """Mixed into a pages case with `self.x`: the app's window with the frame its window manager drew."""

    def frame(self):
        """(x, y, width, height) of the window's frame, title bar and borders included."""
        x, y, width, height, _ = self.placement()
        extents = self.x.run("xprop", "-id", str(self.app_window()), "_NET_FRAME_EXTENTS").stdout
        found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", extents)
        left, right, top, bottom = map(int, found.groups()) if found else (0, 0, 0, 0)
        return x - left, y - top, width + left + right, height + top + bottom

    def pinned_size(self):
        """The largest size the program allows its window, as it tells the window manager, or None."""
        hints = self.x.run("xprop", "-id", str(self.app_window()), "WM_NORMAL_HINTS").stdout
        found = re.search(r"program specified maximum size: (\d+) by (\d+)", hints)
        return tuple(map(int, found.groups())) if found else None


class FirstWindowUnderOpenboxTest(CalmPollCase, FramedWindow):

    def open_desktop(self):
        return private_desktop(self, screen=SMALLEST, window_manager=OPENBOX)

    def within_screen(self):
        x, y, width, height = self.frame()
        return x >= 0 and y >= 0 and x + width <= SMALLEST[0] and y + height <= SMALLEST[1]

    def test_the_first_windows_frame_fits_a_small_screen(self):
        self.wait_path("/login?callbackUrl=%2F")
        self.wait_text("Sign in")
        self.assertGreater(self.frame()[3], self.placement()[3], "the window manager drew no title bar")
        try:
            wait_for(self.within_screen, timeout=10, what="the window's frame within the screen")
        except AssertionError:
            pass  # said below, with the frame's place and size
        self.keep_screen("first-under-openbox-1024x600")
        x, y, width, height = self.frame()
        self.assertTrue(self.within_screen(), f"the frame of {width}x{height} at {x},{y} passes the screen's edge")
        self.driver.wait_painted()
        card = self.driver.execute("const r = document.querySelector('.auth-card').getBoundingClientRect();"
                                   "return [r.right <= innerWidth, r.bottom <= innerHeight]")
        self.assertEqual(card, [True, True], "the sign-in card is cut")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling on the sign-in")


class ExamWindowUnderOpenboxTest(CalmPollCase, FramedWindow):

    def open_desktop(self):
        return private_desktop(self, screen=LARGE_SCREEN, window_manager=OPENBOX)

    def call(self, cmd):
        reply = self.driver.call(cmd)
        # Every answer also names the sign-in current at its making, which this case does not change.
        self.assertEqual((reply["ok"], reply["value"]), (True, None), cmd)

    def covers_the_screen(self):
        """Whether the locked window covers the whole screen: the size the lockdown fixed it at, once the
        window holds it, and then its frame (a full-screen window has none of its own)."""
        fixed = wait_for(self.pinned_size, timeout=30, what="the exam window's size fixed by the lockdown")
        if fixed != LARGE_SCREEN:
            return False
        wait_for(lambda: self.frame() == (0, 0, *LARGE_SCREEN), timeout=30,
                 what=f"the exam window at its fixed size over the whole screen (its frame is {self.frame()})")
        return True

    def test_the_exam_window_covers_the_screen_at_every_start(self):
        self.wait_path("/login?callbackUrl=%2F")
        self.driver.request("POST", f"/session/{self.driver.session}/window/rect",
                            {"width": STUDENTS_SIZE[0], "height": STUDENTS_SIZE[1]})
        wait_for(lambda: self.size_and_state() == (STUDENTS_SIZE, False), timeout=30,
                 what=f"the student's window at 1200x760 (it is {self.size_and_state()})")
        covered = []
        for start in range(1, STARTS + 1):
            # The start maximizes the window; the exam's page comes up maximized and enters the lockdown.
            self.call("maximize_window")
            wait_for(lambda: self.size_and_state()[1], timeout=30,
                     what=f"the window maximized at start {start} (it is {self.size_and_state()})")
            self.call("enter_exam_lockdown")
            if self.covers_the_screen():
                covered.append(start)
            else:
                print(f"start {start}: the exam window's frame is {self.frame()}, fixed at {self.pinned_size()}",
                      file=sys.stderr)
            self.keep_screen(f"exam-under-openbox-{start}")
            self.call("exit_exam_lockdown")
            wait_for(lambda: self.size_and_state() == (STUDENTS_SIZE, False), timeout=30,
                     what=f"the window given back after start {start} (it is {self.size_and_state()})")
        self.keep_screen("after-exams-under-openbox")
        self.assertEqual(len(covered), STARTS, f"the exam window covered the screen at starts {covered} only")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
