"""The set-up's camera, microphone and setup-photo checks in the real window, with WebKit's mock camera and
microphone, against the local service.

    media_checks_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student opens the proctored midterm: the device is profiled, the camera preview turns live, the
student confirms the microphone's level bar and takes and uses the set-up photo. The mock camera shows a
test pattern on black, so the photo is judged too dark (or, now and then, a face is found in it); the
student may use it either way. (What the page hands to the core for it is checked on a fake shell in the
page tests.)
"""
import sys
import unittest

import pages_test
import pages_two_test
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase

MIDTERM = "asm_bio101_midterm"



class MediaChecksTest(CalmPollCase):

    wait_for_local_assessments = pages_two_test.PagesTwoTest.wait_for_local_assessments

    def blockers(self):
        return self.driver.execute("return [...document.querySelectorAll('[data-blocker]')].map(b => b.dataset.blocker)")

    def button(self, label):
        """The button's disabled state, or None when the page has no such button."""
        return self.driver.execute(
            "const b = [...document.querySelectorAll('button')].find(b => b.textContent === arguments[0]);"
            "return b ? b.disabled : null", label)

    def press(self, label):
        wait_for(lambda: self.button(label) is False, timeout=60, interval=0.2, what=f"{label!r} to be enabled")
        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === arguments[0]).click()",
                            label)

    def test_camera_microphone_and_setup_photo(self):
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()
        self.driver.go(f"{ORIGIN}/attempt?id={MIDTERM}")
        self.wait_text("Continue to your exam")
        self.driver.click("a.button.primary")

        # The camera's preview plays the mock camera; its blocker goes, the photo's and the microphone's stay.
        self.wait_text("Set-up photo")
        wait_for(lambda: self.driver.execute("return document.querySelector('video.camera-preview').videoWidth") > 0,
                 timeout=60, interval=0.2, what="the camera preview to play")
        wait_for(lambda: "cameraOff" not in self.blockers(), timeout=30, interval=0.2,
                 what=f"the camera check to pass (blockers {self.blockers()})")
        self.assertIn("micUnconfirmed", self.blockers())
        self.assertIn("baselineMissing", self.blockers())
        # No stored profile on a new home: the face detector was measured and the profile stored.
        profile = self.driver.call("get_device_profile", {"maxAgeMs": 86_400_000})
        self.assertTrue(profile["ok"], profile)
        self.assertGreater(profile["value"]["inferenceMs"], 0, profile)

        # The level bar follows the mock microphone's tone; the student says it moves.
        wait_for(lambda: self.driver.execute("return document.querySelector('progress.level-meter').value") > 0,
                 timeout=30, interval=0.2, what="the level bar to move")
        self.keep_picture("media-checks-live")
        self.press("The bar moves when I speak")
        wait_for(lambda: "micUnconfirmed" not in self.blockers(), timeout=30, interval=0.2,
                 what=f"the microphone check to pass (blockers {self.blockers()})")

        self.press("Take the photo")
        # The pattern is dark, but the face detector now and then finds a face in one of its moving pictures:
        # either verdict leaves the photo to be used (the verdicts' texts are the page tests' to check).
        verdicts = ("The photo is too dark", "Your face is clearly visible")
        wait_for(lambda: any(v in self.driver.text() for v in verdicts), timeout=60, interval=0.2,
                 what=f"the photo's verdict; the page says {self.driver.text()[:300]!r}")
        self.keep_picture("media-checks-photo-verdict")
        self.assertIn("baselineMissing", self.blockers())
        self.press("Use this photo")
        # Shown once the core has stored the photo (after the event that it was too dark).
        self.wait_text("Set-up photo saved")
        wait_for(lambda: "baselineMissing" not in self.blockers(), timeout=30, interval=0.2,
                 what=f"the photo check to pass (blockers {self.blockers()})")
        self.keep_picture("media-checks-saved")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
