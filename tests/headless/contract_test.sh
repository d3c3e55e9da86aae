#!/usr/bin/env bash
# The headless runner's line protocol, end to end through the built program.
set -euo pipefail
headless=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failures=0
# The answers only: events (the background status on its first pass) come between them at any time.
answers() { grep -v '^{"event":' || true; }
expect_line() {  # expect_line <label> <expected> <actual>
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

out=$(printf '%s\n' \
  '{"cmd":"get_tier_config","args":{"tier":"average"}}' \
  '{"cmd":"get_tier_config","args":{"tier":"Low"}}' \
  '{"cmd":"Get_tier_config","args":{}}' \
  '{"sleep_ms":5}' \
  '{"cmd":"start_location_tracking"}' \
  '{"cmd":"is_location_tracking_active","args":{}}' \
  '{"cmd":"no_such_command","args":{},"id":7}' \
  'not json' \
  | "$headless" --data-dir "$dir/data" | answers)

mapfile -t lines <<<"$out"
expect_line "line count" 7 "${#lines[@]}"
expect_line "tier record" \
  '{"ok":{"faceScanIntervalMs":15000,"maxCaptureHeight":720,"chunkDurationSecs":10,"processScanIntervalMs":20000,"faceDetectionEnabled":true}}' \
  "${lines[0]}"
expect_line "bad tier" \
  '{"err":"invalid args `tier` for command `get_tier_config`: unknown variant `Low`, expected one of `low`, `average`, `good`, `high`"}' \
  "${lines[1]}"
expect_line "unknown command" '{"err":"Command Get_tier_config not found"}' "${lines[2]}"
expect_line "flag on" '{"ok":null}' "${lines[3]}"
expect_line "flag read" '{"ok":true}' "${lines[4]}"
expect_line "id echoed" '{"err":"Command no_such_command not found","id":7}' "${lines[5]}"
expect_line "bad line" '{"err":"headless: not a JSON object: not json"}' "${lines[6]}"
[[ -d "$dir/data" ]] || { echo "FAIL data directory not created" >&2; failures=$((failures + 1)); }

# Lines nested too deep to read are refused, and the runner goes on with the next line.
open=$(head -c 100000 /dev/zero | tr '\0' '[')
close=$(head -c 100000 /dev/zero | tr '\0' ']')
out=$(printf '%s\n' \
  "{\"cmd\":\"get_tier_config\",\"args\":{\"tier\":\"low\"},\"id\":${open}1${close}}" \
  "{\"cmd\":\"get_tier_config\",\"args\":{\"tier\":${open}${close}}}" \
  '{"cmd":"is_location_tracking_active","args":{},"id":[[1]]}' \
  | "$headless" --data-dir "$dir/data" | answers)
mapfile -t lines <<<"$out"
expect_line "deep: line count" 3 "${#lines[@]}"
expect_line "deep id" '{"err":"headless: JSON nested deeper than 256 levels"}' "${lines[0]}"
expect_line "deep args" '{"err":"headless: JSON nested deeper than 256 levels"}' "${lines[1]}"
expect_line "after the deep lines" '{"ok":false,"id":[[1]]}' "${lines[2]}"

if "$headless" >/dev/null 2>&1; then echo "FAIL runs without --data-dir" >&2; failures=$((failures + 1)); fi

exit $((failures > 0))
