#!/usr/bin/env python3
"""The crash suite: an exam through ovaro-headless against the local service, the runner SIGKILLed at a
random point of answering, attaching, recording, submitting or syncing, then started again on the same
data folder. Each trial checks that nothing acknowledged was lost, that a submission is whole or absent,
that the database passes its integrity check, that every chunk file is registered or gone, and that the
queue then drains with the submission accepted by the service exactly once.

    crash_suite.py --headless ovaro-headless --service devservice --inspect crash-inspect
                   [--trials N] [--seed S] [--jobs J] [--port P] [--keep DIR] [--phases a,b]

Trial i runs with seed S + i, and prints that seed when it fails: `--seed <that> --trials 1` replays its
plan (the phase, the call, the moment of the kill and the data); where a kill by time falls inside a call
still depends on the machine's speed.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checks  # noqa: E402
from processes import Killed, Runner, Service, b64, headless_command, inspect  # noqa: E402

ASSESSMENT = "asm_bio101_midterm"
QUESTIONS = [f"q_mid_{n}" for n in range(1, 6)]
PHASES = ["answering", "attaching", "recording", "submitting", "syncing"]
# How long after a call is sent the kill may come: about the span each phase's calls take on an idle
# machine, so that the kill lands before, inside and after the call's writes.
KILL_SPAN_S = {"answering": 0.0003, "attaching": 0.12, "recording": 0.0015, "submitting": 0.8}
# Syncing is killed a moment after the service has received a random number of further requests from
# the client (the drain after the submission makes about six).
SYNC_REQUESTS = (1, 8)
DRAIN_TIMEOUT_S = 120


class Exam:
    """What the student did and what the program acknowledged, as the checks need it."""

    def __init__(self):
        self.attempt = None
        self.acked = {}          # question -> last acknowledged answer text
        self.in_flight = {}      # question -> answer text sent but not answered when the kill came
        self.attachments = {}    # key -> whether a save of it was acknowledged
        self.session = None      # the camera recording session id
        self.chunks = {}         # chunk index -> (sha256, acknowledged registration)
        self.submitted = False   # the submission was acknowledged as saved
        self.receipt_owed = False  # whole but not yet sent when the kill came
        self.in_flight_committed = False  # the save the kill interrupted had reached the database
        self.kill_landed = None  # where the kill fell against its call, for the figures


def exam_steps(rng):
    """The steps of one exam, each (phase, what, and the two values that step needs)."""
    steps = []
    for n in range(rng.randint(4, 8)):
        question = rng.choice(QUESTIONS)
        steps.append(("answering", "save_answer", question, f"answer {n} to {question}"))
    # The page stores each picked file under a key made of its question and its digest; picking a file
    # again, or a retry after a failed save, writes the same key with the same bytes once more.
    files = [rng.randbytes(rng.randint(200_000, 3_000_000)) for _ in range(rng.randint(1, 2))]
    for data in files + [rng.choice(files)]:
        steps.append(("attaching", "save_attachment", data, "q_mid_4#" + checks.sha256(data)[:16]))
    steps.append(("recording", "create_recording_session", None, None))
    for index in range(rng.randint(2, 4)):
        steps.append(("recording", "chunk", index, rng.randbytes(rng.randint(2000, 20000))))
    steps.append(("submitting", "submit_assessment", None, None))
    steps.append(("syncing", "sync", None, None))
    return steps


def start_exam(runner, service, exam):
    runner.ok("store_session", {"sessionJson": service.session_json()})
    exam.attempt = runner.ok("start_assessment", {"assessmentId": ASSESSMENT})["attempt_id"]
    runner.ok("confirm_attempt_start",
              {"attemptId": exam.attempt, "assessmentId": ASSESSMENT, "declarationMarkdown": "I agree."})


class KillAfter:
    """Due a random moment after the step's first call has been sent (a large call takes a while to
    write); short spans are waited for without sleeping."""

    def __init__(self, span):
        self.span = span
        self.at = None

    def due(self):
        if self.at is None:
            self.at = time.monotonic() + self.span
        left = self.at - time.monotonic()
        # A sleep of zero still lets the thread that reads the runner's answers take its turn.
        time.sleep(min(left / 2, 0.01) if left > 0.002 else 0)
        return left <= 0


class KillWhenSent:
    """Due a moment after the service has received `count` requests from the client, or once the
    proctoring session was ended, the drain's last step (the kill then falls after the drain)."""

    def __init__(self, service, count, delay, deadline_s=15):
        self.service, self.count, self.delay = service, count, delay
        self.deadline = time.monotonic() + deadline_s
        self.reached = None

    def due(self):
        if self.reached is None:
            sent = self.service.requests("/api/*")
            ended = any(r["path"].endswith("/end") for r in sent)
            if len(sent) < self.count and not ended and time.monotonic() < self.deadline:
                time.sleep(0.005)
                return False
            self.reached = time.monotonic()
        return time.monotonic() >= self.reached + self.delay


