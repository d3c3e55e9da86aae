"""The supervised midterm taken end to end in the real window, against the local service.

    exam_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The test program gives the web view WebKit's synthetic camera and microphone; a private message bus with
scripted network manager and Bluetooth services stands in for the system bus, and the position comes from
the local service's lookup. The service listens on a port of its own behind a door on the port the app
calls, so that a test can take the service away from the app and give it back with its state kept. The
demo student sets up, starts, answers the five questions (one with a real PNG), reloads the page in the
middle (the exam resumes: no second lockdown entry, no rules again) and submits; the service then holds
the answers, the submission and the recordings. A second run submits while the service is away. A
picture of each exam state is kept in the artefacts folder and axe-core runs inside the web view on it.
"""
import hashlib
import json
import os
import sys
import time
import unittest
import urllib.parse

import pages_test
import pages_two_test
from doorway import Doorway
from exam_steps import CHOICE, ESSAY, FILE_QUESTION, MIDTERM, SELECTED, SHORT, SKETCH_NAME, ExamSteps
from exam_setup_steps import type_of_event
from harness import LocalService, SystemBusMock, free_port, parse_page_test_options, wait_for
from pages_two_test import CalmPollCase

QUESTIONS = [CHOICE[0], SELECTED[0], SHORT[0], ESSAY[0], FILE_QUESTION]
FULL_TIME = 3600


class ExamCase(CalmPollCase, ExamSteps):
    """A private desktop, the local service behind its door and the scripted system bus; the app signed in
    with the assessments stored."""

    wait_for_local_assessments = pages_two_test.PagesTwoTest.wait_for_local_assessments

    # Whether the service sits behind a door the test can shut, on a port of its own. The service names
    # its own address in what it sends (the addresses of files and pictures): without the door that is the
    # address the app calls, as in use.
    BEHIND_A_DOOR = False

    def setUp(self):
        self.xvfb, self.home, self.x = self.open_desktop()
        app_port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        self.service_port = free_port() if self.BEHIND_A_DOOR else app_port
        self.service = LocalService(pages_test.OPTIONS.service, self.home, self.service_port)
        self.addCleanup(self.service.stop)
        if self.BEHIND_A_DOOR:
            self.door = Doorway(app_port, self.service_port)
            self.door.open()
            self.addCleanup(self.door.shut)
        SystemBusMock(self, self.home)
        self.open_window()
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()

    def service_requests(self, path):
        # Asked of the service itself, so that the answer comes also while the door is shut.
        return self.requests_to(path)

    def take_the_service_away(self):
        """Shuts the door and waits until the app counts itself offline."""
        self.door.shut()
        wait_for(lambda: self.command("get_network_state").get("is_online") is False, timeout=180, interval=1,
                 what="the app to count itself offline")

    def submit_from_the_dialog(self, in_the_dialog=None, once_clicked=None):
        """Opens the submit dialog, does `in_the_dialog` there, clicks "Submit attempt", does `once_clicked`
        and waits for the after-submit page."""
        self.open_the_submit_dialog()
        if in_the_dialog:
            in_the_dialog()
        self.click_button("Submit attempt")
        if once_clicked:
            once_clicked()
        wait_for(lambda: self.path().startswith("/assessments/result"), timeout=120, interval=0.5,
                 what=f"the after-submit page (shows {self.path()}: {self.driver.text()[:300]!r})")

    def submit_while_the_service_is_away(self):
        """Takes the service away and submits; returns once the after-submit page says the submission waits
        on this computer."""
        self.take_the_service_away()
        self.submit_from_the_dialog()
        self.wait_after_submit_state("offline")

    def wait_proctoring_on(self):
        for badge in ("Screen recording", "Camera on", "Microphone on", "Location shared"):
            self.wait_text(badge, timeout=120)


