"""What the exam set-up tests do on the page and ask of the core, and the stand-in prohibited program.

Everything here acts on the test's own window, its own core (through the page bridge) and processes the
test started itself.
"""
import json
import os
import shutil
import subprocess
import tempfile

from harness import end_process, wait_for

# Rows of the core's prohibited list, tried in order: the first that no process on this machine matches
# is the name the stand-in program runs under. Names no desktop or build tool here uses, and which other
# tests of the program are unlikely to pick, so that "close them all" can end nothing but this test's own.
# All are of the categories that are only listed, never ended by the exam's automatic loop: an exam
# running in another test on this machine must not end the stand-in while this test waits for the scan.
STAND_IN_NAMES = ("vmsrvc", "vboxheadless", "perplexity")


def word_match(name, pattern):
    """The core's rule: `pattern` is a whole word of `name` (neighbours neither letters, digits nor other
    scripts), without regard to case."""
    name = name.lower()
    at = name.find(pattern)
    while at >= 0:
        end = at + len(pattern)
        outside = lambda c: not (c.isascii() and c.isalnum()) and ord(c) < 0x80  # noqa: E731
        if (at == 0 or outside(name[at - 1])) and (end == len(name) or outside(name[end])):
            return True
        at = name.find(pattern, at + 1)
    return False


def process_names():
    """(pid, short name, program file name) of every process this user can see."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        try:
            exe = os.path.basename(os.readlink(f"/proc/{entry}/exe"))
        except OSError:
            exe = ""
        found.append((int(entry), comm, exe))
    return found


class StandInProgram:
    """A copy of sleep, run by the test under the name of a listed program; ended by the test's cleanups
    when the core has not ended it. `new_session` starts it in a session of its own, as a program the
    developer or another test started would run."""

    def __init__(self, test, home, new_session=False):
        running = process_names()
        free = [name for name in STAND_IN_NAMES
                if not any(word_match(comm, name) or word_match(exe, name) for _, comm, exe in running)]
        if not free:
            test.skipTest("every stand-in name matches a process already running on this machine")
        self.name = free[0]
        folder = tempfile.mkdtemp(prefix="ovaro-stand-in-", dir=home.root)
        self.path = os.path.join(folder, self.name)
        shutil.copy("/bin/sleep", self.path)
        self.process = subprocess.Popen([self.path, "3600"], stdin=subprocess.DEVNULL, start_new_session=new_session)
        test.addCleanup(end_process, self.process)

    @property
    def pid(self):
        return self.process.pid

    def ended(self):
        return self.process.poll() is not None


def type_of_event(event):
    """An activity event's type, under either spelling the core stores."""
    return event.get("eventType") or event.get("event_type")


def parsed(value):
    """A command's value: commands that answer JSON text are read once more."""
    if isinstance(value, str):
        return json.loads(value) if value else None
    return value


# A camera behind a grey card: every picture the page draws from a video is an even mid grey, light enough
# not to count as dark, with no face anywhere. __uncoverCamera() gives the camera back.
COVERED_CAMERA = """
const draw = CanvasRenderingContext2D.prototype.drawImage;
window.__uncoverCamera = () => { CanvasRenderingContext2D.prototype.drawImage = draw; };
CanvasRenderingContext2D.prototype.drawImage = function (source, ...rest) {
  if (!(source instanceof HTMLVideoElement)) return draw.call(this, source, ...rest);
  this.save();
  this.fillStyle = 'rgb(128, 128, 128)';
  this.fillRect(0, 0, this.canvas.width, this.canvas.height);
  this.restore();
};
"""


class SetupSteps:
    """Mixed into a pages test case: `self.driver` is the window, `self.keep_picture` and
    `self.accessibility_violations` come from the case."""

    def blockers(self):
        return self.driver.execute("return [...document.querySelectorAll('[data-blocker]')].map(b => b.dataset.blocker)")

    def wait_blockers(self, predicate, what, timeout=90):
        return wait_for(lambda: predicate(self.blockers()), timeout=timeout, interval=0.5,
                        what=f"{what} (blockers {self.blockers()})")

    def button_state(self, label, within=""):
        """None when no button (inside the elements `within` selects, when given) has this label, else
        whether it is enabled."""
        return self.driver.execute(
            f"const b = [...document.querySelectorAll('{within} button')].find(b => b.textContent === arguments[0]);"
            "return b ? !b.disabled : null", label)

    # What the set-up photo's verdict says when no face was confirmed, and when one was.
    UNCONFIRMED_PHOTO = "You can still use this one"
    CONFIRMED_PHOTO = "Your face is clearly visible"

    def take_the_setup_photo(self, unconfirmed=False):
        """Takes the set-up photo and waits for its verdict. The synthetic camera shows no face, but the face
        detector now and then finds one in its moving pattern (on a busy machine, in five photos running):
        either verdict lets the student use the photo. With `unconfirmed`, the camera is covered as by a
        grey card while the photo is taken, so that no look can find a face and the verdict is the warning."""
        if unconfirmed:
            self.driver.execute(COVERED_CAMERA)
        try:
            self.click_button("Take the photo")
            verdict = wait_for(
                lambda: next((v for v in (self.UNCONFIRMED_PHOTO, self.CONFIRMED_PHOTO) if v in self.driver.text()), None),
                timeout=120, interval=0.2, what=f"the set-up photo's verdict; the page says {self.driver.text()[:300]!r}")
        finally:
            if unconfirmed:
                self.driver.execute("window.__uncoverCamera()")
        if unconfirmed:
            self.assertEqual(verdict, self.UNCONFIRMED_PHOTO, "a face found by a camera that shows none")
        return verdict

    def click_button(self, label, timeout=60, within=""):
        wait_for(lambda: self.button_state(label, within), timeout=timeout, interval=0.5,
                 what=f"the button {label!r} to be enabled")
        self.driver.execute(f"[...document.querySelectorAll('{within} button')]"
                            ".find(b => b.textContent === arguments[0]).click()", label)

    def keep_checked(self, name, card=None):
        """The picture of the window, checked; `card` names a card (its heading) to
        bring into view first."""
        if card:
            self.driver.execute("[...document.querySelectorAll('.card h2')].find(h => h.textContent === arguments[0])"
                                ".closest('.card').scrollIntoView({block: 'center'})", card)
        self.keep_picture(name)

    def command(self, cmd, args=None):
        """The value of one command through the page bridge; a refusal fails the test."""
        answer = self.driver.call(cmd, args)
        self.assertTrue(isinstance(answer, dict) and answer.get("ok"), f"{cmd}: {answer}")
        return parsed(answer["value"])

    def stored_attempt(self, assessment):
        return self.command("get_attempt_by_assessment_id", {"assessmentId": assessment})

    def device_profile(self):
        return self.command("get_device_profile", {"maxAgeMs": 86_400_000})

    def activity_events(self, attempt_id):
        """The core's stored events of an attempt, each with its metadata read."""
        events = self.command("get_activity_events_for_attempt", {"attemptId": attempt_id}) or []
        for event in events:
            metadata = event.get("metadata")
            if isinstance(metadata, str):
                event["metadata"] = json.loads(metadata)
        return events

    def events_of_type(self, attempt_id, event_type):
        return [e for e in self.activity_events(attempt_id) if type_of_event(e) == event_type]

    def navigate_in_page(self, path):
        """Moves the page's router to `path` without loading the document again, so that what the test
        put into the page (a console hook) stays."""
        self.driver.execute("history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'))",
                            path)