def answer_of(runner, tag, kill):
    """The answer of call `tag`, or None when the kill came first."""
    if kill is None:
        return runner.answer_of(tag)
    while not kill.due():
        answer = runner.answered(tag)
        if answer is not None:
            return answer
    return runner.answered(tag)


class Step:
    """One call of the exam, sent so that a kill can fall at any moment of it."""

    def __init__(self, runner, exam, kill):
        self.runner, self.exam, self.kill = runner, exam, kill

    def call(self, name, args):
        answer = answer_of(self.runner, self.runner.start(name, args), self.kill)
        if answer is not None and "err" in answer:
            raise RuntimeError(f"{name} failed: {answer['err']}")
        return answer

    def run(self, step):
        phase, name, a, b = step
        exam = self.exam
        if name == "save_answer":
            exam.in_flight = {a: b}
            if self.call(name, {"attemptId": exam.attempt, "questionId": a, "answerText": b}) is None:
                return False
            exam.acked[a] = b
            exam.in_flight = {}
        elif name == "save_attachment":
            digest = checks.sha256(a)
            exam.attachments.setdefault(b, False)
            args = {"questionId": b, "attemptId": exam.attempt, "fileBase64": b64(a), "fileHash": digest,
                    "metadata": '{"fileName":"cell.pdf"}'}
            if self.call(name, args) is None:
                return False
            exam.attachments[b] = True
        elif name == "create_recording_session":
            answer = self.call(name, {"attemptId": exam.attempt, "sessionType": "camera"})
            if answer is None:
                return False
            exam.session = answer["ok"]
        elif name == "chunk":
            return self.chunk(a, b)
        elif name == "submit_assessment":
            answer = self.call(name, {"attemptId": exam.attempt, "assessmentId": ASSESSMENT})
            if answer is None:
                return False
            exam.submitted = answer["ok"]["success"]
        elif name == "sync":
            if self.call("sync_now", {}) is None:
                return False
            while self.kill is not None and not self.kill.due():
                pass  # the workers send while this waits
        return True

    def chunk(self, index, data):
        # The page's two calls for a camera piece: its bytes to a file, then the file's registration.
        exam = self.exam
        exam.chunks[index] = (checks.sha256(data), False)
        saved = self.call("save_chunk_blob", {"attemptId": exam.attempt, "chunkType": "camera", "chunkIndex": index,
                                              "dataBase64": b64(data)})
        if saved is None:
            return False
        exam.kill_landed = "between the file and its registration"
        args = {"attemptId": exam.attempt, "sessionId": exam.session, "chunkIndex": index,
                "filePath": saved["ok"]["filePath"], "size": len(data), "chunkType": "camera",
                "sha256": saved["ok"]["sha256"]}
        if self.call("add_video_chunk", args) is None:
            return False
        exam.chunks[index] = (exam.chunks[index][0], True)
        return True


def first_life(runner, service, rng, exam, steps, phases):
    """Runs the exam up to the chosen kill point and kills the runner there. Answers the phase killed in."""
    start_exam(runner, service, exam)
    phase = rng.choice(phases)
    at = rng.choice([i for i, s in enumerate(steps) if s[0] == phase])
    for i, step in enumerate(steps):
        kill = None
        if i == at:
            kill = (KillWhenSent(service, len(service.requests("/api/*")) + rng.randint(*SYNC_REQUESTS),
                                 rng.uniform(0, 0.05)) if phase == "syncing"
                    else KillAfter(rng.uniform(0, KILL_SPAN_S[phase])))
        exam.kill_landed = None
        answered = Step(runner, exam, kill).run(step)
        if i == at:
            # A call still running when its time is up is killed mid-way; one already answered is killed
            # after its answer, before the next call.
            if answered or exam.kill_landed is None:
                exam.kill_landed = "after answer" if answered else "before answer"
            runner.kill()
            if phase == "syncing":
                sent = [r["path"] for r in service.requests("/api/*")]
                exam.kill_landed = ("after the drain" if any(p.endswith("/end") for p in sent) else
                                    "after the submit was sent" if any(p.endswith("/submit") for p in sent) else
                                    "before the submit was sent")
            return phase
    raise AssertionError("no kill point")


def second_life(runner, exam, kill=None):
    """After the restart the student carries on: answers not acknowledged are given again, the exam is
    handed in if it was not, and the queue is left to drain, or killed again while it drains."""
    for question, text in exam.in_flight.items():
        runner.ok("save_answer", {"attemptId": exam.attempt, "questionId": question, "answerText": text})
        exam.acked[question] = text
    exam.in_flight = {}
    record = runner.ok("get_attempt", {"attemptId": exam.attempt})
    if checks.attempt_status(record) not in checks.SUBMITTED:
        answer = runner.ok("submit_assessment", {"attemptId": exam.attempt, "assessmentId": ASSESSMENT})
        if not answer["success"]:
            raise RuntimeError(f"submit after restart: {answer}")
        exam.submitted = True
    runner.ok("sync_now")
    if kill is None:
        checks.wait_drained(runner, exam.attempt, DRAIN_TIMEOUT_S)
        return
    while not kill.due():
        pass
    runner.kill()


