#!/usr/bin/env bash
# How often the idle program wakes up: starts the built ovaro-student signed out under a private Xvfb
# with a private home, lets it settle, then counts the voluntary context switches of all its threads
# (each is one sleep that ended) over a window and prints wake-ups per second.
#
#   bench/idle_wakeups.sh [PROGRAM] [--settle SECONDS] [--window SECONDS]
#
# PROGRAM defaults to build/default/src/ovaro-student. Threads that end inside the window take their
# switches with them, so the figure is a floor for threads that come and go; the per-thread lines show
# which threads woke.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="$root/build/default/src/ovaro-student"
settle=10
window=20
while (($# > 0)); do
  case "$1" in
    --settle) settle="$2"; shift 2 ;;
    --window) window="$2"; shift 2 ;;
    *) app="$1"; shift ;;
  esac
done
[[ -x $app ]] || { echo "idle_wakeups: no program at $app (build first)" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/ovaro_idle_XXXXXX")"
pids=()
cleanup() {
  # Only what this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -nolisten tcp -screen 0 1920x1080x24 >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 15 -u "$displayfd" number || { echo "idle_wakeups: Xvfb did not start" >&2; exit 1; }
exec {displayfd}<&-

home="$scratch/home"
mkdir -p "$home"/{data,config,cache,runtime}
chmod 700 "$home/runtime"
# A private key store so that no keyring daemon is needed; nobody signs in.
env -i PATH="$PATH" DISPLAY=":$number" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" SECRET_BACKEND=file \
  SECRET_FILE_TEST_PASSWORD=ovaro-idle \
  "$app" >"$scratch/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

# Wake-ups per thread: "tid name voluntary" lines.
snapshot() {
  local task
  for task in /proc/"$app_pid"/task/*; do
    local name switches
    name="$(cat "$task/comm" 2>/dev/null)" || continue
    switches="$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null)" || continue
    [[ -n $switches ]] && echo "${task##*/} ${name// /_} $switches"
  done
}

sleep "$settle"
kill -0 "$app_pid" 2>/dev/null || { echo "idle_wakeups: the program ended (log below)" >&2; cat "$scratch/app.log" >&2; exit 1; }
snapshot >"$scratch/before"
sleep "$window"
kill -0 "$app_pid" 2>/dev/null || { echo "idle_wakeups: the program ended during the window" >&2; exit 1; }
snapshot >"$scratch/after"

awk -v window="$window" '
  NR == FNR { before[$1] = $3; next }
  {
    woke = $3 - (($1 in before) ? before[$1] : 0)
    total += woke
    printf "  %-8s %-20s %8.2f/s\n", $1, $2, woke / window
  }
  END { printf "idle wake-ups: %.2f per second across all threads (%d s window)\n", total / window, window }
' "$scratch/before" "$scratch/after"
