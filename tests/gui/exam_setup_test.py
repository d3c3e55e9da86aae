"""The exam page's set-up and start in the real window, against the local service.

    exam_setup_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The test program gives the web view WebKit's synthetic camera and microphone; a private message bus with
scripted network manager and Bluetooth services stands in for the system bus (one Wi-Fi and one Bluetooth
adapter), and with no location service on it the position comes from the local service's lookup. The demo
student sets up and starts the supervised midterm (a stand-in prohibited program, started by this test,
blocks the start until the page closes it), the set-up measures the computer with a face model that does
not load, and the quiz, whose only supervision is the screen, starts behind its declaration. "Close them all"
leaves running a stand-in the test started in a session of its own, as it would leave the developer's
programs. A picture of each set-up state is kept in the artefacts folder and axe-core runs inside the web
view on it.
"""
import json
import os
import signal
import sys
import unittest
import urllib.parse

import pages_test
from exam_setup_steps import StandInProgram, parsed
from exam_steps import ExamSteps
from harness import LocalService, SystemBusMock, end_process, parse_page_test_options, wait_for
from pages_test import ORIGIN
import pages_two_test
from pages_two_test import CalmPollCase

MIDTERM = "asm_bio101_midterm"
QUIZ = "asm_cs102_quiz2"
READY_KEY = "kivo:computer-ready-checked"
MEASURING = "Measuring this computer for the exam"
DEFAULT_CALIBRATION = {"neutralNoseRatio": 0.85, "neutralYawOffset": 0, "neutralMouthNoseRatio": 0.55}


def setup_path(assessment):
    return f"/attempt?id={assessment}"


class ExamSetupCase(CalmPollCase, ExamSteps):
    """A private desktop, the local service and the scripted system bus; the app starts in each test, so
    that a test may set its environment first."""

    wait_for_local_assessments = pages_two_test.PagesTwoTest.wait_for_local_assessments

    def setUp(self):
        self.open_themed_desktop()
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        self.service = LocalService(pages_test.OPTIONS.service, self.home, port)
        self.addCleanup(self.service.stop)
        SystemBusMock(self, self.home)

    def start_app(self):
        self.open_window()
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()

    def open_checks(self, assessment):
        """Waits until the set-up shows its checks, the computer measured."""
        self.wait_text("This computer")
        self.assertEqual(self.path(), setup_path(assessment))
        self.assertNotIn(MEASURING, self.driver.text())


