"""The crash suite's checks on a data folder and on the local service, each answering a list of failures."""
import hashlib
import json
import os
import time

SUBMITTED = ("submitted", "completed")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_sha256(path):
    try:
        with open(path, "rb") as f:
            return sha256(f.read())
    except OSError:
        return None


def attempt_status(record_text):
    record = json.loads(record_text) if isinstance(record_text, str) else record_text
    return record.get("status") if isinstance(record, dict) else None


def rows_of(snapshot, table, attempt):
    rows = snapshot[table]
    if isinstance(rows, dict):  # the table could not be read
        raise RuntimeError(f"{table}: {rows.get('error')}")
    column = "id" if table == "attempts" else "attempt_id"
    return [r for r in rows if r.get(column) == attempt]


def answer_text(row):
    return json.loads(row["data"])["student_answer"]["text"]


def integrity(snapshot, when):
    return [] if snapshot["integrity"] == ["ok"] else [f"{when}: integrity check: {snapshot['integrity']}"]


def service_submissions(service, attempt):
    return [s for s in service.state()["submissions"] if s["attempt_id"] == attempt]


def check_answers(snapshot, exam):
    """Every acknowledged answer is there: as acknowledged, or as the save the kill interrupted."""
    failures = []
    stored = {r["question_id"]: answer_text(r) for r in rows_of(snapshot, "answers", exam.attempt)}
    exam.in_flight_committed = any(stored.get(q) == t for q, t in exam.in_flight.items())
    for question in sorted(set(exam.acked) | set(exam.in_flight)):
        allowed = {t for t in (exam.acked.get(question), exam.in_flight.get(question)) if t is not None}
        found = stored.get(question)
        if question in exam.acked and found not in allowed:
            failures.append(f"answer {question}: acknowledged {exam.acked[question]!r}, stored {found!r}")
        elif question not in exam.acked and found is not None and found not in allowed:
            failures.append(f"answer {question}: stored {found!r}, never sent")
    return failures


def check_attachments(snapshot, exam):
    """Every acknowledged attachment has its row, and every row names its whole file: no row over a
    half-written one."""
    failures = []
    rows = {r["question_id"]: r for r in rows_of(snapshot, "attachments", exam.attempt)}
    for key, acknowledged in exam.attachments.items():
        if acknowledged and key not in rows:
            failures.append(f"acknowledged attachment {key} missing")
    for key, row in rows.items():
        on_disk = file_sha256(row["file_path"])
        if on_disk != row["file_hash"]:
            failures.append(f"attachment {key}: file {'missing' if on_disk is None else 'differs from its row'}")
    return failures


def check_chunk_rows(snapshot, exam, service):
    """Each registered chunk names a whole file (or one already uploaded and cleaned up); each
    acknowledged registration is there, unless the service has both the piece and the submission: then
    the program gives the piece's file and row back."""
    failures = []
    given_back = set()
    if service_submissions(service, exam.attempt):
        given_back = {(c["index"], c["sha256"]) for c in service.state()["chunks"] if c["session_id"] == exam.attempt}
    rows = {r["chunk_index"]: r for r in rows_of(snapshot, "video_chunks", exam.attempt)}
    for index, row in rows.items():
        on_disk = file_sha256(row["file_path"])
        if on_disk is None and row["uploaded"] == 1:
            continue
        if on_disk != row["sha256"]:
            failures.append(f"chunk {index}: registered, file {'missing' if on_disk is None else 'differs'}")
    for index, (digest, acknowledged) in exam.chunks.items():
        if acknowledged and index not in rows and (index, digest) not in given_back:
            failures.append(f"chunk {index}: acknowledged registration missing")
    return failures


def submission_state(snapshot, exam, service):
    """'whole', 'absent', or a description of the part found."""
    attempts = rows_of(snapshot, "attempts", exam.attempt)
    status = attempt_status(attempts[0]["data"]) if attempts else None
    local = rows_of(snapshot, "submissions", exam.attempt)
    queue = [r["queue_type"] for r in rows_of(snapshot, "sync_queue", exam.attempt)]
    remote = service_submissions(service, exam.attempt)
    ended = any(s["id"] == exam.attempt and s["status"] == "ended" for s in service.state()["sessions"])
    parts = {
        "attempt marked submitted": status in SUBMITTED,
        "submission row": len(local) == 1,
        "submit item or sent": "submit" in queue or bool(remote),
        "stop_session item or ended": "stop_session" in queue or ended,
    }
    if len(local) > 1:
        return f"{len(local)} submission rows"
    if all(parts.values()):
        return "whole"
    if not any(parts[k] for k in ("attempt marked submitted", "submission row")) and "submit" not in queue and not remote:
        return "absent"
    return "partial: " + ", ".join(f"{k}={v}" for k, v in parts.items())


