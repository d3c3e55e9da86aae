#!/usr/bin/env python3
"""scripts/lib/time_factor.py: the deadlines' factor from the usable cores, the machine's load and a given
factor, and the number the scripts read from it."""
import os
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HELPER = os.path.join(ROOT, "scripts", "lib", "time_factor.py")
sys.path.insert(0, os.path.dirname(HELPER))
from time_factor import MAX_FACTOR, factor_for  # noqa: E402


class FactorFor(unittest.TestCase):

    def test_cores_load_and_given(self):
        cases = [
            # cores, load, given, factor
            (8, 0.0, None, 1),        # an idle machine with many cores
            (16, 3.0, None, 1),
            (4, 0.5, None, 2),        # fewer cores, idle
            (7, 0.0, None, 2),
            (2, 0.0, None, 3),
            (1, 0.2, None, 3),
            (0, 0.0, None, 3),        # no cores read counts as one
            (8, 8.0, None, 1),        # load per core of exactly one
            (8, 8.01, None, 2),       # just above one a core rounds up
            (8, 30.0, None, 4),       # the clean clone's failed run: load 30 on 8 cores
            (8, 37.0, None, 5),
            (2, 7.0, None, 4),        # two cores beside four busy loops and the tests
            (4, 3.0, None, 2),        # the cores' rule when it is more than the load's
            (8, 500.0, None, MAX_FACTOR),  # a wild load is bounded
            (1, 50.0, None, MAX_FACTOR),
            (8, 0.0, "4", 4),         # a given factor is a floor the run chose
            (8, 30.0, "2", 4),        # ... which a busier machine raises
            (8, 0.0, "2.5", 2.5),
            (8, 0.0, "20", 20),       # ... and which the bound does not cut
            (2, 0.0, "0.5", 3),       # less than the measure changes nothing
            (8, 0.0, "", 1),          # unreadable or absurd givens count as none
            (8, 0.0, "slow", 1),
            (8, 0.0, "nan", 1),
            (8, 0.0, "inf", 1),
        ]
        for cores, load, given, expected in cases:
            with self.subTest(cores=cores, load=load, given=given):
                self.assertEqual(factor_for(cores, load, given), expected)


class AsAProgram(unittest.TestCase):
    """What scripts/test and tests/wayland_session.sh read: one number for this process now."""

    def run_helper(self, given):
        env = {k: v for k, v in os.environ.items() if k != "OVARO_TEST_TIME_FACTOR"}
        if given is not None:
            env["OVARO_TEST_TIME_FACTOR"] = given
        out = subprocess.run([sys.executable, HELPER], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def test_prints_the_measure_or_the_given_floor(self):
        # The load moves between two runs, so an unset and an unreadable factor are each only a measure.
        for given in (None, "no number"):
            self.assertRegex(self.run_helper(given), r"^[1-8]\n$")
        self.assertEqual(self.run_helper("12"), "12\n")
        self.assertEqual(self.run_helper("12.5"), "12.5\n")


if __name__ == "__main__":
    unittest.main()
