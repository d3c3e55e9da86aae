"""The window tests' check for a program that aborted: which lines fail a test (a heap fault glibc found,
a failed assertion of the program or of a library it runs, in its web process too) and what it prints."""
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
        # (what was printed, the abort line the check names, or None when it passes)
        cases = [
            (BEFORE, None),
            (BEFORE + "an assertion about `ok' failed, said in passing\n", None),  # not a line of its own
            (BEFORE + HEAP + "\n", HEAP),
            (BEFORE + ENGINE + "\n", ENGINE),
            (BEFORE + OTHER_ASSERT + "\n" + HEAP + "\n", OTHER_ASSERT),  # the first abort is named
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "app.log")
            for printed, named in cases:
                with self.subTest(printed=printed):
                    with open(path, "w") as f:
                        f.write(printed)
                    if named is None:
                        check_not_aborted("the app", path)
                        continue
                    with self.assertRaises(AssertionError) as raised:
                        check_not_aborted("the app", path)
                    self.assertIn(f"the app aborted: {named}", str(raised.exception))
                    self.assertIn("printed before it:\n    " + BEFORE.strip(), str(raised.exception))
            check_not_aborted("the app", os.path.join(folder, "never-written.log"))


if __name__ == "__main__":
    unittest.main()
