#!/usr/bin/env bash
# scripts/lib/check_layers.sh on a copy of src/: the tree as it is passes, and each planted fault fails the
# check with its own line, while the same include in a test file passes.
set -euo pipefail
root="${1:?usage: check_layers_test.sh <project root>}"
check="$root/scripts/lib/check_layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$root/src" "$work/tree/src"
}
# expect <name> <pass|fail> [text the output must hold]
expect() {
  local name="$1" want="$2" text="${3:-}" out rc=0
  out="$("$check" "$work/tree" 2>&1)" || rc=$?
  if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -eq 0 ]]; then
    echo "FAIL $name: expected the check to $want (status $rc):"$'\n'"$out"
    failures=$((failures + 1))
  elif [[ -n $text && $out != *"$text"* ]]; then
    echo "FAIL $name: the output lacks \"$text\":"$'\n'"$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
# plant <file under src/> <line>: appends an include line to the file.
plant() { printf '%s\n' "$2" >>"$work/tree/src/$1"; }

fresh
expect "the tree as it is" pass

fresh
plant db/schema.cpp '#include "app/run.h"'
expect "db reaching up to app" fail "src/db/schema.cpp:"

fresh
plant platform/fake/keychain.cpp '#include "db/crypto.h"'
expect "a test double reaching up to db" fail "includes db/crypto.h, above src/platform/fake/"

fresh
plant service/services.cpp '#include "auth/session.h"'
expect "the service's addresses reaching up to auth" fail "above src/service/"

fresh
plant network/state.cpp '#include "sse/frame.h"'
expect "two folders of one floor in a circle" fail "include each other in a circle"

fresh
mkdir -p "$work/tree/src/newfolder"
printf '#pragma once\n' >"$work/tree/src/newfolder/thing.h"
expect "a folder with no floor" fail "src/newfolder/ has no floor"

fresh
sed -i '/^#include "background\/status.h"$/d' "$work/tree/src/sync/worker.cpp"
expect "a waiting include that no longer climbs" fail "src/sync/worker.cpp no longer includes background/status.h"

fresh
plant db/schema_test.cpp '#include "app/run.h"'
expect "a test reaching up" pass

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
