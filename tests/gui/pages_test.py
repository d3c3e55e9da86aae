"""The pages in the real window, against the local service: sign-in, the dashboard, the settings pages.

    pages_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The app calls the service at the base it was built with, so the local service listens on that base's port.
Each route's picture is kept in the artefacts folder, and axe-core runs inside the web view on every route.
"""
import json
import os
import shutil
import sys
import unittest
import urllib.parse
import urllib.request

from harness import parse_page_test_options, LocalService, WebDriver, private_desktop, wait_for
from page_checks import FAULTS_LEFT_TO_REVIEW, RUN_AXE, WCAG_TAGS, faint_edge_findings, measure_painted_edges

OPTIONS = None
ORIGIN = "ovaro://localhost"
DEMO = ("student@ovaro.test", "ovaro-demo")
# Where the core sends the recordings' pieces.
CHUNK_ROUTE = "/api/proctoring/desktop/recordings/chunk"
# Signed-in routes of these pages, with the text (or texts) each shows once it has loaded.
SIGNED_IN_ROUTES = [
    ("/", "dashboard", ("Upcoming assessments", "Cell Structure Quiz", "All work sent")),
    ("/settings/account", "settings-account", "Student profile"),
    ("/settings/password", "settings-password", "Change password"),
    ("/settings/about", "settings-about", "Version and updates"),
    ("/settings/ready", "settings-ready", "Computer readiness"),
    ("/kyc-verification", "kyc-verified", "Your identity is verified"),
    ("/404", "not-found", "Page not found"),
    ("/_not-found", "not-found-export", "Page not found"),
]