def trial(args, service, seed, folder):
    rng = random.Random(seed)
    exam = Exam()
    steps = exam_steps(rng)
    service.admin("POST", "/__admin/reset")
    stderr = folder + "/headless.stderr"
    runner = Runner(headless_command(args.headless, folder, service.base), stderr)
    try:
        phase = first_life(runner, service, rng, exam, steps, args.phases)
    except Killed:
        raise RuntimeError("the runner ended before the kill")
    in_flight = dict(exam.in_flight)
    failures = checks.after_kill(inspect(args.inspect, folder), exam, service)
    if in_flight and exam.kill_landed == "before answer":
        exam.kill_landed = "inside the save, " + ("committed" if exam.in_flight_committed else "not committed")
    # A third of the trials are killed once more while the restarted program drains its queue.
    kills_again = rng.random() < 1 / 3
    again = (rng.randint(*SYNC_REQUESTS), rng.uniform(0, 0.05))
    runner = Runner(headless_command(args.headless, folder, service.base), stderr)
    try:
        failures += checks.after_restart(runner, folder, exam, service)
        if kills_again:
            sent = len(service.requests("/api/*"))
            second_life(runner, exam, KillWhenSent(service, sent + again[0], again[1]))
            failures += checks.after_kill(inspect(args.inspect, folder), exam, service)
            runner = Runner(headless_command(args.headless, folder, service.base), stderr)
            failures += checks.after_restart(runner, folder, exam, service)
        second_life(runner, exam)
    finally:
        runner.close()
    failures += checks.after_drain(inspect(args.inspect, folder), folder, exam, service)
    return phase + (" and draining" if kills_again else ""), exam.kill_landed, failures


def keep(folder, where):
    """A copy for a failing trial's post-mortem; a copy that cannot be made is said, and the run goes on."""
    try:
        shutil.copytree(folder, where, dirs_exist_ok=True)
    except OSError as error:
        print(f"  not kept in {where}: {error}", flush=True)


def run_trials(args, seeds, port):
    """Trials one after another on one service; answers (seed, phase, landed, failures) per trial."""
    log_folder = tempfile.mkdtemp(prefix="crash-devservice-")
    service = Service(args.service, port, os.path.join(log_folder, "devservice.log"))
    results = []
    try:
        for seed in seeds:
            folder = tempfile.mkdtemp(prefix=f"crash-{seed}-")
            try:
                phase, landed, failures = trial(args, service, seed, folder)
            except Exception as error:  # a trial that cannot run is a failure of that trial, not of the suite
                phase, landed, failures = "?", "?", [f"trial did not run: {error!r}"]
            results.append((seed, phase, landed, failures))
            status = "ok" if not failures else "FAIL"
            print(f"trial seed={seed} phase={phase} kill={landed}: {status}", flush=True)
            for failure in failures:
                print(f"  {failure}", flush=True)
            if failures and args.keep:
                keep(folder, os.path.join(args.keep, f"seed-{seed}"))
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        service.stop()
        if args.keep and any(failures for *_, failures in results):
            keep(log_folder, os.path.join(args.keep, f"devservice-{seeds[0]}"))
        shutil.rmtree(log_folder, ignore_errors=True)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headless", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--trials", type=int, default=25)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=2, help="trials at once, each job with its own service")
    parser.add_argument("--port", type=int, default=0, help="the first job's service port (0: a free one)")
    parser.add_argument("--keep", help="copy the data folders of failing trials here")
    parser.add_argument("--phases", type=lambda text: text.split(","), default=PHASES,
                        help=f"the phases to kill in, comma-separated (default {','.join(PHASES)})")
    args = parser.parse_args()
    base_seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 1 << 31)
    print(f"crash suite: {args.trials} trial(s), seed {base_seed}", flush=True)
    seeds = [base_seed + i for i in range(args.trials)]
    jobs = max(1, min(args.jobs, len(seeds)))
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        shares = [seeds[j::jobs] for j in range(jobs)]
        ports = [args.port + j if args.port else 0 for j in range(jobs)]
        results = [r for done in pool.map(run_trials, [args] * jobs, shares, ports) for r in done]

    per_phase = collections.Counter((phase, landed) for _, phase, landed, _ in results)
    print(f"\n{len(results)} trial(s) in {time.monotonic() - started:.0f} s, seed {base_seed}")
    for phase in PHASES + ["?"]:
        row = collections.Counter()
        for (p, landed), n in per_phase.items():
            if p.split(" and ")[0] == phase:
                row[landed] += n
        if row:
            print(f"  kills in {phase}: " + ", ".join(f"{n} {landed}" for landed, n in sorted(row.items())))
    again = sum(n for (p, _), n in per_phase.items() if p.endswith(" and draining"))
    print(f"  killed once more while the restarted program drained: {again}")
    failed = [(seed, failures) for seed, _, _, failures in results if failures]
    for seed, failures in failed:
        print(f"FAIL seed {seed} (replay: --seed {seed} --trials 1): {failures[0]}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    threading.current_thread().name = "crash-suite"
    sys.exit(main())
