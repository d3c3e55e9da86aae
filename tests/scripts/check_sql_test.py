#!/usr/bin/env python3
"""scripts/lib/check_sql.py: statements written outside src/db fail the check, wherever they hide in a
source file; texts that only look like SQL, src/db itself and test code do not."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "lib", "check_sql.py")


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=120)


class Tree:
    """A small source tree in a temporary folder, removed when the test ends."""

    def __init__(self, test):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        self.write("src/db/outbox.cpp", 'auto s = "DELETE FROM sync_queue WHERE id = ?1";\n')

    def write(self, path, text):
        full = os.path.join(self.dir.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as file:
            file.write(text)

    def check(self):
        return run_check(self.dir.name)


class CheckSql(unittest.TestCase):
    def test_a_planted_statement_fails_the_check_and_is_named(self):
        planted = {
            "plain": 'conn.execute("SELECT id FROM attempts WHERE id = ?1", id);',
            "indented": 'conn.exec("\\n   UPDATE answers SET synced = 0 WHERE 1");',
            "joined literals": 'const char* s = "INSERT INTO "\n    "sync_queue (a) VALUES (?1)";',
            "split keyword": 'const char* s = "DELETE "\n  "FROM flags";',
            "raw literal": 'constexpr auto s = R"SQL(\nCREATE TABLE IF NOT EXISTS t (a TEXT);\n)SQL";',
            "raw literal with no delimiter": 'auto s = R"(ALTER TABLE t ADD COLUMN b TEXT)";',
            "conflict clause": 'auto s = "INSERT OR REPLACE INTO device_profile (id) VALUES (1)";',
            "transaction": 'conn.execute("BEGIN IMMEDIATE");',
            "pragma": 'conn.exec("PRAGMA synchronous=FULL");',
            "common table expression": 'auto s = "WITH recent AS (SELECT 1) SELECT * FROM recent";',
        }
        for name, line in planted.items():
            with self.subTest(name):
                tree = Tree(self)
                tree.write("src/sync/worker.cpp", "#include <x>\nint a;\n" + line + "\n")
                result = tree.check()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("check_sql: src/sync/worker.cpp:3 writes SQL outside src/db", result.stdout)

    def test_texts_that_only_look_like_statements_pass(self):
        tree = Tree(self)
        tree.write(
            "src/http/client.cpp",
            "\n".join([
                'auto method = "DELETE";',
                'auto verb = "UPDATE";',
                'log("Update failed: " + e);',
                'label("Select a file");',
                'auto key = "SELECT";',
                "// SELECT id FROM attempts in a comment",
                "/* DELETE FROM sync_queue */",
                'auto c = \'"\'; auto text = "delete from a table";',
                'auto sentence = "Begin the exam";',
            ]) + "\n",
        )
        result = tree.check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_src_db_and_test_code_may_write_statements(self):
        tree = Tree(self)
        statement = 'auto s = "SELECT COUNT(*) FROM sync_queue";\n'
        tree.write("src/db/deeper/rows.cpp", statement)
        tree.write("src/sync/status_test.cpp", statement)
        tree.write("src/testing/temp_db.h", statement)
        tree.write("src/prefetch/fixture.h", "#include <gtest/gtest.h>\n" + statement)
        result = tree.check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_count_lists_each_file_and_passes(self):
        tree = Tree(self)
        tree.write("src/a/one.cpp", 'auto s = "SELECT 1 FROM t"; auto u = "DELETE FROM t";\n')
        tree.write("src/b/two.h", 'auto s = "PRAGMA user_version";\n')
        result = subprocess.run([sys.executable, CHECK, "--count", tree.dir.name], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0)
        self.assertIn("   2 src/a/one.cpp", result.stdout)
        self.assertIn("   1 src/b/two.h", result.stdout)
        self.assertIn("   3 statements in 2 files outside src/db", result.stdout)

    def test_the_project_itself_passes(self):
        result = run_check(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
