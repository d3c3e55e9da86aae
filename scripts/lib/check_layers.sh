#!/usr/bin/env bash
# The lowest floors of src/, lowest first: a module may include headers of its own floor and of the floors
# below it, never of one above (every folder not listed here sits above them all). Tests are not modules
# and may reach anything. Prints each include that points up and fails when there is one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
floors=(base http)

found=0
below=()
for floor in "${floors[@]}"; do
  below+=("$floor")
  allowed="$(IFS='|' && echo "${below[*]}")"
  while IFS= read -r hit; do
    echo "check_layers: src/${hit#"$root/src/"} reaches above src/$floor/"
    found=1
  done < <(grep -rnE '^#include "[a-z_]+/' "$root/src/$floor" --include='*.h' --include='*.cpp' \
             --exclude='*_test.cpp' | grep -vE "#include \"($allowed)/" || true)
done
exit "$found"
