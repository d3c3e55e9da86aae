#!/usr/bin/env python3
"""Prints one line per test suite with its time, slowest first, so that a slow suite shows at the end
of a run. A suite is a test program (a GoogleTest binary and its cases) or, for a test run by a script,
the test itself.

Usage: suite_times.py <ctest JUnit file> <ctest --show-only=json-v1 file> [title]
"""
import json
import os
import sys
import xml.etree.ElementTree as ET

SCRIPT_RUNNERS = {"python3", "python", "sh", "bash", "own_network.sh", "npm", "node"}


def suite_of(name, command):
    program = os.path.basename(command[0]) if command else name
    return name if program in SCRIPT_RUNNERS else program


def main():
    junit, listing = sys.argv[1], sys.argv[2]
    title = sys.argv[3] if len(sys.argv) > 3 else "suites"
    with open(listing) as f:
        commands = {t["name"]: t.get("command", []) for t in json.load(f)["tests"]}
    suites = {}
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        suite = suite_of(name, commands.get(name, []))
        seconds, count, failed = suites.get(suite, (0.0, 0, 0))
        bad = case.get("status") not in ("run", "notrun", "disabled") or case.find("failure") is not None
        suites[suite] = (seconds + float(case.get("time", 0)), count + 1, failed + int(bad))
    print(f"{title}: time per suite, slowest first")
    for suite, (seconds, count, failed) in sorted(suites.items(), key=lambda item: -item[1][0]):
        note = f", {failed} failed" if failed else ""
        print(f"  {seconds:8.1f} s  {suite} ({count} test{'s' if count != 1 else ''}{note})")


if __name__ == "__main__":
    main()
