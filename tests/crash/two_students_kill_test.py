#!/usr/bin/env python3
"""Two students on one computer, the program SIGKILLed at each call that moves, links, removes or makes durable a
file while the data changes hands, then started again to finish what the students were doing.

    two_students_kill_test.py --headless ovaro-headless --service devservice --inspect crash-inspect
                              --preload kill_at_call.so [--every N] [--only N] [--keep DIR]

Student A answers questions, attaches a file, records camera pieces and hands in the exam while the service
refuses every request, so that all of it is still to send. Then, in one life of the program, A signs out, B signs
in, B signs out and A signs in again. A first run counts the calls of that life (tests/crash/kill_at_call.c); each
point N then replays it with the program killed at its Nth call, starts the program again (killed once more at
one of its first calls, as it puts right what the kill cut short, and started again), and goes on from the step the
kill interrupted. After every point: while B is signed in nothing of A's can be read, through the program
or in a file of the data folder; every step's sign-in and sign-out answers (nobody is locked out); and once A is back
and the service answers again, all of A's work is there byte for byte and the service receives A's submission
once, under A's token only.

Every point is tried where OVARO_CAMPAIGN_EVERY_CALL=1 is set (or --every 1); the test run takes every
DEFAULT_STRIDE-th.
"""
import argparse
import base64
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checks  # noqa: E402
from processes import Killed, Runner, Service, b64, headless_command, inspect  # noqa: E402

ASSESSMENT = "asm_bio101_midterm"
STUDENT_A = "usr_student_demo"
STUDENT_B = "usr_student_pending"
DEFAULT_STRIDE = 12
# The restart after a kill is killed once more at one of its first calls (the setting right of what the kill cut).
KILLS_AGAIN_WITHIN = 6
DRAIN_TIMEOUT_S = 120 * float(os.environ.get("OVARO_TEST_TIME_FACTOR", "1"))
ANSWERS = {"q_mid_1": "Mitochondria make ATP.", "q_mid_2": "Osmosis moves water across a membrane.",
           "q_mid_3": "ribosome"}
ATTACHMENT = b"%PDF-1.4 cell diagram\n" + bytes(range(256)) * 600
PIECES = [bytes((i * 37 + n) % 251 for n in range(6000 + 1000 * i)) for i in range(3)]
# What the life under the preload does, in order; a kill cuts it at one of these steps.
CHANGES = [("sign out", STUDENT_A), ("sign in", STUDENT_B), ("sign out", STUDENT_B), ("sign in", STUDENT_A)]


class Exam:
    """A's work as checks.py reads it."""

    def __init__(self):
        self.attempt = None
        self.acked = dict(ANSWERS)
        self.in_flight = {}
        self.attachments = {}
        self.chunks = {}
        self.session = None
        self.submitted = False
        self.receipt_owed = False
        self.in_flight_committed = False


def session_json(service, student):
    """A sign-in of `student` as the sign-in page stores it, with tokens the service signed."""
    tokens = service.admin("POST", "/__admin/tokens", {"userId": student, "ttl": 3600})
    return json.dumps({
        "user": {"id": student, "email": f"{student}@ovaro.test", "name": student, "role": "student",
                 "institution_id": "inst_ovaro_demo"},
        "tokens": {"accessToken": tokens["accessToken"], "refreshToken": tokens["refreshToken"]},
        "expires": "2099-01-01T00:00:00.000Z", "deviceId": None})


def bearer_subject(headers):
    """The user the request's bearer token names, None without one."""
    value = next((v for k, v in headers.items() if k.lower() == "authorization"), "")
    if not value.startswith("Bearer "):
        return None
    parts = value[len("Bearer "):].split(".")
    if len(parts) != 3:
        return "unreadable"
    claims = json.loads(base64.urlsafe_b64decode(parts[1] + "=" * (-len(parts[1]) % 4)))
    return claims.get("sub")