class PagesCase(unittest.TestCase):
    """A private desktop with the local service and the app driven by WebKitWebDriver."""

    # The desktop's GTK theme; a dark one makes the pages follow the system's dark setting.
    THEME = None
    # A failed check of a page lists every finding.
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        with open(OPTIONS.axe) as f:
            cls.axe_source = f.read()

    def open_desktop(self):
        """The desktop the window opens on: (server, home, pictures); here a private X server."""
        return private_desktop(self)

    def open_themed_desktop(self):
        """The desktop (open_desktop) with the case's theme."""
        self.xvfb, self.home, self.x = self.open_desktop()
        if self.THEME:
            self.home.env["GTK_THEME"] = self.THEME

    def setUp(self):
        self.open_themed_desktop()
        port = urllib.parse.urlsplit(OPTIONS.auth_base).port
        self.service = LocalService(OPTIONS.service, self.home, port)
        self.addCleanup(self.service.stop)
        self.open_window()

    def open_window(self):
        """The app under WebKitWebDriver, stopped by the case's cleanups."""
        self.driver = WebDriver(OPTIONS.app, self.home)
        self.addCleanup(self.driver.stop)
        # Registered after the stop, so it runs first: the window is still there to be pictured.
        self.addCleanup(self.keep_screen_if_failed)

    # ---- helpers ----

    def path(self):
        return self.driver.execute("return location.pathname + location.search")

    def wait_path(self, path):
        wait_for(lambda: self.path() == path, timeout=30, what=f"the window to show {path} (shows {self.path()})")

    def wait_text(self, text, timeout=30):
        wait_for(lambda: text in self.driver.text(), timeout=timeout,
                 what=f"{text!r} on {self.path()}; the page says: {self.driver.text()[:400]!r}")

    def sign_in(self, email, password):
        wait_for(lambda: self.driver.execute("return location.pathname") == "/login", timeout=30,
                 what=f"the sign-in page (the window shows {self.path()}: {self.driver.text()[:300]!r})")
        self.wait_text("Sign in")
        self.driver.type("input[name=email]", email)
        self.driver.type("input[name=password]", password)
        self.driver.click("button[type=submit]")

    def resize(self, width, height):
        self.driver.request("POST", f"/session/{self.driver.session}/window/rect", {"width": width, "height": height})
        wait_for(lambda: self.driver.execute("return [innerWidth, innerHeight]") == [width, height], timeout=30,
                 what=f"the window at {width}x{height} (it is {self.driver.execute('return [innerWidth, innerHeight]')})")

    def keep_picture(self, name):
        """Pictures the window (take_picture) and checks the state it shows as a student meets it: nothing
        photographed goes unchecked."""
        self.take_picture(name)
        self.assertEqual(self.accessibility_violations(), [], f"accessibility of {name}")

    def take_picture(self, name):
        """The window as the X server shows it, at the size it has now (it sits at the screen's corner)."""
        os.makedirs(OPTIONS.artefacts, exist_ok=True)
        # The pointer rests in the screen's far corner, outside the window's picture.
        self.x.run("xdotool", "mousemove", "1919", "1079")
        self.driver.wait_painted()
        width, height = self.driver.execute("return [innerWidth, innerHeight]")
        # A window larger than the screen is pictured as far as the screen shows it.
        width, height = min(width, self.x.screen[0]), min(height, self.x.screen[1])
        self.x.screenshot(os.path.join(OPTIONS.artefacts, f"page-{name}.png"), f"{width}x{height}")

    def keep_screen_if_failed(self):
        """A failed case leaves the whole screen as it was at the failure (failed-<class>-<case>.png), and
        what the app printed followed by its threads' stacks (failed-<class>-<case>.log), so that a failure
        seen once on a loaded machine shows what the student would have seen and what the app was doing.
        The class is in the name because the Wayland midterm runs the X11 midterm's cases under its own."""
        result = self._outcome.result
        if not any(case is self for case, _ in (*result.failures, *result.errors)):
            return
        os.makedirs(OPTIONS.artefacts, exist_ok=True)
        name = f"failed-{type(self).__name__}-{self._testMethodName}"
        log = os.path.join(OPTIONS.artefacts, f"{name}.log")
        shutil.copyfile(self.driver.log_path, log)
        with open(log, "a") as f:
            f.write(self.driver.app_stacks())
        if self.x is None:  # a Wayland desktop of the test's own: only its portal pictures the screen
            return
        self.x.screenshot(os.path.join(OPTIONS.artefacts, f"{name}.png"))

    def accessibility_violations(self):
        """What breaks WCAG 2.1 A or AA on the page as it is now: axe-core's violations of those rules, its
        findings left to review that are faults here, and the controls whose painted edge is too faint to
        find (where the case's own X server shows the window)."""
        if not self.driver.execute("return typeof window.axe === 'object'"):
            self.driver.execute(self.axe_source)
        found = self.driver.execute_async(RUN_AXE, WCAG_TAGS, FAULTS_LEFT_TO_REVIEW)
        if self.x is not None:
            self.x.run("xdotool", "mousemove", "1919", "1079")  # no control shows its hover look
            found += faint_edge_findings(measure_painted_edges(self.driver, self.x))
        return found

    def check_route(self, route, name, marker):
        self.driver.go(ORIGIN + route)
        for text in (marker,) if isinstance(marker, str) else marker:
            self.wait_text(text)
        # Every part of the page has come in: the picture shows the page, not its loading.
        wait_for(lambda: self.driver.execute("return document.querySelector('.spinner') === null"), timeout=30,
                 what=f"{route} to finish loading")
        self.keep_picture(name)

    def service_requests(self, path):
        port = urllib.parse.urlsplit(OPTIONS.auth_base).port
        query = urllib.parse.urlencode({"path": path})
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/__admin/requests?{query}", timeout=10) as f:
            return json.load(f)

    def service_admin_post(self, path, body):
        """POSTs `body` as JSON to the local service's test-control path `path` ("/__admin/...")."""
        port = urllib.parse.urlsplit(OPTIONS.auth_base).port
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(),
                                         method="POST", headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).close()

    def send_server_hint(self, event):
        self.service_admin_post("/__admin/sse", {"event": event, "data": "{}"})

    def add_service_fault(self, fault):
        """Has the local service fail, wait or drop its replies as `fault` says (method, path, status,
        delay_ms, drop, times...)."""
        self.service_admin_post("/__admin/faults", fault)

    def clear_service_faults(self):
        """Has the local service answer every route as it should again."""
        port = urllib.parse.urlsplit(OPTIONS.auth_base).port
        urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}/__admin/faults", method="DELETE"),
                               timeout=10).close()

    def wait_for_local_assessments(self):
        """Returns once the core has asked for the student's assessments. With the event stream connected
        the prefetch worker's first pass comes minutes after start unless the service sends a hint, so the
        service sends one until the worker, past its start pause and online, asks."""
        def asked_after_a_hint():
            if self.service_requests("/api/assessments/student-content"):
                return True
            self.send_server_hint("assessment.updated")
            return False
        wait_for(asked_after_a_hint, timeout=120, interval=2, what="the core to ask for the student's assessments")

    def service_log(self):
        with open(self.service.log_path) as f:
            return f.read()


