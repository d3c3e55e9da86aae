#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) over the core's source files, as the build compiles them: reads
# build/default/compile_commands.json, so it runs after the build. Unit tests (*_test.cpp) are not the core.
# The build compiles a target's sources in batches (its unity build), and clang-tidy reads each batch that
# holds a source of the core: the headers are parsed once per batch, as in the build. One clang-tidy per
# core; a batch with a finding prints it and fails the run.
# `scripts/lib/tidy.sh src/db/answers.cpp ...` checks only the batches that hold the files named.
set -euo pipefail
# shellcheck source=scripts/lib/build.sh
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
build="$OVARO_BUILD_DIR"
[[ -f $build/compile_commands.json ]] || {
  echo "tidy: $build/compile_commands.json is missing: build first" >&2
  exit 1
}

# clang 16 reads the compile commands g++ 12 is given: -std=c++23 is spelled c++2b there, and libstdc++ 12
# declares std::expected only when __cpp_concepts reaches 202002, which clang 16 does not announce although
# it implements what the header needs (the fuzz build does the same).
extra=(--extra-arg=-std=c++2b --extra-arg=-Wno-builtin-macro-redefined
  --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L)

# The compiled files (batches or single sources) that hold a core source, or one of the sources named.
mapfile -t files < <(python3 - "$build/compile_commands.json" "$OVARO_ROOT/src/" "$@" <<'EOF'
import json, os, re, sys
entries, src, named = json.load(open(sys.argv[1])), sys.argv[2], {os.path.abspath(f) for f in sys.argv[3:]}
def sources(compiled):
    if "/Unity/" not in compiled:
        return [compiled]
    with open(compiled) as batch:
        return re.findall(r'^#include "([^"]+)"', batch.read(), re.MULTILINE)
def wanted(source):
    if named:
        return source in named
    return source.startswith(src) and not source.endswith("_test.cpp")
for compiled in sorted({e["file"] for e in entries if any(wanted(f) for f in sources(e["file"]))}):
    print(compiled)
EOF
)
if ((${#files[@]} == 0)); then
  echo "tidy: no file that build/default compiles holds ${*:-a source of src/}" >&2
  exit 1
fi

# clang-tidy counts the warnings it filtered out of system headers on stderr even when quiet: its output is
# shown only for a batch that fails.
# shellcheck disable=SC2016 # the inner sh expands them
printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 1 -P "$(ovaro_jobs)" sh -c \
    'out="$(clang-tidy-16 --quiet -p "$0" "$@" 2>&1)" || { printf "%s\n" "$out"; exit 1; }' "$build" \
    --config-file="$OVARO_ROOT/.clang-tidy" "${extra[@]}" ||
  {
    echo "tidy: clang-tidy found the faults above (.clang-tidy lists the checks)" >&2
    exit 1
  }
