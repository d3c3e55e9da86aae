"""The computer's readiness in the smallest window (1024 x 600): one answer on every page.

    readiness_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The test program gives the web view WebKit's synthetic camera and microphone, which the exam records; the
desktop has no Video4Linux camera. The dashboard's card and Settings > Computer readiness say the same of
the camera and the microphone before and after the student tries them, and a quiz that uses no camera
neither says it will check one nor shows camera and microphone rows before its set-up.
"""
import sys
import unittest

import pages_test
from exam_setup_test import READY_KEY, ExamSetupCase
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
import small_window_test

QUIZ_VIEW = "/assessments/view?id=asm_cs102_quiz2"
DEVICES = ("Camera", "Microphone")


class ReadinessTest(ExamSetupCase):

    # Only the method: the module's own test class stays out of this file's tests.
    resize = small_window_test.SmallWindowTest.resize

    def row_badges(self):
        """Each list row's title with its badge's text, as the page shows them."""
        return self.driver.execute(
            "return Object.fromEntries([...document.querySelectorAll('li')]"
            ".filter(li => li.querySelector('.item-title') && li.querySelector('.badge'))"
            ".map(li => [li.querySelector('.item-title').textContent, li.querySelector('.badge').textContent]))")

    def devices_on(self, route, marker, by_link=None):
        """The camera and microphone badges on `route`, opened afresh or, with `by_link`, through that link
        of the page shown, as the student goes there."""
        if by_link:
            self.click_button_link(by_link)
            wait_for(lambda: self.path() == route, timeout=60, interval=0.5, what=f"{route} (the window shows {self.path()})")
        else:
            self.driver.go(ORIGIN + route)
        self.wait_text(marker)
        wait_for(lambda: all(d in self.row_badges() for d in DEVICES), timeout=60, interval=0.5,
                 what=f"the camera and microphone rows on {route} (rows {self.row_badges()})")
        badges = self.row_badges()
        return {device: badges[device] for device in DEVICES}

    def dashboard_devices(self):
        return self.devices_on("/", "Test camera and microphone")

    def settings_devices(self, by_link=None):
        return self.devices_on("/settings/ready", "Check again", by_link)

    def test_camera_and_microphone_read_the_same_everywhere_and_a_quiz_without_them_does_not_ask(self):
        self.open_window()
        self.resize(*small_window_test.SMALLEST)
        self.sign_in_to_dashboard()

        before = self.dashboard_devices()
        self.assertEqual(self.settings_devices(), before, "the readiness page contradicts the dashboard")
        self.keep_checked("readiness-before-trying")

        self.dashboard_devices()
        self.click_button("Test camera and microphone")
        wait_for(lambda: self.row_badges().get("Camera") == "Ready" and self.row_badges().get("Microphone") == "Ready",
                 timeout=60, interval=0.5, what=f"the dashboard to find both working (rows {self.row_badges()})")
        self.keep_picture("readiness-dashboard-tried")
        # The web process lists and opens the camera and microphone through PipeWire's PulseAudio side, not
        # its own protocol: PipeWire's device provider aborts the web process as it stops (a page crash).
        self.assertNotIn("WebKitWebProcess", self.home.sound.native_client_programs())
        self.assertEqual(self.settings_devices(by_link="Prepare"), {"Camera": "Ready", "Microphone": "Ready"},
                         "the readiness page contradicts the dashboard after the test")
        self.keep_checked("readiness-settings-tried")

        # The quiz is supervised through the screen only. Its first start on this computer passes the
        # readiness page (the page above, all ready, let this computer skip it from now on).
        self.driver.execute("localStorage.removeItem(arguments[0])", READY_KEY)
        self.wait_for_local_assessments()
        self.driver.go(ORIGIN + QUIZ_VIEW)
        self.wait_text("Start attempt")
        line = self.driver.execute("return document.querySelector('a.button.primary').parentElement.textContent")
        self.assertIn("screen recording and keyboard control", line)
        self.assertNotIn("camera", line.lower())
        self.keep_checked("readiness-quiz-view")
        self.click_button_link("Start attempt")
        wait_for(lambda: self.path().startswith("/settings/ready"), timeout=60, interval=0.5,
                 what=f"the readiness page before the quiz's set-up (the window shows {self.path()})")
        wait_for(lambda: "Screen recording" in self.row_badges(), timeout=60, interval=0.5,
                 what=f"the quiz's readiness rows (rows {self.row_badges()})")
        rows = self.row_badges()
        self.assertEqual(sorted(rows), ["Keyboard control", "Screen recording"], rows)
        self.assertNotIn("Not found", self.driver.text())
        self.keep_checked("readiness-before-quiz")

    def click_button_link(self, label):
        self.driver.execute("[...document.querySelectorAll('a')].find(a => a.textContent === arguments[0]).click()", label)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
