"""A sign-out whose session the keyring will not forget, in the smallest window against the local service.

    signout_keyring_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The keyring's folder is made read-only while the demo student is signed in (tests/gui/small_disk.py), so the
keyring can delete nothing for good. Their sign-out from the account page signs them out all the same: the
window goes to the sign-in page, and a dialog says that the keyring kept their sign-in and will sign them in
again at the next start. The program started again with the keyring writable does just that.
"""
import sys
import unittest

import pages_test
import small_disk
from harness import parse_page_test_options, wait_for
from pages_test import DEMO, ORIGIN, PagesCase
from small_window_test import OVERFLOW, SMALLEST, OnTheSmallestScreen

SIGNED_OUT = "You're signed out"
KEYRING_KEPT = ("You're signed out here, but this computer's keyring couldn't forget your sign-in, so Ovaro Student "
                "will sign you in again the next time it starts. To finish signing out, sign out again then.")


class KeyringKeepsTheSessionTest(OnTheSmallestScreen, PagesCase):

    def open_window(self):
        super().open_window()
        self.resize(*SMALLEST)

    def dialog(self):
        return self.driver.execute("const d = document.querySelector('[role=dialog]');"
                                   "return d ? [d.querySelector('h2').textContent, d.querySelector('p').textContent,"
                                   " document.activeElement?.textContent ?? null] : null")

    def test_the_student_is_signed_out_told_why_the_next_start_signs_them_in(self):
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text("Signed in as")
        keyring = small_disk.ReadOnlyFolder(self, self.home.path("data", "keyrings"))

        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'Sign out').click()")
        wait_for(lambda: (self.dialog() or [None])[0] == SIGNED_OUT, timeout=120, interval=0.5,
                 what="the dialog of a sign-out the keyring kept")
        self.assertEqual(self.dialog(), [SIGNED_OUT, KEYRING_KEPT, "OK"])
        self.assertEqual(self.path(), "/login")
        self.assertEqual(self.driver.execute(OVERFLOW), [0, 0], "sideways scrolling with the dialog open")
        self.keep_picture("signout-keyring-kept")
        self.driver.execute("[...document.querySelectorAll('[role=dialog] button')]"
                            ".find(b => b.textContent === 'OK').click()")
        wait_for(lambda: self.dialog() is None, timeout=30, interval=0.5, what="the dialog to close")
        self.wait_text("Sign in")

        # Ended before the keyring is writable again, so that nothing of this run's keyring is written then.
        self.driver.stop()
        keyring.writable()
        self.open_window()
        wait_for(lambda: self.driver.execute("return location.pathname") == "/", timeout=120, interval=0.5,
                 what=f"the dashboard at the next start (shows {self.path()})")


if __name__ == "__main__":
    small_disk.own_mounts()
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
