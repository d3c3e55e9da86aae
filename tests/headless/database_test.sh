#!/usr/bin/env bash
# The database that the headless runner makes: encrypted, kept across runs with the same keychain,
# replaced (with one line on standard error) when it is plain SQLite, and set aside whole, never deleted,
# when it is under another key.
set -euo pipefail
headless=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
check() {  # check <label> <condition...>
  local label=$1
  shift
  if ! "$@"; then echo "FAIL $label" >&2; failures=$((failures + 1)); fi
}
run() {  # run <keychain file>: one command through the runner; stderr goes to $dir/stderr
  printf '{"cmd":"get_current_version"}\n' | "$headless" --data-dir "$dir/data" --keychain-file "$1" 2>"$dir/stderr"
}
replaced_lines() { grep -c 'Detected unencrypted database — deleting for SQLCipher migration' "$dir/stderr" || true; }

run "$dir/keychain.json" >/dev/null
check "database created" test -f "$dir/data/ovaro.db"
check "not a plain SQLite file" test "$(head -c 15 "$dir/data/ovaro.db")" != "SQLite format 3"
check "key kept in the keychain file" grep -q local_encryption_key "$dir/keychain.json"


run "$dir/keychain.json" >/dev/null
check "reopened with the same key" test "$(replaced_lines)" = 0

first=$(sha256sum <"$dir/data/ovaro.db")
run "$dir/other-keychain.json" >/dev/null
check "another key deletes nothing" test "$(replaced_lines)" = 0
check "another key sets it aside, said once" test "$(grep -c 'does not open under its key; set aside in' "$dir/stderr" || true)" = 1
check "the set-aside file is the old one" test "$(sha256sum <"$dir/data/ovaro.db.set-aside/ovaro.db")" = "$first"
check "a new database is made" test -f "$dir/data/ovaro.db"

rm -rf "$dir/data/ovaro.db"*
python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('create table t(x)'); c.commit()" "$dir/data/ovaro.db"
check "plain file is plain" test "$(head -c 15 "$dir/data/ovaro.db")" = "SQLite format 3"
run "$dir/keychain.json" >/dev/null
check "plain SQLite replaced once" test "$(replaced_lines)" = 1
check "replacement is encrypted" test "$(head -c 15 "$dir/data/ovaro.db")" != "SQLite format 3"


exit $((failures > 0))
