#!/usr/bin/env python3
"""One program per data folder, through ovaro-headless processes this test starts itself, signed in to the
local service with their background workers running.

    one_program_test.py OVARO_HEADLESS DEVSERVICE

A second program on a folder that a first one has open is refused with an error that names the folder and
leaves the first's database as it was: the first's -wal and -shm files stay the same files, it goes on
answering, and a restart finds every answer acknowledged. Two programs started and signed in at once on one
folder never both run and neither dies of a signal, try after try.
"""
import json
import os
import signal
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "gui"), os.path.join(HERE, "..", "crash")]
from harness import ABORT, patience  # noqa: E402
from processes import Killed, Runner, Service  # noqa: E402

HEADLESS = None
DEVSERVICE = None
TRIES_AT_ONCE = 20
ATTEMPT = "att_one_program"


def refusal(data):
    return f"data folder {data} is in use by another Ovaro Student"


def signal_name(returncode):
    return signal.Signals(-returncode).name if returncode is not None and returncode < 0 else None


class OneProgramPerDataFolder(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.logs = tempfile.TemporaryDirectory(prefix="ovaro-one-program-service-")
        cls.service = Service(DEVSERVICE, 0, os.path.join(cls.logs.name, "devservice.log"))

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.logs.cleanup()

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="ovaro-one-program-")
        self.addCleanup(self.root.cleanup)
        self.data = os.path.join(self.root.name, "data")
        self.runners = []
        self.addCleanup(self.end_runners)
        # One key for every program of the test, made before two of them could race for it.
        self.start("key").close()

    def end_runners(self):
        for runner in self.runners:
            if runner.proc.poll() is None:
                runner.kill()
            runner.reader.join(timeout=patience(30))
            for stream in (runner.proc.stdin, runner.proc.stdout, runner.stderr):
                try:
                    stream.close()
                except BrokenPipeError:
                    pass  # what the program never read goes with it

    def start(self, name):
        command = [HEADLESS, "--data-dir", self.data, "--keychain-file", os.path.join(self.root.name, "keychain.json"),
                   "--service-base", self.service.base]
        runner = Runner(command, self.stderr_path(name))
        self.runners.append(runner)
        return runner

    def stderr_path(self, name):
        return os.path.join(self.root.name, name + ".stderr")

    def said(self, name):
        with open(self.stderr_path(name)) as f:
            return f.read()

    def sign_in(self, runner):
        runner.ok("store_session", {"sessionJson": self.service.session_json()})

    @staticmethod
    def save(runner, acknowledged, question, text):
        runner.ok("save_answer", {"attemptId": ATTEMPT, "questionId": question, "answerText": text})
        acknowledged[question] = text

    def stored_answers(self):
        """The attempt's answers as a program started afresh on the folder finds them."""
        restarted = self.start("restarted")
        listed = json.loads(restarted.ok("get_answers_for_attempt", {"attemptId": ATTEMPT}))
        restarted.close()
        return {a["question_id"]: a["student_answer"]["text"] for a in listed}

    def test_a_second_program_is_refused_and_the_first_loses_nothing(self):
        """A second program let in is kept open and writes beside the first."""
        first = self.start("first")
        self.sign_in(first)
        acknowledged = {}
        for n in range(3):
            self.save(first, acknowledged, f"q{n}", f"first answer {n}")
        files = [os.path.join(self.data, "ovaro.db" + suffix) for suffix in ("-wal", "-shm")]
        inodes = [os.stat(f).st_ino for f in files]

        second = self.start("second")
        try:
            self.sign_in(second)
            self.save(second, acknowledged, "second q0", "second answer 0")
            second_ran = True
        except Killed:
            second_ran = False
        for n in range(3, 8):
            self.save(first, acknowledged, f"q{n}", f"first answer {n}")
        if second_ran:
            self.save(second, acknowledged, "second q1", "second answer 1")
            second.close()
        else:
            second.proc.wait(timeout=patience(60))
        inodes_after = [os.stat(f).st_ino if os.path.exists(f) else None for f in files]
        first.close()
        self.assertEqual(first.proc.returncode, 0, self.said("first")[-2000:])

        self.assertEqual(self.stored_answers(), acknowledged)
        self.assertEqual(inodes_after, inodes, "the first program's -wal or -shm is not the file it was")
        self.assertFalse(second_ran, "the second program ran beside the first")
        self.assertIsNone(signal_name(second.proc.returncode), self.said("second")[-2000:])
        self.assertNotEqual(second.proc.returncode, 0)
        self.assertIn(refusal(self.data), self.said("second"))

    def test_two_programs_started_and_signed_in_at_once_never_both_run(self):
        """Each program stays open until both have had their turn, so one that answered still holds the
        folder when the other starts: exactly one answers, the other is refused. The folder is the same in
        every try, as a student's is from one start to the next."""
        acknowledged = {}
        signalled, both_ran, none_refused = [], [], []
        for trial in range(TRIES_AT_ONCE):
            names = [f"try-{trial}-{side}" for side in "ab"]
            runners = [self.start(name) for name in names]
            answered = [{}, {}]

            def sign_in_and_answer(side):
                try:
                    self.sign_in(runners[side])
                    for n in range(3):
                        self.save(runners[side], answered[side], f"try {trial} q{n}", f"answer {n} of {names[side]}")
                except (Killed, RuntimeError):
                    pass  # refused, or ended by a fault that the checks below name

            threads = [threading.Thread(target=sign_in_and_answer, args=(side,)) for side in (0, 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            for runner in runners:
                try:
                    runner.close()
                except RuntimeError:
                    pass  # did not exit at the end of its input: killed, and named below by its return code
            codes = [runner.proc.returncode for runner in runners]
            said = [self.said(name) for name in names]
            for text in said:
                aborted = ABORT.search(text)
                self.assertIsNone(aborted, aborted and aborted.group(0))
            if any(signal_name(code) for code in codes):
                signalled.append(f"try {trial}: {[signal_name(code) for code in codes]}")
            if all(len(a) == 3 for a in answered):
                both_ran.append(trial)
            refused = [refusal(self.data) in text for text in said]
            if not any(refused):
                none_refused.append(trial)
            else:
                loser = refused.index(True)
                self.assertNotEqual(codes[loser], 0, said[loser][-2000:])
                self.assertEqual(len(answered[1 - loser]), 3, said[1 - loser][-2000:])
            for side in (0, 1):
                acknowledged.update(answered[side])
        print(f"{TRIES_AT_ONCE} tries: {len(signalled)} with a program ended by a signal, {len(both_ran)} with both "
              f"programs answering, {len(none_refused)} with neither refused", file=sys.stderr)
        self.assertEqual(signalled, [])
        self.assertEqual(both_ran, [])
        self.assertEqual(none_refused, [])
        self.assertEqual(self.stored_answers(), acknowledged)


if __name__ == "__main__":
    HEADLESS, DEVSERVICE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
