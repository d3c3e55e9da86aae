"""The computer's readiness in the smallest window (1024 x 600): one answer on every page.

    readiness_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The test program gives the web view WebKit's synthetic camera and microphone, which the exam records; the
desktop has no Video4Linux camera. The dashboard's card and Settings > Computer readiness say the same of
the camera and the microphone before and after the student tries them, whichever page tried them: the
dashboard's test, the midterm's set-up, or Allow in Settings (the dashboard shows it as soon as the student
comes back, though it keeps its other checks a minute), and still after the app is opened again. A desktop without its settings program tells the
student where to look when "Open settings" cannot open it. A quiz that uses no camera neither says it will
check one nor shows camera and microphone rows before its set-up.
"""
import os
import shutil
import sys
import unittest

import pages_test
from exam_setup_test import MIDTERM, READY_KEY, ExamSetupCase, setup_path
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
import signout_test
import small_window_test
import unfinished_attempt_test

QUIZ_VIEW = "/assessments/view?id=asm_cs102_quiz2"
DEVICES = ("Camera", "Microphone")
NOT_ASKED = {"Camera": "Not asked yet", "Microphone": "Not asked yet"}
READY = {"Camera": "Ready", "Microphone": "Ready"}
# The program the core opens a settings page with; most desktops have none.
SETTINGS_PROGRAM = "gnome-control-center"
# A script's `row`: the list row titled by the script's first argument.
FIND_ROW = ("const row = [...document.querySelectorAll('li')]"
            ".find(li => li.querySelector('.item-title')?.textContent === arguments[0]);")


def path_without(program, path, folder):
    """`path` with every folder that holds `program` replaced by one under `folder` that links to all of its
    other programs, so that the app finds everything it would but that program."""
    kept = []
    for index, entry in enumerate(path.split(os.pathsep)):
        if os.path.isfile(os.path.join(entry, program)):
            shadow = os.path.join(folder, f"path-{index}")
            os.makedirs(shadow)
            for name in os.listdir(entry):
                if name != program:
                    os.symlink(os.path.join(entry, name), os.path.join(shadow, name))
            entry = shadow
        kept.append(entry)
    return os.pathsep.join(kept)