class MidtermExamTest(ExamCase):

    # Named per desktop: the X11 and the Wayland midterm run side by side and keep their files in one folder.
    CAMERA_ARTEFACT = "exam-camera.mp4"

    def test_the_demo_student_takes_the_midterm_and_the_service_holds_everything(self):
        attempt = self.set_up_and_start_the_midterm()["id"]
        self.wait_text("Exam rules", timeout=60)
        self.keep_checked("exam-rules-reminder")
        self.dismiss_rules()
        self.wait_proctoring_on()
        self.assertLess(self.remaining_seconds(), FULL_TIME + 1)
        self.answer_the_written_questions(keep=self.keep_checked)

        # A reload in the middle: every typed answer is shown again and the clock goes on from where it was.
        self.assertEqual(self.shown_answers(), self.EXPECTED_SHOWN)
        before = self.remaining_seconds()
        self.driver.reload()
        self.wait_exam()
        self.check_the_reload_resumed_the_exam(attempt)
        self.assertEqual(self.shown_answers(), self.EXPECTED_SHOWN)
        # The core lists the attempt as unsubmitted work, but the window is back in it: no recovery dialog.
        listed = self.command("check_unsubmitted_attempts")
        self.assertIn(attempt, [a["attempt_id"] for a in listed])
        self.assertNotIn("Attempts not yet submitted", self.driver.text())
        after = self.remaining_seconds()
        self.assertLessEqual(after, before)
        self.assertLess(after, FULL_TIME - 10, "the clock started again from the full time")
        self.check_a_wrong_typed_re_read_keeps_the_exam()

        self.go_to_question(5)
        sketch_digest = self.attach_sketch()
        self.keep_checked("exam-file-answer")

        # The synthetic camera's picture is mostly black: the camera watch counts it as covered and warns.
        self.wait_text("Your camera looks covered or too dark", timeout=180)
        self.keep_checked("exam-camera-warning")
        self.check_a_failed_re_read_keeps_the_exam(attempt)

        self.submit_from_the_dialog(in_the_dialog=self.check_the_submit_dialog, once_clicked=self.keep_the_submission_steps)
        self.wait_after_submit_state("sent")
        self.keep_checked("after-submit-sent")

        self.check_the_service_holds_the_attempt(attempt, sketch_digest)

    def check_the_reload_resumed_the_exam(self, attempt):
        """A reload resumes the exam: the rules the student closed a moment ago stay closed, and neither the
        lockdown's entry nor the system snapshot is written a second time."""
        opened = self.remaining_seconds()
        wait_for(lambda: self.remaining_seconds() <= opened - 8, timeout=120, interval=0.5,
                 what="the exam's clock to run 8 s past the reload")
        closed_at, now = self.driver.execute(
            "return [JSON.parse(localStorage.getItem('kivo.exam.' + arguments[0]) ?? '{}').rulesClosedAt, Date.now()]",
            attempt)
        self.assertIsInstance(closed_at, int, "the closing of the rules was not kept")
        # The midterm brings its rules back 900 s after each closing.
        if now - closed_at < 850_000:
            self.assertNotIn("Exam rules", self.driver.text())
        events = self.activity_events(attempt)
        types = [type_of_event(e) for e in events]
        self.check_the_lockdown_record(events, types)
        self.assertEqual(types.count("system_info_snapshot"), 1, types)

    def check_a_wrong_typed_re_read_keeps_the_exam(self):
        """The service answers a background re-read of the student's assessments with the midterm's
        questions and duration of the wrong types. The core keeps the copy it has: after a reload the exam
        shows the same questions and the same time left."""
        content = "/api/assessments/student-content"
        stored = self.command("get_local_assessment", {"assessmentId": MIDTERM})
        wrong = {**stored, "questions": "garbage", "duration": "x"}
        self.add_service_fault({"method": "POST", "path": content, "status": 200, "times": 1,
                                "body": json.dumps({"changed": True, "assessments": [wrong]})})

        def re_read_and_refreshed():
            # The course data is refreshed after the assessments of the same pass are stored.
            answered = [r["id"] for r in self.requests_to(content) if r["fault"]]
            if answered and any(r["id"] > answered[0] for r in self.requests_to("/api/grades/student")):
                return True
            if not answered:
                self.send_server_hint("assessment.updated")
            return False

        wait_for(re_read_and_refreshed, timeout=180, interval=2,
                 what="the core to read the student's assessments again, answered with the wrong types")
        before = self.remaining_seconds()
        reloaded_at = time.monotonic()
        self.driver.reload()
        self.wait_exam()
        shown = self.driver.execute("return document.querySelectorAll('.question-nav button').length")
        self.assertEqual(shown, len(QUESTIONS), f"the page says {self.driver.text()[:300]!r}")
        after = self.remaining_seconds()
        self.assertLessEqual(after, before)
        # The clock goes on from the time it saved last, a few seconds before the reload.
        self.assertGreaterEqual(after, before - (time.monotonic() - reloaded_at) - 30, "time was lost in the reload")

    def check_the_lockdown_record(self, events, types):
        """The lockdown's entry is written once for the attempt, whatever the reloads."""
        failed = [e.get("metadata") for e in events if type_of_event(e) == "exam_lockdown_failed"]
        self.assertEqual(types.count("exam_lockdown_entered"), 1, f"{types}; the failures' records: {failed}")

    def check_a_failed_re_read_keeps_the_exam(self, attempt):
        """The page reads the stored attempt again when the student comes back to the window a minute after
        the last read. That read fails here (the core refuses it, as a locked database does): the exam stays
        on screen with its lockdown, its recorders and its answers, says quietly that it could not be brought
        up to date, and reads again on its own once the core answers."""
        chunks_before = self.stored_chunk_count(attempt)
        # The page's calls reach the core as DOM events: the test answers this one read itself, with the
        # core's refusal, before the shell sees it.
        self.driver.execute(
            "window.__refuseReads = true;"
            "window.addEventListener('ovaro:call', (event) => {"
            "  const call = JSON.parse(event.detail);"
            "  if (!window.__refuseReads || call.message.cmd !== 'get_attempt_by_assessment_id') return;"
            "  event.stopImmediatePropagation();"
            "  const value = JSON.stringify({ok: false, error: 'database is locked'});"
            "  setTimeout(() => document.dispatchEvent(new CustomEvent('ovaro:reply', {detail: 'v' + call.id + ':' + value})));"
            "}, true);")

        def comes_back():
            # The student comes back to the window; the read counts as old a minute after the last one.
            self.driver.execute("window.dispatchEvent(new Event('focus'))")
            return "This page could not be brought up to date just now" in self.driver.text()

        wait_for(comes_back, timeout=180, interval=2, what="the failed re-read's notice")
        self.keep_checked("exam-kept-after-a-failed-read")
        self.assertTrue(self.driver.execute("return document.querySelector('#question-heading') !== null"))
        self.wait_proctoring_on()
        self.assertTrue(self.full_screen(), "the lockdown's full screen ended with the failed read")
        wait_for(lambda: self.stored_chunk_count(attempt) > chunks_before, timeout=120, interval=1,
                 what="the recorders to keep storing pieces after the failed read")
        self.driver.execute("window.__refuseReads = false")
        wait_for(lambda: "could not be brought up to date" not in self.driver.text(), timeout=120, interval=1,
                 what="the page to read the attempt again once the core answers")
        self.assertTrue(self.driver.execute("return document.querySelector('#question-heading') !== null"))

    def stored_chunk_count(self, attempt):
        stats = self.command("get_recording_stats", {"attemptId": attempt})
        return stats["totalVideoChunks"] + stats["totalAudioChunks"]

    def full_screen(self):
        return self.driver.execute("return innerWidth === screen.width && innerHeight === screen.height")

    def check_the_submit_dialog(self):
        self.assertIn("You have answered 5 of 5 questions", self.driver.text())
        self.keep_checked("exam-submit-dialog")

    def keep_the_submission_steps(self):
        """A picture of the submission's steps: they show while the recordings finish."""
        wait_for(lambda: self.driver.execute("return document.querySelector('.exam-steps, [data-state]') !== null"),
                 timeout=60, interval=0.2, what="the submission's steps")
        if self.driver.execute("return document.querySelector('.exam-steps') !== null"):
            self.keep_picture("exam-submitting")

    def check_the_service_holds_the_attempt(self, attempt, sketch_digest):
        state = self.service_state()
        stored = next(a for a in state["attempts"] if a["id"] == attempt)
        self.assertEqual(stored["assessment_id"], MIDTERM)
        answers = {a["question_id"]: a["student_answer"] for a in stored["answers"]}
        self.assertEqual(sorted(answers), sorted(QUESTIONS), answers)
        written = {CHOICE[0]: CHOICE[2], SELECTED[0]: json.dumps(SELECTED[2], separators=(",", ":")), SHORT[0]: SHORT[1],
                   ESSAY[0]: ESSAY[1]}
        self.assertEqual({q: answers[q].get("text") for q in written}, written)

        # The submission, sent once under the key its request carried.
        submissions = [s for s in state["submissions"] if s["attempt_id"] == attempt]
        self.assertEqual(len(submissions), 1, submissions)
        sent = [r for r in self.requests_to(f"/api/assessment-attempts/{attempt}/submit", "POST") if r["status"] == 200]
        self.assertTrue(sent)
        keys = {r["headers"].get("Idempotency-Key") for r in sent}
        self.assertEqual(keys, {submissions[0]["idempotency_key"]})
        self.assertTrue(submissions[0]["idempotency_key"])

        # The file answer names the stored sketch, whose bytes at the service are the sketch's.
        file_answer = answers[FILE_QUESTION]
        self.assertEqual(file_answer["text"], SKETCH_NAME)
        files = file_answer["metadata"]["files"]
        self.assertEqual([(f["fileName"], f["contentType"], f["hash"]) for f in files], [(SKETCH_NAME, "image/png", sketch_digest)])
        self.assertEqual(file_answer["metadata"]["uploadStatus"], "uploaded")
        self.assertEqual(hashlib.sha256(self.object_bytes(files[0]["storageKey"])).hexdigest(), sketch_digest)

        self.check_the_recordings(attempt, state)

        # Environment snapshots, the location and the window's activity reached the service for this attempt.
        kinds = {r["kind"] for r in state["reports"] if r["attempt_id"] == attempt}
        for kind in ("environment_snapshot", "location", "activity"):
            self.assertIn(kind, kinds)

    def check_the_recordings(self, attempt, state):
        chunks = [c for c in state["chunks"] if c["session_id"] == attempt]
        by_type = {}
        for chunk in chunks:
            by_type.setdefault(chunk["type"], []).append(chunk)
        print(f"chunks: { {t: len(c) for t, c in by_type.items()} }", file=sys.stderr)
        self.assertEqual(set(by_type), {"screen", "camera", "audio"}, sorted(by_type))
        for kind, listed in by_type.items():
            listed.sort(key=lambda c: c["index"])
            self.assertEqual([c["index"] for c in listed], list(range(len(listed))), kind)
            # The bytes the service keeps are the ones whose digest the app signed into the upload.
            for chunk in listed:
                digest = hashlib.sha256(self.object_bytes(chunk["storage_key"])).hexdigest()
                self.assertEqual(digest, chunk["sha256"], f"{kind} chunk {chunk['index']}")
        # The service has the submission and every piece: the app gives its copies' space back.
        print(f"recording pieces on disk once all was sent: {len(self.recording_files(attempt))}", file=sys.stderr)
        wait_for(lambda: not self.recording_files(attempt), timeout=120, interval=2,
                 what="the app to remove the recording pieces the service has")
        # What the core registered for each camera and microphone piece is what reached the service.
        registered = {}
        for kind in ("camera", "audio"):
            for chunk in self.command("get_chunks_for_upload" if kind == "camera" else "get_audio_chunks_for_upload",
                                      {"attemptId": attempt, "limit": 1000}) or []:
                registered[(kind, chunk["chunkIndex"])] = chunk.get("sha256")
        for (kind, index), digest in registered.items():
            if digest:
                self.assertEqual(digest, by_type[kind][index]["sha256"], f"{kind} chunk {index}")
        # The recording manifests: each chunk names the manifest of its recording, and the session's end
        # counts them all.
        # The recording manifests: the chunks of a recording name its manifest, and the proctoring session's
        # end (queued by the submission, sent by the sync worker) counts every chunk of each.
        ends = lambda: self.requests_to(f"/api/proctoring/desktop/sessions/{attempt}/end", "POST")  # noqa: E731
        try:
            ended = wait_for(lambda: next((s for s in self.service_state()["sessions"]
                                           if s["id"] == attempt and s["status"] == "ended"), None),
                             timeout=300, interval=2, what="the proctoring session to be ended at the service")
        except AssertionError as e:
            raise AssertionError(f"{e}; ends sent: {ends()}; the core's queue: {self.command('get_sync_status')}") from None
        end = [r for r in ends() if r["status"] == 200]
        self.assertTrue(end, "no accepted end of the session")
        recordings = end[-1]["claims"]["recordings"]
        for kind, listed in by_type.items():
            self.assertEqual({c["manifest_id"] for c in listed}, {recordings[kind]["manifestId"]}, f"{kind}: {recordings}")
            self.assertEqual(recordings[kind]["totalChunks"], len(listed), kind)
        self.assertIsNotNone(ended["ended_at"])
        pieces = []
        for chunk in by_type["camera"]:
            pieces.append(self.object_bytes(chunk["storage_key"]))
        self.assertEqual(pieces[0][4:8], b"ftyp")
        self.check_camera_pieces_decode(pieces, os.path.join(pages_test.OPTIONS.artefacts, self.CAMERA_ARTEFACT))


