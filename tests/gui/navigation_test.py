"""Navigation in the real window, over and over: every route opens, whatever the window was showing.

    navigation_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR
                       [--rounds N]

The window goes from route to route through WebKitWebDriver, which answers a navigation once the new page has
loaded (the request gives up after 60 s); each route then shows its content with no spinner left. The default
run makes a few dozen navigations per test; the longer loop (--rounds 600), run beside a loaded machine
(stress-ng --cpu <cores>), is the check for a rare stall.

The student in enrolment leaves the camera page while its preview plays, each time after the checks the pages
test makes (preview playing, painted, axe-core). Without a GPU the web process draws each frame on its main
thread while the player's video thread waits for that draw; a preview paused, or its track ended while the
player still read it, then hung the process for good, and the window stayed on its last page ("Opening…").
"""
import argparse
import sys
import unittest

import pages_test
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase

# Navigations per test in the default run.
ROUNDS = 30

# The routes the demo student's loop goes through: (address opened, address shown, a text it shows once it
# has loaded). A first message from its address, and pages with and without service reads.
VERIFIED_ROUTES = [
    ("/kyc-verification", "/kyc-verification", "Your identity is verified"),
    ("/settings/about", "/settings/about", "Version and updates"),
    ("/inbox?to=usr_instructor_cs&text=May%20I%20come%20on%20Friday%3F",
     "/inbox?to=usr_instructor_cs&text=May%20I%20come%20on%20Friday%3F", "New message to Mr. Kwame Mensah"),
    ("/", "/", "Here is what needs your attention."),
    ("/settings/account", "/settings/account", "Student profile"),
    ("/grades", "/grades", "Cell Structure Quiz"),
]

# A student not yet verified: the enrolment page plays the camera's preview when the window leaves it, and
# a signed-in page sends the window straight back to enrolment.
ENROLMENT_ROUTES = [
    ("/kyc-verification", "/kyc-verification", "Photo of your ID card"),
    ("/settings/about", "/kyc-verification?callbackUrl=%2Fsettings%2Fabout", "Photo of your ID card"),
]


class NavigationLoopTest(CalmPollCase):

    def shown(self):
        """(address, text, spinner shown) of the page in the window; None while the window swaps documents.

        WebDriver may answer a navigation before the new document has replaced the old one (when the old
        one was still finishing its own load); a script then sent lands in the outgoing document and fails
        with "no such frame" as that document unloads."""
        try:
            return tuple(self.driver.execute(
                "return [location.pathname + location.search, document.body ? document.body.innerText : '',"
                " document.querySelector('.spinner') !== null]"))
        except AssertionError as error:
            if '"no such frame"' in str(error):
                return None
            raise

    def open_route(self, route, lands, marker, round_):
        try:
            self.driver.go(ORIGIN + route)
        except OSError as error:
            raise AssertionError(f"round {round_}: the navigation to {route} did not finish ({error})") from None

        def loaded():
            shown = self.shown()
            return shown is not None and shown[0] == lands and marker in shown[1] and not shown[2]
        try:
            wait_for(loaded, timeout=120, interval=0.5,
                     what=f"round {round_}: {route} to show {lands} with {marker!r} and nothing left loading")
        except AssertionError as error:
            raise AssertionError(f"{error}; the window shows {self.shown()!r:.400}") from None

    def loop(self, routes, then=None):
        for round_ in range(ROUNDS):
            self.open_route(*routes[round_ % len(routes)], round_)
            if then:
                then(round_)

    def camera_checked(self, round_):
        """The enrolment page as a window test checks it: its camera preview playing, painted, and read
        through by axe-core before the window leaves it."""
        playing = "const v = document.querySelector('video.camera-frame'); return !!v && v.currentTime > 0 && !v.paused"
        wait_for(lambda: self.driver.execute(playing), timeout=120, interval=0.5,
                 what=f"round {round_}: the camera preview to play")
        self.driver.wait_painted()
        self.assertEqual(self.accessibility_violations(), [], f"round {round_}: accessibility of the enrolment page")

    def test_the_demo_student_goes_from_route_to_route(self):
        self.sign_in_to_dashboard()
        self.loop(VERIFIED_ROUTES)

    def test_a_student_in_enrolment_leaves_the_camera_page_again_and_again(self):
        self.sign_in("pending@ovaro.test", "ovaro-demo")
        self.wait_path("/kyc-verification")
        self.loop(ENROLMENT_ROUTES, then=self.camera_checked)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    extra = argparse.ArgumentParser()
    extra.add_argument("--rounds", type=int, default=ROUNDS)
    options, rest = extra.parse_known_args(rest)
    ROUNDS = options.rounds
    unittest.main(argv=[sys.argv[0], *rest])
