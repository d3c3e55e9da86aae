"""The window tests' check for a program that aborted: which lines fail a test, and the one abort an ended
app's web process may print in the engine's own teardown, excused only after the app was told to end."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check_not_aborted  # noqa: E402

ENGINE = "WebKitWebProcess: ../src/pipewire/proxy.c:291: pw_proxy_unref: Assertion `proxy->refcount > 0' failed."
HEAP = "double free or corruption (out)"
OTHER_ASSERT = "ovaro-student-test: ../src/x.cpp:12: f: Assertion `ok' failed."
BEFORE = "[Assessment] Confirmed start\n"


class AbortCheck(unittest.TestCase):
    def test_cases(self):
        # (what was printed, the offset the kill was at or None, whether the check fails)
        cases = [
            (BEFORE, None, False),
            (BEFORE + HEAP + "\n", None, True),
            (BEFORE + ENGINE + "\n", None, True),            # no kill: the engine's abort fails too
            (ENGINE + "\n" + BEFORE, len(ENGINE) + 1, True),  # printed before the kill
            (BEFORE + ENGINE + "\n", len(BEFORE), False),     # after the kill: printed, not failed
            (BEFORE + HEAP + "\n", len(BEFORE), True),        # any other abort after the kill still fails
            (BEFORE + OTHER_ASSERT + "\n", len(BEFORE), True),
            (BEFORE + ENGINE + "\n" + HEAP + "\n", len(BEFORE), True),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "app.log")
            for printed, killed_at, fails in cases:
                with self.subTest(printed=printed, killed_at=killed_at):
                    with open(path, "w") as f:
                        f.write(printed)
                    if fails:
                        with self.assertRaises(AssertionError) as raised:
                            check_not_aborted("the app", path, killed_at)
                        self.assertIn("printed before it", str(raised.exception))
                    else:
                        check_not_aborted("the app", path, killed_at)
            check_not_aborted("the app", os.path.join(folder, "never-written.log"))


if __name__ == "__main__":
    unittest.main()