class MidtermSetupTest(ExamSetupCase):

    def test_the_demo_student_sets_up_and_starts_the_supervised_midterm(self):
        self.start_app()
        self.assertIsNone(self.stored_attempt(MIDTERM))
        self.assertIsNone(self.device_profile())

        # Supervised, on a computer never checked: the ready page first, with the way back to the exam.
        self.driver.execute("localStorage.removeItem(arguments[0])", READY_KEY)
        self.driver.go(ORIGIN + setup_path(MIDTERM))
        # It shows what the midterm checks: everything.
        self.wait_path(f"/settings/ready?next=%2Fattempt%3Fid%3D{MIDTERM}"
                       "&checks=camera%2Cmicrophone%2Cscreen%2Ckeyboard%2Clocation")
        self.wait_text("Continue to your exam")
        self.keep_checked("attempt-ready-first")
        self.driver.click("a.button.primary")
        self.wait_path(setup_path(MIDTERM))

        # The computer is measured once with the face detector (half a second's settling at the least), the
        # page waiting meanwhile; the profile is stored.
        wait_for(lambda: MEASURING in self.driver.text() or "This computer" in self.driver.text(),
                 timeout=120, interval=0.1, what="the waiting view or the checks")
        if MEASURING in self.driver.text():
            self.keep_checked("attempt-setup-measuring")
        self.open_checks(MIDTERM)
        profile = self.device_profile()
        self.assertIn(profile["tier"], ("low", "average", "good", "high"), profile)
        self.assertGreater(profile["inferenceMs"], 0, profile)
        # A model that loaded: the median of real runs, not the 5,000 ms a failed run counts as.
        self.assertLess(profile["inferenceMs"], 5000, profile)

        # The ready page is not asked a second time, and the stored profile spares a second measurement.
        self.driver.go(ORIGIN + setup_path(MIDTERM))
        self.open_checks(MIDTERM)
        self.assertEqual(self.device_profile()["profiledAt"], profile["profiledAt"])

        # Every supervised setting blocks until its check passes.
        self.wait_blockers(lambda b: "screenChecking" not in b, "the screen check to answer", timeout=60)
        blockers = self.blockers()
        for expected in ("micUnconfirmed", "baselineMissing", "locationToVerify"):
            self.assertIn(expected, blockers)
        self.assertFalse(self.button_state("Start assessment"))
        self.keep_checked("attempt-setup-blockers")

        # No attempt exists before the start: the set-up keeps what it stores under the assessment's id.
        self.assertIsNone(self.stored_attempt(MIDTERM))
        check_id = MIDTERM

        # Camera live, the microphone's level test confirmed by the student.
        self.wait_blockers(lambda b: "cameraOff" not in b, "the camera to be live", timeout=60)
        self.click_button("The bar moves when I speak")
        self.wait_blockers(lambda b: "micUnconfirmed" not in b, "the microphone to count as confirmed", timeout=30)

        # The synthetic camera shows no face: the photo comes with a warning, and the student uses it anyway.
        self.take_the_setup_photo(unconfirmed=True)
        self.assertNotIn(self.CONFIRMED_PHOTO, self.driver.text())
        self.keep_checked("attempt-setup-photo-unconfirmed", card="Set-up photo")
        self.click_button("Use this photo")
        self.wait_text("Set-up photo saved")
        self.wait_blockers(lambda b: "baselineMissing" not in b, "the photo to count as saved", timeout=30)
        unconfirmed = self.events_of_type(check_id, "baseline_face_unconfirmed")
        self.assertEqual(len(unconfirmed), 1, unconfirmed)
        self.assertEqual(unconfirmed[0]["metadata"]["detail"], "The setup photo was used without a confirmed face")
        self.assertIn(unconfirmed[0]["metadata"]["reason"], ("unconfirmed", "too_dark"))
        # No face, so the calibration is the neutral one.
        self.assertEqual(self.command("get_baseline_calibration", {"attemptId": check_id}), DEFAULT_CALIBRATION)

        # Location: no location service on the bus, so the service's lookup; the scripted adapters pass.
        lookups = len(self.service_requests("/api/proctoring/location/lookup"))
        self.click_button("Check location")
        self.wait_blockers(lambda b: not {"locationToVerify", "locationVerifying", "locationDenied", "locationFailed"} & set(b),
                           "the location check to pass", timeout=60)
        self.assertGreater(len(self.service_requests("/api/proctoring/location/lookup")), lookups)
        self.assertIn("Adapters and position found.", self.driver.text())

        # The 5-second screen test, keyboard control, programs and monitors: every check has passed.
        self.wait_blockers(lambda b: b == [], "every check to pass", timeout=120)
        self.assertTrue(self.button_state("Start assessment"))
        self.assertIn("No program that is not allowed is open.", self.driver.text())
        self.assertIn("One monitor.", self.driver.text())
        self.keep_checked("attempt-setup-all-passed", card="Ready to start")

        self.a_prohibited_program_blocks_the_start_until_closed()

        # The start, behind the declaration.
        self.click_button("Start assessment")
        self.wait_text("I accept — start assessment")
        self.wait_text("Academic integrity declaration")
        self.keep_checked("attempt-setup-declaration")
        self.click_button("I accept — start assessment")
        attempt = wait_for(lambda: (s := self.stored_attempt(MIDTERM)) and s.get("status") == "in_progress" and s,
                           timeout=60, interval=0.5, what="the stored attempt to read in_progress")
        wait_for(lambda: "Before you start" not in self.driver.text(), timeout=60, interval=0.5, what="the exam view")
        self.assertEqual(self.path(), setup_path(MIDTERM))
        self.keep_checked("attempt-midterm-started")

        # What the set-up kept reaches the started attempt: the photo and its calibration, and the event.
        self.assertEqual(self.command("get_baseline_calibration", {"attemptId": attempt["id"]}), DEFAULT_CALIBRATION)
        self.assertEqual(len(self.events_of_type(attempt["id"], "baseline_face_unconfirmed")), 1)
        # The photo is sent to the service once the attempt has started; the service keeps the token's claims.
        photos = wait_for(lambda: [r for r in self.service_requests("/api/proctoring/desktop/baseline-photo")
                                   if r["status"] == 200], timeout=120, interval=1,
                          what="the set-up photo to reach the service")
        claims = photos[0]["claims"]
        self.assertEqual(claims["attemptId"], attempt["id"])
        self.assertTrue(claims["photoBase64"].startswith("/9j/"), "a JPEG")

    def a_prohibited_program_blocks_the_start_until_closed(self):
        program = StandInProgram(self, self.home)
        self.wait_blockers(lambda b: self.assertFalse(program.ended(), f"{program.name} ended by itself")
                           or b == ["prohibitedApp"], f"the scan to find {program.name}", timeout=60)
        self.assertFalse(self.button_state("Start assessment"))
        self.assertIn(f"Close these programs: {program.name}.", self.driver.text())
        self.keep_checked("attempt-setup-prohibited-program", card="This computer")
        # "Close them all" ends whatever the core lists: it must list this test's program and nothing else.
        listed = self.command("scan_prohibited_processes")
        self.assertEqual([(p["name"], int(p["pid"])) for p in listed], [(program.name, program.pid)], listed)
        self.click_button("Close them all")
        wait_for(program.ended, timeout=30, interval=0.2, what=f"{program.name} to be ended")
        self.wait_blockers(lambda b: b == [], "the start to be free again", timeout=30)
        self.assertTrue(self.button_state("Start assessment"))
        # The set-up reports what it found with no attempt yet.
        detected = self.events_of_type("", "prohibited_process_detected")
        self.assertEqual([(e["metadata"]["name"], e["metadata"]["pid"], e["metadata"]["detail"]) for e in detected],
                         [(program.name, program.pid, f"{program.name} ({detected[0]['metadata']['category']})")])
        self.assertIn(detected[0]["metadata"]["category"], ("virtual_machine", "ai_assistant"))


