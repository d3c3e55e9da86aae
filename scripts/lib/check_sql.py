#!/usr/bin/env python3
"""Fails when a statement of the database's language is written outside src/db/.

src/db/ owns every table: its statements and its migrations. Other folders call its typed operations,
so that "who writes this table?" has one answer. Test code may reach the tables directly: files named
*_test.cpp, src/testing/, and any file that includes GoogleTest. The local service, the tests, the
benchmarks and the fuzz targets live outside src/ and are not read.

A statement is a string literal (adjacent literals joined, raw literals included) whose text opens with
the shape of one: "SELECT ", "INSERT INTO", "UPDATE t SET", "DELETE FROM", "CREATE TABLE", "ALTER TABLE",
"PRAGMA ", "BEGIN", and the like, in capitals as this project writes them.

Usage: check_sql.py [--count] [root]   (--count prints the number of statements per file and passes)
"""
import os
import re
import sys

STATEMENT = re.compile(
    r"""^(?:
        SELECT\s
      | (?:INSERT|REPLACE)\s+(?:OR\s+[A-Z]+\s+)?INTO\s
      | UPDATE\s+(?:OR\s+[A-Z]+\s+)?\w+\s+SET\s
      | DELETE\s+FROM\s
      | CREATE\s+(?:TEMP(?:ORARY)?\s+|UNIQUE\s+|VIRTUAL\s+)?(?:TABLE|INDEX|VIEW|TRIGGER)\s
      | ALTER\s+TABLE\s
      | DROP\s+(?:TABLE|INDEX|VIEW|TRIGGER)\s
      | PRAGMA\s
      | WITH\s+(?:RECURSIVE\s+)?\w+(?:\s*\([^)]*\))?\s+AS\s*\(
      | (?:SAVEPOINT|RELEASE|ROLLBACK\s+TO)\s+\w
      | (?:BEGIN(?:\s+(?:DEFERRED|IMMEDIATE|EXCLUSIVE))?(?:\s+TRANSACTION)?|COMMIT|END|ROLLBACK|VACUUM)\s*;?\s*$
    )""",
    re.VERBOSE,
)

# A raw literal, an ordinary one, a character literal, or a comment; the tokenizer keeps the literals.
TOKEN = re.compile(
    r"""R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"
      | "(?P<text>(?:[^"\\\n]|\\.)*)"
      | '(?:[^'\\\n]|\\.)*'
      | //[^\n]*
      | /\*.*?\*/""",
    re.VERBOSE | re.DOTALL,
)
BETWEEN_LITERALS = re.compile(r"\s*")

SOURCES = (".cpp", ".h", ".hpp", ".cc")


def literals(source):
    """Yields (line, text) for each run of adjacent string literals."""
    run_text, run_line, run_end = None, 0, -1
    for match in TOKEN.finditer(source):
        text = match.group("raw") if match.group("raw") is not None else match.group("text")
        if text is None:
            continue
        if run_text is not None and BETWEEN_LITERALS.fullmatch(source, run_end, match.start()):
            run_text += text
        else:
            if run_text is not None:
                yield run_line, run_text
            run_text, run_line = text, source.count("\n", 0, match.start()) + 1
        run_end = match.end()
    if run_text is not None:
        yield run_line, run_text


# Whitespace before a statement, written as it is or as an escape.
LEADING_SPACE = re.compile(r"^(?:\s|\\[ntr])*")


def statements(source):
    for line, text in literals(source):
        if STATEMENT.match(text[LEADING_SPACE.match(text).end():]):
            yield line, text


def is_test_code(path, source):
    name = os.path.basename(path)
    return name.endswith("_test.cpp") or "/src/testing/" in path or "<gtest/gtest.h>" in source


def main(argv):
    count_only = "--count" in argv
    args = [a for a in argv if a != "--count"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), "..", ".."))
    src = os.path.join(root, "src")
    found = {}
    for folder, _, files in os.walk(src):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder == "src/db" or rel_folder.startswith("src/db/"):
            continue
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as file:
                source = file.read()
            if is_test_code(path, source):
                continue
            hits = list(statements(source))
            if hits:
                found[os.path.relpath(path, root)] = hits
    total = sum(len(hits) for hits in found.values())
    if count_only:
        for path, hits in sorted(found.items(), key=lambda item: -len(item[1])):
            print(f"{len(hits):4d} {path}")
        print(f"{total:4d} statements in {len(found)} files outside src/db")
        return 0
    for path, hits in sorted(found.items()):
        for line, text in hits:
            first = " ".join(text.split())[:60]
            print(f"check_sql: {path}:{line} writes SQL outside src/db ({first}); add an operation to src/db")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
