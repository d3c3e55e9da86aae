#!/usr/bin/env python3
"""The exam flow through ovaro-headless with no service at all: open, confirm, answer, submit."""
import json
import subprocess
import sys
import tempfile

headless = sys.argv[1]
failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append(f"{label} {detail}")


def run(data_dir, calls):
    """Runs the calls in one process; answers come back in call order, events are dropped."""
    lines = "\n".join(json.dumps(c) for c in calls) + "\n"
    keychain = data_dir + "/keychain.json"  # the same key in every run
    done = subprocess.run([headless, "--data-dir", data_dir, "--keychain-file", keychain], input=lines, capture_output=True, text=True, timeout=120)
    answers = [json.loads(line) for line in done.stdout.splitlines() if '"event"' not in line[:10]]
    return answers, done.stderr


with tempfile.TemporaryDirectory() as data:
    first, _ = run(data, [
        {"cmd": "start_assessment", "args": {"assessmentId": "S"}},
        {"cmd": "start_assessment", "args": {"assessmentId": "S"}},
        {"cmd": "get_pending_sync_items", "args": {"attemptId": None, "statuses": []}},
    ])
    opened, again, queue = first
    attempt = opened["ok"]["attempt_id"]
    check("opened", opened["ok"]["status"] == "prefetched", opened)
    check("same attempt twice", again["ok"]["attempt_id"] == attempt, again)
    items = json.loads(queue["ok"])
    check("one create_attempt", [i["type"] for i in items] == ["create_attempt"], items)

    answers = [{"cmd": "confirm_attempt_start",
                "args": {"attemptId": attempt, "assessmentId": "S", "declarationMarkdown": "I agree."}}]
    for n in range(10):
        answers.append({"cmd": "save_answer", "args": {"attemptId": attempt, "questionId": f"q{n % 3}",
                                                      "answerText": f"answer {n}"}})
    answers.append({"cmd": "get_pending_sync_items", "args": {"attemptId": attempt, "statuses": []}})
    answers.append({"cmd": "submit_assessment", "args": {"attemptId": attempt, "assessmentId": "S"}, "id": 1})
    answers.append({"sleep_ms": 100})
    answers.append({"cmd": "submit_assessment", "args": {"attemptId": attempt, "assessmentId": "S"}, "id": 2})
    answers.append({"sleep_ms": 1000})
    answers.append({"cmd": "get_pending_sync_items", "args": {"attemptId": attempt, "statuses": []}})
    answers.append({"cmd": "get_attempt", "args": {"attemptId": attempt}})
    out, err = run(data, answers)
    confirmed = out[0]
    check("confirmed", confirmed.get("ok", {}).get("status") == "started", confirmed)
    check("answers saved", all(a == {"ok": None} for a in out[1:11]), out[1:11])
    before = [i["type"] for i in json.loads(out[11]["ok"])]
    check("start items and one answer item", sorted(before) == ["answer", "create_attempt", "start_attempt", "start_session"],
          before)
    by_id = {a["id"]: a for a in out[12:14]}
    check("submitted", by_id[1].get("ok", {}).get("status") == "pending_submission", by_id[1])
    check("concurrent submit refused", by_id[2] == {"err": "busy: submission already in progress", "id": 2}, by_id[2])
    after = json.loads(out[14]["ok"])
    kinds = [i["type"] for i in after]
    check("one submit item, no answer item", kinds.count("submit") == 1 and "answer" not in kinds, kinds)
    check("stop_session queued", "stop_session" in kinds, kinds)
    record = json.loads(out[15]["ok"])
    # No assessment is stored, so one attempt is allowed and this submission uses it up.
    check("attempt handed in", record["status"] == "completed" and record["submissions_count"] == 1, record)

    # The sync worker sends the session's end and drops its item; handing in again answers "already saved"
    # and queues the end once more.
    ended = [i["id"] for i in after if i["type"] == "stop_session"]
    again, _ = run(data, [
        *({"cmd": "delete_sync_queue_item", "args": {"itemId": i}} for i in ended),
        {"cmd": "submit_assessment", "args": {"attemptId": attempt, "assessmentId": "S"}},
        {"cmd": "get_pending_sync_items", "args": {"attemptId": attempt, "statuses": []}},
    ])
    resubmitted, queue = again[len(ended)], json.loads(again[len(ended) + 1]["ok"])
    check("already saved", resubmitted.get("ok", {}).get("message") ==
          "Assessment already saved locally. Syncing in the background.", resubmitted)
    check("stop_session queued again", [i["type"] for i in queue].count("stop_session") == 1, queue)

for failure in failures:
    print("FAIL", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
