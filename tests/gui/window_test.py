"""The window shell end to end: the real executable under a private Xvfb.

    window_test.py --app ovaro-student --test-app ovaro-student-test --artefacts DIR [unittest args]

`--test-app` is the same program built to let WebKitWebDriver drive its window and to report parsed pages.
Screenshots of the window are kept in the artefacts folder.
"""
import argparse
import os
import subprocess
import sys
import time
import unittest

from harness import App, WebDriver, patience, private_desktop, wait_for

OPTIONS = None


def read(path):
    with open(path) as f:
        return f.read()


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.xvfb, self.home, self.x = private_desktop(self)

    def start(self, binary, *args):
        app = App(binary, self.home, args)
        self.addCleanup(app.stop)
        return app

    def shown_window(self):
        windows = wait_for(lambda: self.x.visible_windows(), what="the window to map")
        self.assertEqual(len(windows), 1)
        return windows[0]

    def artefact(self, name):
        os.makedirs(OPTIONS.artefacts, exist_ok=True)
        return os.path.join(OPTIONS.artefacts, name)

    def test_page_bridge_in_the_main_window(self):
        opened = self.home.install_browser()
        driver = WebDriver(OPTIONS.test_app, self.home)
        self.addCleanup(driver.stop)

        window = self.shown_window()
        self.assertEqual(self.x.geometry(window), (1200, 800, "IsViewable"))
        # The smallest window a 1366x768 screen at 125 % can hold, as the window manager is told.
        hints = self.x.run("xprop", "-id", str(window), "WM_NORMAL_HINTS").stdout
        self.assertIn("program specified minimum size: 1024 by 600", hints)
        wait_for(lambda: driver.execute("return document.readyState") == "complete", what="the first page")
        # The window opened "/index.html" of the app scheme; the pages' router names it "/", and signed out
        # the start page sends the student to sign in, with the way back.
        self.assertEqual(driver.execute("return performance.getEntriesByType('navigation')[0].name"),
                         "ovaro://localhost/index.html")
        signed_out_start = "ovaro://localhost/login?callbackUrl=%2F"
        wait_for(lambda: driver.execute("return location.href") == signed_out_start, what="the sign-in page")
        self.assertEqual(driver.execute("return [document.title, innerWidth, innerHeight]"), ["Ovaro Student", 1200, 800])

        # Commands round-trip with their answer or their error text; shell commands pass the permission table.
        self.assertEqual(driver.call("get_current_version"), {"ok": True, "value": "0.4.0", "session": 1})
        self.assertEqual(driver.call("get_tier_config", {"tier": "Low"})["ok"], False)
        self.assertEqual(driver.call("no_such_command"), {"ok": False, "error": "Command no_such_command not found"})
        for refused in ("plugin:window|hide", "plugin:webview|internal_toggle_devtools", "plugin:opener|open_url"):
            self.assertEqual(driver.call(refused), {"ok": False, "error": f"Command {refused} not allowed by ACL"})
        listened = driver.call("plugin:event|listen", {"event": "update-status", "target": {"kind": "Any"}, "handler": 1})
        self.assertTrue(listened["ok"])
        self.assertIsInstance(listened["value"], int)
        self.assertEqual(driver.call("plugin:event|unlisten", {"event": "update-status", "eventId": listened["value"]}),
                         {"ok": True, "value": None})

        # The start-at-login switch writes the desktop session's autostart entry.
        entry = os.path.join(self.home.dirs["config"], "autostart", "com.velqor.ovaro.student.desktop")
        self.assertEqual(driver.call("plugin:autostart|is_enabled"), {"ok": True, "value": False})
        self.assertEqual(driver.call("plugin:autostart|enable"), {"ok": True, "value": None})
        with open(entry) as f:
            exec_line = next(line for line in f if line.startswith("Exec="))
        self.assertTrue(exec_line.rstrip().endswith('" "--background"'), exec_line)
        self.assertEqual(driver.call("plugin:autostart|is_enabled"), {"ok": True, "value": True})
        self.assertEqual(driver.call("plugin:autostart|disable"), {"ok": True, "value": None})
        self.assertFalse(os.path.exists(entry))

        # The window as the X server shows it (WebDriver's own page snapshot is not used: WebKit does not
        # answer it while the DMA-BUF renderer is off, as it is on machines without a GPU).
        wait_for(lambda: driver.execute("return document.querySelector('h1') !== null"), what="the page to render")
        driver.wait_painted()
        self.x.screenshot(self.artefact("main-window.png"), "1200x800")

        # A link to another origin opens in the desktop's browser; the window stays on the app's pages.
        driver.execute("const a = document.createElement('a'); a.id = 'away'; a.textContent = 'away';"
                       "a.href = 'https://example.org/help'; document.body.prepend(a);")
        driver.click("#away")
        # The stand-in browser creates the file before it writes the line: wait for the whole line.
        wait_for(lambda: os.path.exists(opened) and read(opened).endswith("\n"),
                 what="the browser to be handed the address")
        self.assertEqual(read(opened), "https://example.org/help\n")
        self.assertEqual(driver.execute("return location.href"), signed_out_start)
        self.assertEqual(driver.call("get_current_version"), {"ok": True, "value": "0.4.0", "session": 1})

    def test_the_focused_field_keeps_its_caret_drawn(self):
        # The sign-in page opens with the e-mail field focused. Its caret stays drawn: WebKit would blink it
        # for as long as the field keeps the focus, each blink a new frame of an otherwise still window.
        driver = WebDriver(OPTIONS.test_app, self.home)
        self.addCleanup(driver.stop)
        window = self.shown_window()
        wait_for(lambda: driver.execute("return document.activeElement?.name === 'email'"),
                 what="the e-mail field to have the focus")
        driver.wait_painted()
        # The empty field draws its caret at the start of its text box and nothing else around it.
        left, top, width, height = driver.execute(
            "const field = document.activeElement, box = field.getBoundingClientRect(), style = getComputedStyle(field);"
            "const start = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);"
            "return [Math.round(start) - 3, Math.round(box.top + parseFloat(style.borderTopWidth)), 8, field.clientHeight];")
        info = self.x.run("xwininfo", "-id", str(window)).stdout
        origin = {line.split(":")[0].strip(): int(line.split(":")[1]) for line in info.splitlines()
                  if line.strip().startswith("Absolute upper-left")}
        # Three seconds at ten frames a second: two and a half of GTK's default blink periods (1.2 s, the
        # caret hidden for half of each).
        grab = subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "10",
             "-video_size", f"{width}x{height}",
             "-i", f"{self.home.env['DISPLAY']}+{origin['Absolute upper-left X'] + left},"
                   f"{origin['Absolute upper-left Y'] + top}",
             "-t", "3", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
            env=self.home.env, capture_output=True, check=True, timeout=patience(60))
        size = width * height
        frames = [grab.stdout[i:i + size] for i in range(0, len(grab.stdout) - size + 1, size)]
        self.assertGreaterEqual(len(frames), 20)
        # The caret is dark on the field's light ground (or light on dark): a frame without that contrast has
        # no caret.
        without = [number for number, frame in enumerate(frames) if max(frame) - min(frame) < 100]
        self.assertEqual(without, [], f"frames without the caret out of {len(frames)}")

    def test_ctrl_q_hides_and_a_second_launch_shows(self):
        app = self.start(OPTIONS.app)
        window = self.shown_window()
        self.x.press(window, "ctrl+q")
        wait_for(lambda: not self.x.visible_windows(), what="the window to hide")
        time.sleep(0.5)
        self.assertTrue(app.alive(), app.errors())

        second = subprocess.run([OPTIONS.app, "--background"], env=self.home.env, capture_output=True, timeout=patience(60))
        self.assertEqual(second.returncode, 0, second.stderr)
        window = self.shown_window()
        self.assertEqual(self.x.geometry(window), (1200, 800, "IsViewable"))
        self.assertTrue(app.alive())
        time.sleep(1)  # a moment for the window to paint before its picture is kept
        self.x.screenshot(self.artefact("after-second-launch.png"), "1200x800")

    def test_background_start_keeps_the_window_hidden(self):
        app = self.start(OPTIONS.test_app, "--background")
        # The page is loaded while the window stays hidden.
        wait_for(lambda: "[probe] DOMContentLoaded ovaro://localhost/index.html" in app.output(), what="the first page")
        time.sleep(0.5)
        self.assertEqual(self.x.visible_windows(), [])
        self.assertTrue(app.alive(), app.errors())

        second = subprocess.run([OPTIONS.app], env=self.home.env, capture_output=True, timeout=patience(60))
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(self.x.geometry(self.shown_window()), (1200, 800, "IsViewable"))

    def test_without_a_display_the_start_fails_clearly(self):
        env = dict(self.home.env)
        del env["DISPLAY"]
        ended = subprocess.run([OPTIONS.app], env=env, capture_output=True, text=True, timeout=patience(60))
        self.assertEqual(ended.returncode, 101)
        self.assertEqual(ended.stderr, "error while building Ovaro Student: cannot open a display: DISPLAY is not set\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--test-app", required=True)
    parser.add_argument("--artefacts", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