class FaceModelMissingTest(ExamSetupCase):

    def test_a_face_model_that_does_not_load_gives_the_fallback_tier(self):
        # The test program answers the model's file as not found, as a build without it would.
        self.home.env["OVARO_TEST_MISSING_ASSETS"] = "/face-model/model.json"
        self.start_app()
        self.assertIsNone(self.device_profile())
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)
        # What the page says while it decides on the tier is kept, the page staying loaded.
        self.driver.execute("window.__warnings = []; const warn = console.warn;"
                            "console.warn = (...parts) => { __warnings.push(parts.map(String).join(' ')); warn(...parts); };")
        self.navigate_in_page(setup_path(MIDTERM))
        self.open_checks(MIDTERM)
        warnings = self.driver.execute("return window.__warnings")
        self.assertTrue(any("face checks are off on this computer" in w for w in warnings), warnings)
        # Nothing was measured, so no profile is stored: the next set-up tries again.
        self.assertIsNone(self.device_profile())
        self.keep_checked("attempt-setup-fallback-tier")


class OtherSessionProgramTest(ExamSetupCase):

    def test_close_them_all_leaves_a_program_of_another_session_running(self):
        # The face model answers as missing, so the set-up shows its checks without measuring first.
        self.home.env["OVARO_TEST_MISSING_ASSETS"] = "/face-model/model.json"
        self.start_app()
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)
        self.driver.go(ORIGIN + setup_path(MIDTERM))
        self.open_checks(MIDTERM)

        # One stand-in as a program the developer or another test runs, in a session of its own; one in
        # the test's session, as the program the test drives.
        outsider = StandInProgram(self, self.home, new_session=True)
        own = StandInProgram(self, self.home)
        self.assertEqual(os.getsid(0), os.getpid(), "the test runs in a session of its own")
        self.assertNotEqual(os.getsid(outsider.pid), os.getsid(0))
        self.assertEqual(os.getsid(own.pid), os.getsid(0))
        wait_for(lambda: all(p.name in self.driver.text() for p in (outsider, own)), timeout=60, interval=0.5,
                 what="the scan to list both stand-ins")
        listed = self.command("scan_prohibited_processes")
        self.assertCountEqual([(p["name"], int(p["pid"])) for p in listed],
                              [(outsider.name, outsider.pid), (own.name, own.pid)])

        # The page's call goes to the shell as a DOM event and its reply comes back the same way: the reply
        # of "close them all" is kept, which the core sends once it has tried to end every listed program.
        self.driver.execute(
            "window.__closeAll = []; const calls = new Set();"
            "document.addEventListener('ovaro:call', e => { const c = JSON.parse(e.detail);"
            "  if (c.message.cmd === 'kill_and_rescan_prohibited_processes') calls.add(c.id); });"
            "document.addEventListener('ovaro:reply', e => { const colon = e.detail.indexOf(':');"
            "  if (calls.has(Number(e.detail.slice(1, colon)))) __closeAll.push({value: e.detail.slice(colon + 1)}); });")
        self.click_button("Close them all")
        replies = wait_for(lambda: self.driver.execute("return window.__closeAll"), timeout=30, interval=0.2,
                           what="the reply of close them all")
        left = json.loads(replies[0]["value"])
        self.assertTrue(left.get("ok"), left)
        self.assertEqual([(p["name"], int(p["pid"])) for p in parsed(left["value"])], [(outsider.name, outsider.pid)])
        wait_for(own.ended, timeout=30, interval=0.2, what=f"{own.name} to be ended")
        self.assertFalse(outsider.ended(), f"{outsider.name} of another session was ended")
        self.wait_text(f"Close these programs: {outsider.name}.")
        self.assertIn("prohibitedApp", self.blockers())
        self.keep_checked("attempt-setup-other-session-program", card="This computer")
        # Never sent SIGKILL: it dies of the test's own SIGTERM.
        end_process(outsider.process)
        self.assertEqual(outsider.process.returncode, -signal.SIGTERM)