class PagesTest(PagesCase):

    def test_signed_out_start_and_a_wrong_password(self):
        # The window opens the start page; signed out, the guard sends it to sign-in with the way back.
        self.wait_path("/login?callbackUrl=%2F")
        self.wait_text("Sign in")
        self.keep_picture("login")

        self.sign_in("student@ovaro.test", "not-the-password")
        self.wait_text("Invalid credentials")
        self.assertEqual(self.path(), "/login?callbackUrl=%2F")
        self.keep_picture("login-invalid")
        logins = [r for r in self.service_requests("/api/auth/login")]
        self.assertEqual(len(logins), 1)
        self.assertEqual(logins[0]["status"], 401)

        for route, name, marker in (("/password-reset", "password-reset", "Reset your password"),
                                    ("/password-reset?token=abc", "password-reset-token", "Choose a new password")):
            self.check_route(route, name, marker)

    def test_a_forgotten_password_is_reset_through_the_link(self):
        self.wait_path("/login?callbackUrl=%2F")
        self.wait_text("Forgot your password?")
        self.driver.click("a[href='/password-reset']")
        self.wait_text("Reset your password")
        self.driver.type("input[type=email]", "student@ovaro.test")
        self.driver.click("button[type=submit]")
        self.wait_text("a reset link is on its way")
        # The local service sends no mail: it prints the link's token in its log.
        marker = "password reset token for student@ovaro.test: "
        line = wait_for(lambda: next((l for l in self.service_log().splitlines() if marker in l), None),
                        what="the reset token in the service's log")
        token = line.split(marker, 1)[1].strip()

        self.driver.go(f"{ORIGIN}/password-reset?token={urllib.parse.quote(token)}")
        self.wait_text("Choose a new password")
        for field in ("new-password", "repeat-password"):
            self.driver.type(f"input[name={field}]", "a-new-secret")
        self.driver.click("button[type=submit]")
        self.wait_text("Your new password is set.")
        self.driver.click("main a[href='/login']")
        self.sign_in("student@ovaro.test", "a-new-secret")
        self.wait_path("/")
        self.wait_text("Welcome, Amara")

    def test_the_demo_student_signs_in_and_sees_the_dashboard(self):
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.wait_text("Welcome, Amara")
        # Recent grades come from the service through the data cache.
        self.wait_text("Cell Structure Quiz")
        login = self.service_requests("/api/auth/login")[-1]
        body = login["body"]
        self.assertIn('"clientType":"desktop"', body)
        self.assertIn('"deviceFingerprint"', body)

        for route, name, marker in SIGNED_IN_ROUTES:
            self.check_route(route, name, marker)

        # The window's smallest size still holds the dashboard.
        self.driver.request("POST", f"/session/{self.driver.session}/window/rect", {"width": 1200, "height": 700})
        self.driver.go(ORIGIN + "/")
        self.wait_text("Recent grades")
        wait_for(lambda: self.driver.execute("return [innerWidth, innerHeight]") == [1200, 700], what="the window at 1200x700")
        self.assertEqual(self.driver.execute("return document.documentElement.scrollWidth"), 1200, "no sideways scrolling")
        self.keep_picture("dashboard-1200x700")

        # The about page: the version, and start at login switched on and off through the shell.
        self.driver.go(ORIGIN + "/settings/about")
        wait_for(lambda: self.driver.execute(
            "const v = document.querySelector('[data-testid=installed-version]'); return v && v.textContent") == "0.4.0",
            what="the installed version")
        entry = os.path.join(self.home.dirs["config"], "autostart", "com.velqor.ovaro.student.desktop")
        wait_for(lambda: self.driver.execute("return !document.getElementById('autostart').disabled"),
                 what="the start-at-login switch")
        # The first signed-in session registers start at login once; the student may switch it off and on.
        wait_for(lambda: os.path.exists(entry), what="start at login registered after the first sign-in")
        wait_for(lambda: self.driver.execute("return document.getElementById('autostart').checked"),
                 what="the switch to show on")
        self.driver.click("#autostart")
        wait_for(lambda: not os.path.exists(entry), what="the autostart entry to go")
        wait_for(lambda: not self.driver.execute("return document.getElementById('autostart').checked"),
                 what="the switch to show off")
        self.driver.click("#autostart")
        wait_for(lambda: os.path.exists(entry), what="the autostart entry to come back")

        # The core's "auth-expired" signs the page out; the sign-in page explains why once.
        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text("Student profile")
        self.driver.execute("window.__ovaro_event('auth-expired', null)")
        self.wait_path("/login?callbackUrl=%2Fsettings%2Faccount")
        self.wait_text("Your session has ended")
        self.keep_picture("login-expired")

    def test_a_student_without_verified_identity_is_sent_to_enrolment(self):
        self.sign_in("pending@ovaro.test", "ovaro-demo")
        # The way back from sign-in is the start page, and the guard sends on from there to enrolment.
        self.wait_path("/kyc-verification")
        self.wait_text("Photo of your ID card")
        self.keep_picture("kyc-verification")
        self.driver.go(ORIGIN + "/settings/about")
        self.wait_path("/kyc-verification?callbackUrl=%2Fsettings%2Fabout")

    def test_the_dashboard_lists_the_seeded_upcoming_assessments(self):
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.wait_text("Welcome, Amara")
        # The upcoming list shows what the prefetch worker stored from the service's assessments.
        self.wait_for_local_assessments()
        self.wait_text("Biology Midterm Examination", timeout=60)
        self.keep_picture("dashboard-upcoming")



class DarkPagesTest(PagesCase):
    THEME = "Adwaita:dark"

    def test_the_pages_follow_a_dark_desktop(self):
        self.wait_path("/login?callbackUrl=%2F")
        self.assertTrue(self.driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches"))
        self.wait_text("Forgot your password?")
        self.keep_picture("dark-login")
        self.sign_in(*DEMO)
        self.wait_path("/")
        for route, name, marker in SIGNED_IN_ROUTES[:4]:
            self.check_route(route, f"dark-{name}", marker)


if __name__ == "__main__":
    OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