def a_does_the_exam(runner, service, exam):
    """A's exam, every request refused by the service so that it all stays to send."""
    runner.ok("store_session", {"sessionJson": session_json(service, STUDENT_A)})
    service.admin("POST", "/__admin/faults", {"path": "/api/*", "status": 503})
    exam.attempt = runner.ok("start_assessment", {"assessmentId": ASSESSMENT})["attempt_id"]
    runner.ok("confirm_attempt_start",
              {"attemptId": exam.attempt, "assessmentId": ASSESSMENT, "declarationMarkdown": "I agree."})
    for question, text in ANSWERS.items():
        runner.ok("save_answer", {"attemptId": exam.attempt, "questionId": question, "answerText": text})
    digest = checks.sha256(ATTACHMENT)
    key = "q_mid_4#" + digest[:16]
    runner.ok("save_attachment", {"questionId": key, "attemptId": exam.attempt, "fileBase64": b64(ATTACHMENT),
                                  "fileHash": digest, "metadata": '{"fileName":"cell.pdf"}'})
    exam.attachments[key] = True
    exam.session = runner.ok("create_recording_session", {"attemptId": exam.attempt, "sessionType": "camera"})
    for index, data in enumerate(PIECES):
        saved = runner.ok("save_chunk_blob", {"attemptId": exam.attempt, "chunkType": "camera", "chunkIndex": index,
                                              "dataBase64": b64(data)})
        runner.ok("add_video_chunk", {"attemptId": exam.attempt, "sessionId": exam.session, "chunkIndex": index,
                                      "filePath": saved["filePath"], "size": len(data), "chunkType": "camera",
                                      "sha256": saved["sha256"]})
        exam.chunks[index] = (checks.sha256(data), True)
    answer = runner.ok("submit_assessment", {"attemptId": exam.attempt, "assessmentId": ASSESSMENT})
    if not answer["success"]:
        raise RuntimeError(f"submit: {answer}")
    exam.submitted = True


def a_readable_in(folder):
    """The files of the data folder holding a piece of A's attachment or recording as it was written."""
    samples = [ATTACHMENT[100:164]] + [piece[:64] for piece in PIECES]
    found = []
    for where, _, names in os.walk(os.path.join(folder, "data")):
        for name in names:
            path = os.path.join(where, name)
            try:
                with open(path, "rb") as f:
                    content = f.read()
            except OSError:
                continue
            if any(sample in content for sample in samples):
                found.append(os.path.relpath(path, folder))
    return found


def b_sees_nothing_of_a(runner, folder, exam):
    failures = []
    for command in ("get_answers_for_attempt", "get_attachments_for_attempt"):
        answer = runner.call(command, {"attemptId": exam.attempt})
        if "ok" in answer and json.loads(answer["ok"]):
            failures.append(f"B reads A's work with {command}: {answer}")
    queued = json.loads(runner.ok("get_pending_sync_items", {"attemptId": None, "statuses": []}))
    if any(item.get("attempt_id") == exam.attempt for item in queued):
        failures.append("B's queue holds A's items")
    failures += [f"readable while B is signed in: {path}" for path in a_readable_in(folder)]
    return failures


def change(runner, service, step):
    """One step of the change of students; answers the failures it found."""
    what, student = step
    if what == "sign out":
        answer = runner.call("clear_session")
    else:
        answer = runner.call("store_session", {"sessionJson": session_json(service, student)})
    return [] if "ok" in answer else [f"{what} {student}: {answer}"]


def run_changes(runner, service, folder, exam, first):
    """The steps from `first` on; answers the failures and the index of the step the kill cut (None if none)."""
    failures = []
    for index in range(first, len(CHANGES)):
        try:
            failures += change(runner, service, CHANGES[index])
            if CHANGES[index] == ("sign in", STUDENT_B):
                failures += b_sees_nothing_of_a(runner, folder, exam)
        except Killed:
            return failures, index
    return failures, None


def a_has_everything_back(args, runner, service, folder, exam):
    failures = []
    held = runner.ok("get_session")
    if not held or json.loads(held)["user"]["id"] != STUDENT_A:
        failures.append(f"A is not signed in at the end: {held}")
    service.admin("DELETE", "/__admin/faults")
    runner.ok("force_retry_all_failed")
    runner.ok("sync_now")
    checks.wait_drained(runner, exam.attempt, DRAIN_TIMEOUT_S)
    snapshot = inspect(args.inspect, folder)
    failures += checks.after_drain(snapshot, folder, exam, service)
    rows = checks.rows_of(snapshot, "attachments", exam.attempt)
    if [r["file_hash"] for r in rows] != [checks.sha256(ATTACHMENT)]:
        failures.append(f"attachment not back byte for byte: {[r['file_hash'] for r in rows]}")
    received = {(c["index"], c["sha256"]) for c in service.state()["chunks"] if c["session_id"] == exam.attempt}
    for index, (digest, _) in exam.chunks.items():
        if (index, digest) not in received:
            failures.append(f"piece {index} never reached the service byte for byte")
    for request in service.requests("/api/*"):
        who = bearer_subject(request["headers"])
        if exam.attempt in request["path"] + request["body"] and who not in (STUDENT_A, None):
            failures.append(f"{request['method']} {request['path']} for A's attempt under {who}'s token")
    accepted = [r for r in service.requests(f"/api/assessment-attempts/{exam.attempt}/submit") if r["status"] < 300]
    under = [bearer_subject(r["headers"]) for r in accepted]
    if under != [STUDENT_A]:
        failures.append(f"submission accepted {len(accepted)} time(s), under {under}")
    return failures