class ReadinessTest(ExamSetupCase):

    # Only the method: the module's own test class stays out of this file's tests.
    resize = small_window_test.SmallWindowTest.resize
    reopen_the_app = unfinished_attempt_test.UnfinishedAttemptTest.reopen_the_app
    verify_identity_at_the_service = signout_test.LateReplyAfterSignOutTest.verify_identity_at_the_service

    def row_badges(self):
        """Each list row's title with its badge's text, as the page shows them."""
        return self.driver.execute(
            "return Object.fromEntries([...document.querySelectorAll('li')]"
            ".filter(li => li.querySelector('.item-title') && li.querySelector('.badge'))"
            ".map(li => [li.querySelector('.item-title').textContent, li.querySelector('.badge').textContent]))")

    def devices_on(self, route, marker, by_link=None, in_page=False):
        """The camera and microphone badges on `route` as the page first shows them, opened afresh or, as the
        student goes there, through the link `by_link` of the page shown or (`in_page`) within the window's
        own navigation: what this window found of its devices stays with the loaded page."""
        if by_link:
            self.click_button_link(by_link)
            wait_for(lambda: self.path() == route, timeout=60, interval=0.5, what=f"{route} (the window shows {self.path()})")
        elif in_page:
            self.navigate_in_page(route)
        else:
            self.driver.go(ORIGIN + route)
        self.wait_text(marker)
        wait_for(lambda: all(d in self.row_badges() for d in DEVICES), timeout=60, interval=0.5,
                 what=f"the camera and microphone rows on {route} (rows {self.row_badges()})")
        badges = self.row_badges()
        return {device: badges[device] for device in DEVICES}

    def dashboard_devices(self, in_page=False):
        return self.devices_on("/", "Test camera and microphone", in_page=in_page)

    def settings_devices(self, by_link=None):
        # Words of this page alone: the dashboard's card also has "Check again" and rows of the same titles, and
        # a slow machine shows the address of this page before its page replaces the dashboard's.
        return self.devices_on("/settings/ready", "Check each item before exam day.", by_link)

    def start_small(self):
        self.open_window()
        self.resize(*small_window_test.SMALLEST)
        self.sign_in_to_dashboard()

    def click_in_row(self, title, label):
        """Clicks the button `label` of the list row titled `title`."""
        self.driver.execute(FIND_ROW + "[...row.querySelectorAll('button')].find(b => b.textContent === arguments[1]).click()",
                            title, label)

    def row_status(self, title):
        """The text of the notice announced in the row titled `title`, or None."""
        return self.driver.execute(FIND_ROW + "return row?.querySelector('[role=status], [role=alert]')?.textContent ?? null",
                                   title)

    def test_camera_and_microphone_read_the_same_everywhere_and_a_quiz_without_them_does_not_ask(self):
        self.start_small()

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

    def test_what_the_midterms_set_up_opened_reads_ready_on_the_dashboard_and_in_settings(self):
        self.start_small()
        self.wait_for_local_assessments()
        self.assertEqual(self.dashboard_devices(), NOT_ASKED)
        self.open_in_the_midterms_set_up()

        # The photo card speaks of the lecturer, as every other page does.
        photo_card = self.driver.execute(
            "return [...document.querySelectorAll('.card')].find(c => c.querySelector('h2')?.textContent === 'Set-up photo').textContent")
        self.assertIn("Your lecturer compares this photo with the camera during the exam.", photo_card)
        self.assertNotIn("instructor", self.driver.text().lower())
        self.keep_checked("readiness-setup-photo-card", card="Set-up photo")

        # Back on the dashboard and in Settings, the camera and microphone the set-up just opened are ready.
        self.assertEqual(self.dashboard_devices(in_page=True), READY,
                         "the dashboard contradicts the set-up that opened the camera and microphone")
        self.keep_checked("readiness-dashboard-after-setup")
        self.assertEqual(self.settings_devices(by_link="Prepare"), READY,
                         "Settings contradicts the set-up that opened the camera and microphone")
        self.keep_checked("readiness-settings-after-setup")

    def test_settings_tells_where_to_look_and_its_allow_shows_on_the_dashboard_at_once(self):
        self.home.env["PATH"] = path_without(SETTINGS_PROGRAM, self.home.env["PATH"], self.home.path("desktop"))
        self.assertIsNone(shutil.which(SETTINGS_PROGRAM, path=self.home.env["PATH"]))
        self.start_small()
        # The dashboard reads the computer once and keeps its reading for a minute.
        self.assertEqual(self.dashboard_devices(), NOT_ASKED)
        self.assertEqual(self.settings_devices(by_link="Prepare"), NOT_ASKED)

        # No settings program on this desktop: the student is told where to look instead.
        self.assertIsNone(self.row_status("Camera"))
        self.click_in_row("Camera", "Open settings")
        told = wait_for(lambda: self.row_status("Camera"), timeout=30, interval=0.5,
                        what="a notice in the camera's row after Open settings")
        self.assertEqual(told, "Your desktop's settings did not open"
                               "Open the settings from your desktop's menu, then look for the camera settings.")
        self.keep_checked("readiness-settings-did-not-open")

        for device in DEVICES:
            self.click_in_row(device, "Allow")
            wait_for(lambda: self.row_badges().get(device) == "Ready", timeout=60, interval=0.5,
                     what=f"Settings to find the {device.lower()} working (rows {self.row_badges()})")
        self.assertIn("Your microphone works.", self.driver.text())
        self.keep_checked("readiness-settings-allowed")

        # The dashboard's first reading on the way back already says so: its kept one is from before Allow.
        self.assertEqual(self.dashboard_devices(in_page=True), READY, "the dashboard contradicts Allow in Settings")
        self.keep_checked("readiness-dashboard-after-allow")

    def test_what_the_dashboards_test_found_reads_the_same_after_the_app_is_opened_again(self):
        self.start_small()
        self.assertEqual(self.dashboard_devices(), NOT_ASKED)
        self.click_button("Test camera and microphone")
        wait_for(lambda: self.row_badges().get("Camera") == "Ready" and self.row_badges().get("Microphone") == "Ready",
                 timeout=60, interval=0.5, what=f"the dashboard to find both working (rows {self.row_badges()})")

        # A new window has opened nothing yet: it shows what the last openings found.
        self.reopen_the_app()
        self.resize(*small_window_test.SMALLEST)
        self.assertEqual(self.dashboard_devices(), READY, "the dashboard forgot the openings when the app was opened again")
        self.keep_checked("readiness-dashboard-reopened")
        self.assertEqual(self.settings_devices(by_link="Prepare"), READY,
                         "Settings forgot the openings when the app was opened again")
        self.keep_checked("readiness-settings-reopened")

    def open_by_the_dashboards_test(self):
        self.click_button("Test camera and microphone")
        wait_for(lambda: self.row_badges().get("Camera") == "Ready" and self.row_badges().get("Microphone") == "Ready",
                 timeout=60, interval=0.5, what=f"the dashboard to find both working (rows {self.row_badges()})")

    def open_in_the_midterms_set_up(self):
        """The midterm's set-up opens the camera and the microphone, within the page."""
        # This computer was prepared before: the set-up comes straight away.
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)
        self.navigate_in_page(setup_path(MIDTERM))
        self.open_checks(MIDTERM)
        self.wait_blockers(lambda b: "cameraOff" not in b, "the camera to be live", timeout=60)
        self.click_button("The bar moves when I speak")
        self.wait_blockers(lambda b: "micUnconfirmed" not in b, "the microphone to count as confirmed", timeout=30)

    def open_by_the_midterms_set_up(self):
        # The web view answers "granted" for both from then on, whoever signs in next.
        self.wait_for_local_assessments()
        self.open_in_the_midterms_set_up()
        self.assertEqual(self.devices_on("/settings/ready", "Check each item before exam day.", in_page=True), READY,
                         "Settings contradicts the set-up that opened both")

    def check_the_next_student_has_opened_nothing(self, open_devices, picture):
        """The first student opens the camera and microphone (`open_devices`) and signs out; the next one, in
        the same window, has opened neither, and keeps only their own opening, also after a restart."""
        user_id, name = signout_test.LateReplyAfterSignOutTest.NEXT[2:]
        self.verify_identity_at_the_service(user_id, name)
        self.start_small()
        open_devices()

        self.navigate_in_page("/settings/account")
        self.wait_text("Signed in as")
        self.click_button("Sign out")
        # The set-up's attempt may have left work that the sign-out dialog names: the student signs out past it.
        past_the_dialog = ("const b = [...document.querySelectorAll('[role=dialog] button')]"
                           ".find(b => b.textContent === 'Sign out'); b?.click(); return Boolean(b);")
        wait_for(lambda: self.path() == "/login" or self.driver.execute(past_the_dialog), timeout=120, interval=0.5,
                 what=f"the sign-in page or the sign-out dialog (the window shows {self.path()})")
        self.wait_path("/login")
        self.sign_in(*signout_test.OTHER)
        self.wait_path("/")
        # Within the page, never loaded again since the first student's openings.
        self.assertEqual(self.devices_on("/settings/ready", "Check each item before exam day.", in_page=True), NOT_ASKED,
                         "the next student reads the first student's openings")
        self.assertNotIn("This computer is ready", self.driver.text())
        self.keep_checked(picture)
        self.assertEqual(self.dashboard_devices(in_page=True), NOT_ASKED,
                         "the next student's dashboard reads the first student's openings")

        # Their own opening of the camera is all that is kept, in this window and after a restart.
        self.settings_devices(by_link="Prepare")
        self.click_in_row("Camera", "Allow")
        own = {"Camera": "Ready", "Microphone": "Not asked yet"}
        wait_for(lambda: {d: self.row_badges().get(d) for d in DEVICES} == own, timeout=60, interval=0.5,
                 what=f"Settings to find the camera working (rows {self.row_badges()})")
        self.reopen_the_app()
        self.resize(*small_window_test.SMALLEST)
        self.assertEqual(self.settings_devices(), own, "a restart reads other openings than the window did")

    def test_the_next_student_in_the_same_window_has_opened_nothing_after_the_dashboards_test(self):
        self.check_the_next_student_has_opened_nothing(self.open_by_the_dashboards_test, "readiness-next-student-settings")

    def test_the_next_student_in_the_same_window_has_opened_nothing_after_an_exams_set_up(self):
        self.check_the_next_student_has_opened_nothing(self.open_by_the_midterms_set_up,
                                                       "readiness-next-student-after-exam")

    def click_button_link(self, label):
        self.driver.execute("[...document.querySelectorAll('a')].find(a => a.textContent === arguments[0]).click()", label)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
