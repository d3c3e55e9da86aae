#!/usr/bin/env bash
# The floors of src/, lowest first: a module may include headers of its own floor and of the floors below it,
# never of one above, and the folders of one floor may not include each other in a circle (each folder is a
# static library that links only what it includes). Every folder of src/ must have a floor. Tests are not
# modules and may reach anything: *_test.cpp, src/testing/, and the headers that only tests include.
# Prints each include that climbs and fails when there is one. `check_layers.sh <root>` checks another tree
# (the tests plant faults in a copy).
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"

floors=(
  "base"
  "http video config"
  "platform"
  "platform/linux platform/fake"
  "db notification"
  "service"
  "auth network sse"
  "assessment sync chunk_upload environment integrity lockdown readiness screencapture"
  "prefetch background updater"
  "app"
  "program"
)

# Includes that climb today and are known, each with the work that removes it; an entry that no longer
# climbs fails the check until it is taken off.
waiting=(
  # The senders' wake-up and the time of the last send are kept with the background status.
  "sync/worker.cpp background/status.h"
  "chunk_upload/worker.cpp background/status.h"
  "chunk_upload/upload.cpp background/status.h"
)

FLOORS="$(printf '%s\n' "${floors[@]}")" python3 - "$root/src" "${waiting[@]}" <<'EOF'
import os, re, subprocess, sys

src, waiting = sys.argv[1], {tuple(w.split()) for w in sys.argv[2:]}
floor = {folder: level for level, line in enumerate(os.environ["FLOORS"].splitlines()) for folder in line.split()}

def folder_of(path):  # "platform/linux/x.h" -> "platform/linux", "db/x.h" -> "db"
    parts = path.split("/")
    if len(parts) > 2 and parts[0] == "platform" and parts[1] in ("linux", "fake"):
        return "/".join(parts[:2])
    return parts[0] if len(parts) > 1 else None

sources = {}
for top, dirs, names in os.walk(src):
    for name in names:
        if name.endswith((".h", ".cpp")):
            rel = os.path.relpath(os.path.join(top, name), src)
            with open(os.path.join(top, name), errors="replace") as f:
                sources[rel] = [(n, m.group(1)) for n, line in enumerate(f, 1)
                                for m in [re.match(r'#include "([^"]+)"', line)] if m]

# Test code: test sources, the test support folder, and (repeatedly) the headers only test code includes.
tests = {p for p in sources if p.endswith("_test.cpp") or p.startswith("testing/")}
includers = {}
for path, includes in sources.items():
    for _, included in includes:
        includers.setdefault(included, set()).add(path)
grown = True
while grown:
    grown = False
    for path in sources:
        users = includers.get(path, set())
        if path not in tests and path.endswith(".h") and users and users <= tests:
            tests.add(path)
            grown = True

faults, edges, seen = [], set(), set()
for folder in sorted({folder_of(p) for p in sources if folder_of(p) and not p.startswith("testing/")}):
    if folder not in floor:
        faults.append(f"check_layers: src/{folder}/ has no floor in scripts/lib/check_layers.sh")
for path in sorted(set(sources) - tests):
    mine = folder_of(path)
    if mine is None or mine not in floor:
        continue
    for line, included in sources[path]:
        theirs = folder_of(included)
        if theirs is None or theirs == mine or not os.path.exists(os.path.join(src, included)):
            continue
        if (path, included) in waiting:
            seen.add((path, included))
            continue
        if theirs not in floor or floor[theirs] > floor[mine]:
            faults.append(f"check_layers: src/{path}:{line} includes {included}, above src/{mine}/")
        elif floor[theirs] == floor[mine]:
            edges.add((mine, theirs))

for path, included in sorted(waiting - seen):
    faults.append(f"check_layers: src/{path} no longer includes {included}: take it off the waiting list")

# Folders of one floor may lean on each other one way only: tsort names a circle.
if edges:
    sort = subprocess.run(["tsort"], input="".join(f"{a} {b}\n" for a, b in sorted(edges)),
                          capture_output=True, text=True)
    if sort.returncode != 0:
        circle = [l.split(": ", 1)[-1] for l in sort.stderr.splitlines() if "input contains a loop" not in l]
        faults.append("check_layers: the folders " + ", ".join(sorted(set(circle))) + " include each other in a circle")

print("\n".join(faults), end="\n" if faults else "")
sys.exit(1 if faults else 0)
EOF