def stored_work(snapshot, exam, service, when):
    """What every look at a data folder checks: the database's integrity, then the student's work in it.
    Answers the failures and whether the database was sound enough to look further."""
    failures = integrity(snapshot, when)
    if failures:
        return failures, False
    return check_answers(snapshot, exam) + check_attachments(snapshot, exam) + check_chunk_rows(snapshot, exam, service), True


def after_kill(snapshot, exam, service):
    failures, sound = stored_work(snapshot, exam, service, "after the kill")
    if not sound:
        return failures
    state = submission_state(snapshot, exam, service)
    # Until the service has the submission, its receipt must exist (written now, or at the next start).
    queue = [r["queue_type"] for r in rows_of(snapshot, "sync_queue", exam.attempt)]
    exam.receipt_owed = state == "whole" and "submit" in queue
    if state not in ("whole", "absent"):
        failures.append(f"submission {state}")
    elif exam.submitted and state == "absent":
        failures.append("submission acknowledged as saved, absent after the kill")
    return failures


def receipt_number(folder):
    try:
        with open(folder + "/keychain.json") as f:
            items = json.load(f)
    except (OSError, ValueError):
        return None
    text = items.get("ovaro-student\nreceipt_asm_bio101_midterm")
    return json.loads(text)["submissionNumber"] if text else None


def after_restart(runner, folder, exam, service):
    """The set-up has run once the runner answers: a submission whole before the restart has its receipt
    until the service has it (then the receipt goes)."""
    runner.ok("get_sync_status")
    if exam.receipt_owed and receipt_number(folder) is None and not service_submissions(service, exam.attempt):
        return ["submission not yet sent, without its receipt after the restart"]
    return []


def wait_drained(runner, attempt, timeout):
    """Waits until nothing of the attempt is left to send: queue items and chunk uploads."""
    deadline = time.monotonic() + timeout
    last = None
    nudged = time.monotonic()
    while time.monotonic() < deadline:
        queue = json.loads(runner.ok("get_pending_sync_items", {"attemptId": attempt, "statuses": []}))
        chunks = runner.ok("get_chunk_upload_status", {"attemptId": attempt})
        last = ([(i["type"], i["status"], i.get("last_error")) for i in queue], chunks)
        if not queue and chunks["video_pending"] == 0 and chunks["video_failed"] == 0:
            return
        if time.monotonic() - nudged > 2:
            runner.ok("sync_now")
            nudged = time.monotonic()
        time.sleep(0.1)
    raise RuntimeError(f"queue not drained within {timeout} s: {last}")


def chunk_files(folder, attempt):
    root = os.path.join(folder, "data", "chunks", attempt)
    found = []
    for where, _, names in os.walk(root):
        found += [os.path.join(where, n) for n in names]
    return found


def after_drain(snapshot, folder, exam, service):
    failures, sound = stored_work(snapshot, exam, service, "after the restart")
    if not sound:
        return failures
    rows = rows_of(snapshot, "video_chunks", exam.attempt)
    named = {r["file_path"] for r in rows}
    for path in chunk_files(folder, exam.attempt):
        if path not in named:
            failures.append(f"chunk file {os.path.basename(path)} on disk, registered by no row")
    remote_chunks = {(c["index"], c["sha256"]) for c in service.state()["chunks"] if c["session_id"] == exam.attempt}
    for row in rows:
        if (row["chunk_index"], row["sha256"]) not in remote_chunks:
            failures.append(f"chunk {row['chunk_index']}: registered, never received by the service")

    remote = service_submissions(service, exam.attempt)
    if len(remote) != 1:
        failures.append(f"{len(remote)} submission(s) accepted by the service")
    else:
        sent = {a["question_id"]: a["student_answer"]["text"] for a in remote[0]["answers"]}
        if sent != exam.acked:
            failures.append(f"service holds answers {sent}, acknowledged {exam.acked}")
    keys = {next((v for k, v in r["headers"].items() if k.lower() == "idempotency-key"), None) for r in service.requests(f"/api/assessment-attempts/{exam.attempt}/submit")}
    if len(keys) != 1:
        failures.append(f"submit sent under {len(keys)} Idempotency-Key(s): {sorted(map(str, keys))}")
    return failures
