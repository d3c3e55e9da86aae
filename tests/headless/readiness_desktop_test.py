#!/usr/bin/env python3
"""The readiness check on a desktop where PipeWire runs, as on today's X11 and Wayland desktops alike.

    readiness_desktop_test.py OVARO_HEADLESS

ovaro-headless with the Linux platform, on one core, with glibc's malloc checks on, beside PipeWire,
WirePlumber and PipeWire's PulseAudio side in the runtime folder it uses: two hundred readiness checks end
with no heap fault, and the microphone reads through the sound server's PulseAudio side: missing while the
desktop has none, ready once it has one. No display is named, so no screen is pictured and no keyboard taken.
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "gui"), os.path.join(HERE, "..", "crash")]
from harness import ABORT, SoundDesktop, patience, wait_for  # noqa: E402
from processes import Killed, Runner  # noqa: E402

HEADLESS = None
ROUNDS = 200
MALLOC_CHECKS = {"GLIBC_TUNABLES": "glibc.malloc.check=3:glibc.malloc.perturb=165",
                 "LD_PRELOAD": "libc_malloc_debug.so.0"}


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
        errors = os.path.join(self.root.name, "errors.log")
        program = Runner([HEADLESS, "--data-dir", os.path.join(self.root.name, "data"), "--platform", "linux"],
                         errors, env=dict(self.desktop.env, **MALLOC_CHECKS), cpus={min(os.sched_getaffinity(0))})
        answers = []
        try:
            for _ in range(rounds):
                answers.append(program.call("check_computer_ready", timeout=patience(120)))
            program.close()
        except Killed:
            program.kill()
        with open(errors) as f:
            said = f.read()
        aborted = ABORT.search(said)
        if aborted:
            self.fail(f"ovaro-headless aborted after {len(answers)} checks: {aborted.group(0)}")
        self.assertEqual(program.proc.returncode, 0, said[-2000:])
        self.assertEqual(len(answers), rounds, said[-2000:])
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
