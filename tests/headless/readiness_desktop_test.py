#!/usr/bin/env python3
"""The readiness check on a desktop where PipeWire runs, as on today's X11 and Wayland desktops alike.

    readiness_desktop_test.py OVARO_HEADLESS

ovaro-headless with the Linux platform, on one core, with glibc's malloc checks on, beside PipeWire,
WirePlumber and PipeWire's PulseAudio side in the runtime folder it uses: two hundred readiness checks end
with no heap fault, and the microphone reads through the sound server's PulseAudio side: missing while the
desktop has none, ready once it has one. No display is named, so no screen is pictured and no keyboard taken.
"""
import json
import os
import select
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from harness import ABORT, SoundDesktop, patience, wait_for  # noqa: E402

HEADLESS = None
ROUNDS = 200
MALLOC_CHECKS = {"GLIBC_TUNABLES": "glibc.malloc.check=3:glibc.malloc.perturb=165",
                 "LD_PRELOAD": "libc_malloc_debug.so.0"}


class AnswerLines:
    """The answer lines a program writes on a pipe, events skipped, each awaited up to a deadline."""

    def __init__(self, fd):
        self.fd = fd
        self.pending = b""

    def next_answer(self, timeout):
        """The next answer line, or None when the program ended or said nothing within `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            line, newline, rest = self.pending.partition(b"\n")
            if newline:
                self.pending = rest
                if not line.startswith(b'{"event"'):
                    return line.decode()
                continue
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.pending += chunk


class ReadinessOnAPipeWireDesktop(unittest.TestCase):

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="ovaro-readiness-")
        self.addCleanup(self.root.cleanup)
        runtime = os.path.join(self.root.name, "runtime")
        os.mkdir(runtime, 0o700)
        # The keys in libsecret's file backend, as on a machine without a keyring (the desktop's bus has none).
        env = dict(os.environ, HOME=self.root.name, SECRET_BACKEND="file", SECRET_FILE_TEST_PASSWORD="ovaro-test")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        self.desktop = SoundDesktop(runtime, env, self.root.name)
        self.addCleanup(self.desktop.stop)

    def check_ready(self, rounds):
        """`rounds` readiness checks, one after another as the pages ask them, in one ovaro-headless on one
        core: the answers, in order."""
        one_core = min(os.sched_getaffinity(0))
        errors = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(errors.close)
        program = subprocess.Popen(
            [HEADLESS, "--data-dir", os.path.join(self.root.name, "data"), "--platform", "linux"],
            env=dict(self.desktop.env, **MALLOC_CHECKS), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=errors, preexec_fn=lambda: os.sched_setaffinity(0, {one_core}))
        lines = AnswerLines(program.stdout.fileno())
        answers = []
        try:
            for n in range(rounds):
                program.stdin.write((json.dumps({"cmd": "check_computer_ready", "args": {}, "id": n}) + "\n").encode())
                program.stdin.flush()
                line = lines.next_answer(patience(120))
                if line is None:
                    break
                answers.append(json.loads(line))
            program.stdin.close()
            program.wait(patience(60))
        except (BrokenPipeError, subprocess.TimeoutExpired):
            program.kill()
            program.wait()
        errors.seek(0)
        said = errors.read()
        aborted = ABORT.search(said)
        if aborted:
            self.fail(f"ovaro-headless aborted after {len(answers)} checks: {aborted.group(0)}")
        self.assertEqual(program.returncode, 0, said[-2000:])
        self.assertEqual([a.get("id") for a in answers], list(range(rounds)), said[-2000:])
        return [a["ok"] for a in answers]

    def add_microphone(self):
        """A microphone of the desktop's own: a virtual source in PipeWire, seen through its PulseAudio side."""
        subprocess.run(["pw-cli", "create-node", "adapter",
                        "{ factory.name=support.null-audio-sink node.name=desk_microphone "
                        "media.class=Audio/Source/Virtual object.linger=true audio.position=[MONO] }"],
                       env=self.desktop.env, check=True, capture_output=True, timeout=patience(30))
        wait_for(lambda: "desk_microphone" in subprocess.run(
            ["pactl", "list", "short", "sources"], env=self.desktop.env, capture_output=True, text=True).stdout,
            what="the virtual microphone among the sound server's sources")

    def test_two_hundred_checks_on_one_core_keep_the_heap_whole(self):
        answers = self.check_ready(ROUNDS)
        for answer in answers:
            self.assertEqual(answer["platform"], "linux")
            self.assertEqual((answer["camera"], answer["microphone"]), (answers[0]["camera"], "missing"), answer)

    def test_the_microphone_reads_through_the_pulseaudio_side(self):
        self.assertEqual(self.check_ready(1)[0]["microphone"], "missing",
                         "the monitor of the desktop's output is no microphone")
        self.add_microphone()
        self.assertEqual(self.check_ready(1)[0]["microphone"], "ready")


if __name__ == "__main__":
    HEADLESS = sys.argv.pop(1)
    unittest.main()
