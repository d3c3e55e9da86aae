"""What the exam tests do in the midterm after its set-up: answer, attach a file, submit, and read back what
the local service and the app's own files hold.

Everything here acts on the test's own window and core, and reads the test's own private home and service.
"""
import hashlib
import json
import os
import re
import struct
import urllib.parse
import urllib.request
import zlib

from exam_setup_steps import SetupSteps
from harness import probe_video_bytes, wait_for
from pages_test import ORIGIN

MIDTERM = "asm_bio101_midterm"
READY_KEY = "kivo:computer-ready-checked"
SETUP_PATH = f"/attempt?id={MIDTERM}"

# The midterm's five questions with what the student answers; the last is the file answer.
CHOICE = ("q_mid_1", "Mitochondrion", "b")
SELECTED = ("q_mid_2", ("Cell membrane", "Ribosomes"), ["a", "c"])
SHORT = ("q_mid_3", "Mitosis")
ESSAY = ("q_mid_4", "The phospholipid bilayer lets small non-polar molecules through, while channel and carrier "
                    "proteins decide which ions and larger molecules may cross.")
FILE_QUESTION = "q_mid_5"
SKETCH_NAME = "mitochondrion-sketch.png"


def small_png(width=24, height=16):
    """A real PNG: a two-colour picture, compressed as a PNG reader expects."""
    rows = b"".join(b"\x00" + b"".join(bytes((200, 60 + x * 4, 90)) if (x // 4 + y // 4) % 2 else b"\x1e\x1e\x1e"
                                       for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def clock_seconds(text):
    """The seconds a countdown such as "59:12" or "1:02:03" shows."""
    parts = [int(p) for p in re.findall(r"\d+", text)]
    seconds = 0
    for part in parts:
        seconds = seconds * 60 + part
    return seconds


class ExamSteps(SetupSteps):
    """Mixed into a pages test case with `self.driver`, `self.home`, `self.wait_text`, `self.keep_picture`
    and `self.accessibility_violations`; `self.service_port` is where the service itself listens."""

    # ---- set-up and start ----

    def set_up_and_start_the_midterm(self, pictures=False, at_first_sight=None, when_ready=None):
        """Passes every check of the midterm's set-up as the student does and starts; answers the stored
        attempt. The student uses the set-up photo whatever its verdict. `at_first_sight` is called on the
        set-up as it opens, `when_ready` once every check has passed."""
        self.driver.execute("localStorage.setItem(arguments[0], '1')", READY_KEY)
        self.driver.go(ORIGIN + SETUP_PATH)
        self.wait_text("This computer", timeout=240)
        if at_first_sight:
            at_first_sight()
        self.wait_blockers(lambda b: "cameraOff" not in b, "the camera to be live", timeout=60)
        self.click_button("The bar moves when I speak")
        self.take_the_setup_photo()
        self.click_button("Use this photo")
        self.wait_blockers(lambda b: "baselineMissing" not in b, "the photo to count as saved", timeout=30)
        self.click_button("Check location")
        self.wait_blockers(lambda b: b == [], "every check to pass", timeout=180)
        if when_ready:
            when_ready()
        self.click_button("Start assessment")
        self.wait_text("I accept — start assessment")
        self.click_button("I accept — start assessment")
        attempt = wait_for(lambda: (s := self.stored_attempt(MIDTERM)) and s.get("status") == "in_progress" and s,
                           timeout=90, interval=0.5, what="the stored attempt to read in_progress")
        self.wait_exam()
        return attempt

    def wait_exam(self):
        """Waits until the exam view shows a question with its answers read."""
        wait_for(lambda: self.driver.execute("return document.querySelector('#question-heading') !== null"),
                 timeout=120, interval=0.5, what=f"the exam's first question; the page says {self.driver.text()[:300]!r}")

    def dismiss_rules(self):
        """The rules reminder comes 5 s after the exam opens; the student reads it and closes it."""
        self.wait_text("Exam rules", timeout=60)
        self.click_button("I understand")
        wait_for(lambda: "Exam rules" not in self.driver.text(), timeout=30, interval=0.5, what="the rules to close")

    # ---- answering ----

    def question_number(self):
        heading = self.driver.execute("return document.querySelector('#question-heading').textContent")
        return int(re.match(r"Question (\d+)", heading).group(1))

    def go_to_question(self, number):
        """Moves through the navigator, as a student clicks a question's number."""
        self.driver.execute("document.querySelectorAll('.question-nav button')[arguments[0]].click()",
                            number - 1)
        wait_for(lambda: self.question_number() == number, timeout=60, interval=0.5, what=f"question {number}")

    def next_question(self):
        number = self.question_number()
        self.click_button("Next")
        wait_for(lambda: self.question_number() == number + 1, timeout=60, interval=0.5, what=f"question {number + 1}")

    def pick_label(self, label):
        self.driver.execute("[...document.querySelectorAll('.answer-choice')].find(l => l.textContent.trim() === arguments[0])"
                            ".querySelector('input').click()", label)

    def wait_saved(self):
        wait_for(lambda: self.driver.execute("return document.querySelector('.save-line')?.textContent") == "Saved",
                 timeout=60, interval=0.5, what="the answer to be saved")

    def answer_the_two_choices(self):
        """Questions 1 and 2: one choice and several choices, each saved; the view ends on question 2."""
        self.pick_label(CHOICE[1])
        self.wait_saved()
        self.next_question()
        for label in SELECTED[1]:
            self.pick_label(label)
        self.wait_saved()

    def answer_the_written_questions(self, keep=None):
        """Questions 1 to 4: one choice, several choices, a line and an essay typed key by key. `keep` is
        called on each question's view (the pictures of every kind of question)."""
        keep = keep or (lambda name: None)
        self.pick_label(CHOICE[1])
        self.wait_saved()
        keep("exam-multiple-choice")
        self.next_question()
        for label in SELECTED[1]:
            self.pick_label(label)
        self.wait_saved()
        # The question's picture lives in the service's upload area: the core fetched it for the page.
        wait_for(lambda: self.driver.execute("const i = document.querySelector('.rich-text img');"
                                             "return i !== null && i.complete && i.naturalWidth > 0"),
                 timeout=60, interval=0.5, what="the cell diagram to show")
        keep("exam-multiple-select")
        self.next_question()
        self.driver.type(".answer-text input", SHORT[1])
        self.wait_saved()
        keep("exam-short-answer")
        self.next_question()
        self.driver.fill(".answer-essay", ESSAY[1])
        self.wait_saved()
        keep("exam-essay")

    def shown_answers(self):
        """What questions 1 to 4 show, visiting each."""
        shown = {}
        self.go_to_question(1)
        shown[CHOICE[0]] = self.driver.execute("return [...document.querySelectorAll('.answer-choice input')].filter(i => i.checked).map(i => i.value)")
        self.go_to_question(2)
        shown[SELECTED[0]] = self.driver.execute("return [...document.querySelectorAll('.answer-choice input')].filter(i => i.checked).map(i => i.value)")
        self.go_to_question(3)
        shown[SHORT[0]] = self.driver.execute("return document.querySelector('.answer-text input').value")
        self.go_to_question(4)
        shown[ESSAY[0]] = self.driver.execute("return document.querySelector('.answer-essay').value")
        return shown

    EXPECTED_SHOWN = {CHOICE[0]: [CHOICE[2]], SELECTED[0]: SELECTED[2], SHORT[0]: SHORT[1], ESSAY[0]: ESSAY[1]}

    def attach_sketch(self):
        """Question 5: a real PNG through the file input, as the picker hands it over; waits for the upload."""
        path = self.home.path(SKETCH_NAME)
        with open(path, "wb") as f:
            f.write(small_png())
        self.driver.type("input[type=file]", path)
        wait_for(lambda: self.driver.execute(
            "return [...document.querySelectorAll('.file-list li')].some(l => l.textContent.includes(arguments[0])"
            " && l.textContent.includes('Uploaded'))", SKETCH_NAME), timeout=120, interval=0.5,
            what=f"{SKETCH_NAME} to be uploaded; the page says {self.driver.text()[-400:]!r}")
        self.wait_saved()
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def check_the_recording_status_beside_the_badges(self, picture):
        """The recording status opened from the exam bar shows each recording's pieces and how many were sent
        without covering any proctoring badge or the camera's preview; its button closes it again, and so does
        Escape pressed in a question, which keeps the focus."""
        toggle = "[...document.querySelectorAll('.exam-bar button')].find(b => b.textContent === 'Recording status').click()"
        self.driver.execute(toggle)
        wait_for(lambda: self.driver.execute("return document.querySelectorAll('.recording-status-row').length") == 2,
                 timeout=60, interval=0.5, what="the camera's and the microphone's rows of the recording status")
        covered = self.driver.execute(
            "const panel = document.querySelector('.recording-status-panel').getBoundingClientRect();"
            "const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;"
            "return [...document.querySelectorAll('.exam-status li, .camera-watch-preview')]"
            "  .filter(e => !apart(panel, e.getBoundingClientRect())).map(e => e.textContent || e.className);")
        self.assertEqual(covered, [], "the recording status covers proctoring badges or the camera's preview")
        self.assertTrue(self.driver.execute("return document.querySelector('.camera-watch-preview') !== null"),
                        "no camera preview beside the recording status")
        inside = self.driver.execute("const r = document.querySelector('.recording-status-panel').getBoundingClientRect();"
                                     "return r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;")
        self.assertTrue(inside, "the recording status reaches past the window")
        for row in self.driver.execute("return [...document.querySelectorAll('.recording-status-row dd')].map(d => d.innerText)"):
            self.assertRegex(row, r"(\d+ of \d+ sent|Nothing to send yet)$")
        self.keep_picture(picture)
        closed = "return document.querySelector('.recording-status-panel') === null"
        self.driver.execute(toggle)
        wait_for(lambda: self.driver.execute(closed), timeout=30, interval=0.5, what="the recording status to close")

        # Opened again, then the student goes back to a question and presses Escape there.
        self.driver.execute(toggle)
        wait_for(lambda: not self.driver.execute(closed), timeout=30, interval=0.5, what="the recording status to open again")
        in_question = "return document.activeElement?.closest('.exam-questions') != null"
        self.driver.execute("document.querySelector('.exam-questions input, .exam-questions textarea').focus()")
        self.assertTrue(self.driver.execute(in_question), "the focus in a question")
        self.x.press(wait_for(self.x.visible_windows, what="the app's window")[0], "Escape")
        wait_for(lambda: self.driver.execute(closed), timeout=30, interval=0.5,
                 what="Escape in a question to close the recording status")
        self.assertTrue(self.driver.execute(in_question), "the focus left the question as the recording status closed")

    def remaining_seconds(self):
        text = wait_for(lambda: self.driver.execute("return document.querySelector('[role=timer]')?.textContent"),
                        timeout=60, interval=0.5, what="the countdown")
        return clock_seconds(text)

    # ---- submission ----

    def open_the_submit_dialog(self):
        self.click_button("Submit")
        self.wait_text("Submit your attempt?")

    def after_submit_state(self):
        return self.driver.execute("return document.querySelector('[data-state]')?.dataset.state ?? null")

    def wait_after_submit_state(self, state, timeout=240):
        wait_for(lambda: self.after_submit_state() == state, timeout=timeout, interval=1,
                 what=f"the after-submit page to say {state} (says {self.after_submit_state()}: {self.driver.text()[:300]!r})")

    # ---- what the service and the app's files hold ----

    def admin(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.service_port}{path}", timeout=30) as f:
            return json.load(f)

    def object_bytes(self, key):
        """The bytes of a file the service stores (an uploaded answer file)."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.service_port}/__admin/objects/{key}", timeout=30) as f:
            return f.read()

    def service_state(self):
        return self.admin("/__admin/state")

    def requests_to(self, path, method=None):
        query = {"path": path, **({"method": method} if method else {})}
        return self.admin("/__admin/requests?" + urllib.parse.urlencode(query))

    def recording_files(self, attempt):
        """The recording pieces the app keeps on disk for the attempt (in a chunks folder of the data folder,
        the student's own or the shared one)."""
        found = []
        for folder, _, names in os.walk(self.home.dirs["data"]):
            parts = os.path.relpath(folder, self.home.dirs["data"]).split(os.sep)
            if any(parts[i] == "chunks" and parts[i + 1] == attempt for i in range(len(parts) - 1)):
                found += [os.path.join(folder, name) for name in names]
        return found

    def piece_file(self, chunk):
        """A file holding the bytes the service received for a recording piece (the app's own copy is given
        back once the service has them all)."""
        path = self.home.path(chunk["storage_key"].replace("/", "_"))
        with open(path, "wb") as f:
            f.write(self.object_bytes(chunk["storage_key"]))
        return path

    def check_camera_pieces_decode(self, pieces, artefact):
        """Each camera piece after the first plays once appended to the first; the first plays alone. The last
        file read is kept as `artefact`."""
        for index, piece in enumerate(pieces):
            try:
                stream = probe_video_bytes(pieces[0] if index == 0 else pieces[0] + piece, keep=artefact)
            except AssertionError as e:
                self.fail(f"camera piece {index}: {e}")
            self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("h264", 640, 480), stream)
            # ffprobe leaves the count out when it read no frame at all.
            self.assertGreater(int(stream.get("nb_read_frames", 0)), 0,
                               f"camera piece {index} of {len(pieces)} ({len(piece)} bytes): {stream}")