class OfflineSubmissionTest(ExamCase):

    BEHIND_A_DOOR = True

    def test_a_submission_without_the_service_is_sent_once_it_is_back(self):
        attempt = self.set_up_and_start_the_midterm()["id"]
        self.dismiss_rules()
        self.pick_label(CHOICE[1])
        self.wait_saved()

        self.take_the_service_away()
        self.open_the_submit_dialog()
        self.click_button("Submit attempt")
        wait_for(lambda: self.path().startswith("/assessments/result") or
                 self.driver.execute("return document.querySelector('.exam-failure') !== null"),
                 timeout=120, interval=0.5, what="the after-submit page or the failure view")
        if not self.path().startswith("/assessments/result"):
            self.keep_checked("exam-submit-failed-offline")
            self.fail(f"the submission failed while offline: {self.driver.text()[:600]!r}")
        self.wait_after_submit_state("offline")
        self.keep_checked("after-submit-offline")
        self.assertEqual([s for s in self.service_state()["submissions"] if s["attempt_id"] == attempt], [])

        # The service comes back: the page says sent without the student doing anything.
        self.door.open()
        self.wait_after_submit_state("sent", timeout=300)
        self.keep_checked("after-submit-sent-after-offline")
        submissions = [s for s in self.service_state()["submissions"] if s["attempt_id"] == attempt]
        self.assertEqual(len(submissions), 1, submissions)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