def counted_env(args, kill_at, count_file=None):
    """The environment of a life of the program under the shim, killed at its call `kill_at` (0: not killed)."""
    preloads = [p for p in (os.environ.get("LD_PRELOAD"), args.preload) if p]
    env = dict(os.environ, LD_PRELOAD=":".join(preloads))
    if kill_at:
        env["OVARO_KILL_AT_CALL"] = str(kill_at)
    if count_file:
        env["OVARO_KILL_COUNT_FILE"] = count_file
    return env


def point(args, service, kill_at, count_file=None):
    """One point: A's exam, the changes killed at call `kill_at` (0: not killed), a restart killed once more early
    in its own calls, another that finishes them, and the checks. Answers (whether the kill came, failures)."""
    service.admin("DELETE", "/__admin/faults")
    service.admin("POST", "/__admin/reset")
    service.admin("DELETE", "/__admin/requests")
    folder = tempfile.mkdtemp(prefix=f"two-students-{kill_at}-")
    stderr = folder + "/headless.stderr"
    command = headless_command(args.headless, folder, service.base)
    exam = Exam()
    try:
        runner = Runner(command, stderr)
        try:
            a_does_the_exam(runner, service, exam)
        finally:
            runner.close()
        runner = Runner(command, stderr, env=counted_env(args, kill_at, count_file))
        failures, cut = run_changes(runner, service, folder, exam, 0)
        killed_again = False
        if cut is not None:
            # The restart that puts right what the kill cut short is killed once more, early in its own calls.
            runner.kill()
            runner = Runner(command, stderr, env=counted_env(args, 1 + kill_at % KILLS_AGAIN_WITHIN))
            more, again = run_changes(runner, service, folder, exam, cut)
            failures += more
            killed_again = again is not None or runner.proc.poll() is not None
            if killed_again:
                again = len(CHANGES) if again is None else again  # killed after its last step: nothing to redo
                runner.kill()
                runner = Runner(command, stderr)
                more, again = run_changes(runner, service, folder, exam, again)
                failures += more if again is None else more + ["the program ended after the second restart"]
        runner.close()  # what is counted ends here; the checks run in a life of their own
        runner = Runner(command, stderr)
        try:
            failures += a_has_everything_back(args, runner, service, folder, exam)
        finally:
            runner.close()
    except Exception as error:  # a point that cannot run is that point's failure
        failures, cut, killed_again = [f"did not run: {error!r}"], None, False
    if failures and args.keep:
        shutil.copytree(folder, os.path.join(args.keep, f"point-{kill_at}"), dirs_exist_ok=True)
    shutil.rmtree(folder, ignore_errors=True)
    return cut is not None, killed_again, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headless", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--preload", required=True)
    every = 1 if os.environ.get("OVARO_CAMPAIGN_EVERY_CALL") else DEFAULT_STRIDE
    parser.add_argument("--every", type=int, default=every, help="try every Nth call")
    parser.add_argument("--only", type=int, help="try this call alone")
    parser.add_argument("--first", type=int, default=1, help="the first call to try (a sweep split across runs)")
    parser.add_argument("--keep", help="copy the data folders of failing points here")
    args = parser.parse_args()
    log_folder = tempfile.mkdtemp(prefix="two-students-service-")
    service = Service(args.service, 0, os.path.join(log_folder, "devservice.log"))
    failed = []
    try:
        count_file = os.path.join(log_folder, "calls")
        _, _, failures = point(args, service, 0, count_file)
        print(f"no kill: {'ok' if not failures else 'FAIL'}", flush=True)
        for failure in failures:
            print(f"  {failure}", flush=True)
        failed += [(0, f) for f in failures]
        with open(count_file) as f:
            calls = int(f.read())
        points = [args.only] if args.only else list(range(args.first, calls + 1, args.every))
        print(f"{calls} calls in the changes of students; trying {len(points)}", flush=True)
        reached = reached_again = 0
        for kill_at in points:
            killed, killed_again, failures = point(args, service, kill_at)
            reached += killed
            reached_again += killed_again
            print(f"kill at call {kill_at}: {'killed' if killed else 'not reached'}"
                  f"{', killed again after the restart' if killed_again else ''}, "
                  f"{'ok' if not failures else 'FAIL'}", flush=True)
            for failure in failures:
                print(f"  {failure}", flush=True)
            failed += [(kill_at, f) for f in failures]
        print(f"{len(points)} point(s), {reached} killed, {reached_again} killed again after the restart, "
              f"{len(set(p for p, _ in failed))} failing")
    finally:
        service.stop()
        shutil.rmtree(log_folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