class QuizSetupTest(ExamSetupCase):

    def test_the_quiz_checks_the_screen_only_and_starts_and_a_closed_quiz_says_so(self):
        self.start_app()
        # Screen recording is supervised too: this computer has passed the ready page before.
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)
        self.driver.go(ORIGIN + setup_path(QUIZ))
        self.wait_text("Control Flow Quiz")
        self.open_checks(QUIZ)
        self.wait_blockers(lambda b: not {"screenChecking", "screenTesting"} & set(b), "the screen test to end")
        self.wait_blockers(lambda b: b == [], "every check of the quiz to pass", timeout=60)
        self.assertTrue(self.button_state("Start assessment"))
        self.keep_checked("attempt-setup-quiz")
        self.click_button("Start assessment")
        self.wait_text("I accept — start assessment")
        self.click_button("I accept — start assessment")
        wait_for(lambda: (self.stored_attempt(QUIZ) or {}).get("status") == "in_progress", timeout=60, interval=0.5,
                 what="the stored attempt to read in_progress")
        wait_for(lambda: "Before you start" not in self.driver.text(), timeout=60, interval=0.5, what="the exam view")
        self.assertEqual(self.path(), setup_path(QUIZ))
        self.keep_checked("attempt-quiz-started")
        # A chosen answer shows as chosen, its edge as clear as the others'.
        self.dismiss_rules()
        self.pick_label("2")
        self.wait_saved()
        self.keep_checked("attempt-quiz-answered")

        # A closed assessment says so.
        self.driver.go(f"{ORIGIN}/attempt?id=asm_bio101_quiz1")
        self.wait_text("This assessment has closed", timeout=60)
        self.keep_checked("attempt-closed")


class DarkQuizSetupTest(QuizSetupTest):
    """The quiz on a dark desktop: the pages follow it, and its controls must show there too."""
    THEME = "Adwaita:dark"

    def take_picture(self, name):
        super().take_picture(f"dark-{name}")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
