"""The supervised midterm end to end in the real window on a Wayland desktop of the test's own.

    tests/wayland_session.sh python3 wayland_exam_test.py --app ovaro-student-test --service devservice \
        --auth-base URL --axe axe.min.js --artefacts DIR

Run inside tests/wayland_session.sh (a headless compositor, PipeWire and the desktop portal that shares
its one output without asking): the app runs on GDK's Wayland back end and takes the midterm as the X11
test does. Beyond that test: the keyboard shortcuts are inhibited while the exam runs (the compositor says
so), the lockdown's record says the focus guard could not run (the compositor keeps the front to itself),
and the screen recording's pieces decode and show what the app's own screenshot of the exam shows.
"""
import base64
import json
import os
import subprocess
import sys
import time
import unittest

import exam_test
import pages_test
from exam_setup_steps import parsed, type_of_event
from harness import Home, parse_page_test_options, patience, probe_video

# Pictures are compared at this size, in grey: enough to tell the exam's page from a black or other screen.
SMALL = (32, 18)
FOCUS_REFUSED = "failed to start the focus guard: the desktop does not let the exam window stay in front"


def private_wayland_desktop(test):
    """A private home on the Wayland desktop this test runs in: (None, home, None)."""
    home = Home("", sound=False)
    test.addCleanup(home.remove)
    home.env.pop("DISPLAY", None)
    # The app shares the desktop's runtime folder and bus, as on any desktop: it finds the compositor,
    # PipeWire with its PulseAudio side, and the desktop portal where their clients look for them.
    for name in ("XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        home.env[name] = os.environ[name]
    # WebKit draws on the compositor without a GPU as it is: it falls back to shared-memory buffers.
    home.env["GDK_BACKEND"] = "wayland"
    return None, home, None


def small_grey(source):
    """A picture file as SMALL grey bytes, decoded by ffmpeg."""
    command = ["ffmpeg", "-v", "error", "-i", source, "-frames:v", "1", "-vf", f"scale={SMALL[0]}:{SMALL[1]}",
               "-f", "rawvideo", "-pix_fmt", "gray", "-"]
    out = subprocess.run(command, capture_output=True, timeout=patience(60))
    if out.returncode != 0 or len(out.stdout) != SMALL[0] * SMALL[1]:
        raise AssertionError(f"ffmpeg could not read a picture of {source}: {out.stderr.decode()[-400:]}")
    return out.stdout


def small_grey_frames(path):
    """A video's pictures, one a second from its start, as SMALL grey bytes each, decoded by ffmpeg."""
    size = SMALL[0] * SMALL[1]
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", f"fps=1,scale={SMALL[0]}:{SMALL[1]}",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, timeout=patience(60))
    if out.returncode != 0 or not out.stdout or len(out.stdout) % size:
        raise AssertionError(f"ffmpeg could not read the pictures of {path}: {out.stderr.decode()[-400:]}")
    return [out.stdout[i:i + size] for i in range(0, len(out.stdout), size)]


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


# The faults of one screenshot that the next one does not inherit: a share's stream that did not start, and a
# portal call not answered in time.
PASSING_FAULTS = ("pipewire stream", "Timeout was reached")


class WaylandMidtermTest(exam_test.MidtermExamTest):

    CAMERA_ARTEFACT = "wayland-exam-camera.mp4"

    def open_desktop(self):
        return private_wayland_desktop(self)

    def screenshot(self, path):
        """The screen as the app's own screenshot shows it: on Wayland only the desktop portal pictures it."""
        asked = time.monotonic()
        answer = self.driver.call("capture_screenshot")
        if not answer.get("ok") and any(passing in str(answer.get("error")) for passing in PASSING_FAULTS):
            # On a machine loaded past its cores a share's stream now and then fails to start, or the portal
            # answers a call after the program's 10 s, as the screenshot loop of wayland.screen allows (one in
            # twenty); the next picture opens a new share.
            print(f"screenshot {os.path.basename(path)}: {answer['error']}; asked again", file=sys.stderr)
            answer = self.driver.call("capture_screenshot")
        self.assertTrue(answer.get("ok"), f"capture_screenshot: {answer}")
        shot = parsed(answer["value"])
        # Each share the portal opens for a picture takes its time; a failed run shows how close they came.
        print(f"screenshot {os.path.basename(path)}: {time.monotonic() - asked:.1f} s", file=sys.stderr)
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["base64_jpeg"]))
        return path

    def take_picture(self, name):
        """The picture kept for a person to look at, as the app's own screenshot shows the screen."""
        os.makedirs(pages_test.OPTIONS.artefacts, exist_ok=True)
        self.driver.wait_painted()
        self.screenshot(os.path.join(pages_test.OPTIONS.artefacts, f"wayland-{name}.jpg"))

    def wait_proctoring_on(self):
        super().wait_proctoring_on()
        # The keyboard counts as held only when the compositor said the inhibitor on the window is active.
        self.assertEqual(self.command("check_computer_ready")["keyboard"], "ready")
        self.assertIs(self.command("check_accessibility_permission"), True)
        if not hasattr(self, "exam_picture"):
            path = self.screenshot(self.home.path("exam-screenshot.jpg"))
            self.exam_picture = small_grey(path)

    def full_screen(self):
        """The window covers the desktop's one output (WebKit's screen size on Wayland is not the output's)."""
        width, height = (int(n) for n in os.environ["OVARO_WAYLAND_SIZE"].split("x"))
        shown = self.driver.execute("return [innerWidth, innerHeight, screen.width, screen.height]")
        print(f"window and screen as the page sees them: {shown}", file=sys.stderr)
        return shown[:2] == [width, height]

    def check_the_lockdown_record(self, events, types):
        self.assertEqual(types.count("exam_lockdown_entered"), 0, types)
        failed = [e for e in events if type_of_event(e) == "exam_lockdown_failed"]
        self.assertTrue(failed, types)
        for event in failed:
            self.assertIn(FOCUS_REFUSED, json.dumps(event), event)

    def check_the_recordings(self, attempt, state):
        super().check_the_recordings(attempt, state)
        screen = sorted((c for c in state["chunks"] if c["session_id"] == attempt and c["type"] == "screen"),
                        key=lambda c: c["index"])
        self.assertTrue(screen, "no screen pieces")
        self.assertGreater(sum(self.exam_picture) / len(self.exam_picture), 40, "the screenshot itself is dark")
        differences = []
        for chunk in screen:
            path = self.piece_file(chunk)
            stream = probe_video(path)
            self.assertEqual(stream["codec_name"], "h264", chunk["index"])
            self.assertGreater(int(stream["nb_read_frames"]), 0, chunk["index"])
            # A picture a second: a piece that shows the screen has some picture that is not one flat colour
            # (a page reloading is blank for a moment, which on a busy machine may be all a second shows).
            frames = small_grey_frames(path)
            self.assertGreater(max(max(f) - min(f) for f in frames), 30,
                               f"screen piece {chunk['index']} is one flat colour throughout")
            differences.append(min(mean_difference(f, self.exam_picture) for f in frames))
        print(f"screen pieces against the exam's screenshot: {[round(d, 1) for d in differences]}", file=sys.stderr)
        # The recording shows the exam's page while the exam runs: some piece looks like its screenshot.
        self.assertLess(min(differences), 8, differences)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
