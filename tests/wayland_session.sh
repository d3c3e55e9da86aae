#!/bin/sh
# Runs a command inside a Wayland desktop of its own, without display hardware: a headless sway
# (software rendering, one output of a fixed size), PipeWire with WirePlumber and its PulseAudio side,
# and the desktop portal with its wlroots back end set to share that one output without asking anyone. Everything lives in a
# private runtime folder (0700) and on a private session bus that this script starts, so a test reaches
# nothing of the machine's own desktop and nothing of another test's; at the end it stops exactly the
# processes it started and removes the folder. The command's exit status is the script's.
#
#   tests/wayland_session.sh [--size WxH] command [args...]
#
# Inside, the command finds WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and SWAYSOCK set,
# OVARO_WAYLAND_OUTPUT naming the output the portal shares and OVARO_WAYLAND_SIZE its size. Works as
# root without systemd or a seat: sway refuses to run as root, so there it runs as the unprivileged user `nobody`, which then owns the
# runtime folder (root reaches into it all the same).
# Waits are for conditions (a socket, a bus name), with deadlines scaled by OVARO_TEST_TIME_FACTOR.
set -eu

size=1280x720
if [ "${1:-}" = --size ]; then
  size=${2:-}
  shift 2 || true
fi
case $size in
  *[!0-9x]* | x* | *x | *x*x* | "") echo "wayland_session: --size wants WIDTHxHEIGHT, not '$size'" >&2; exit 2 ;;
esac
[ $# -gt 0 ] || { echo "usage: $0 [--size WxH] command [args...]" >&2; exit 2; }

# The machine's cores and load as this desktop starts (scripts/lib/time_factor.py), passed on to the command.
OVARO_TEST_TIME_FACTOR=$(python3 "$(dirname "$0")/../scripts/lib/time_factor.py")
export OVARO_TEST_TIME_FACTOR
factor=$OVARO_TEST_TIME_FACTOR
deadline_secs=$(awk -v f="$factor" 'BEGIN { s = int(30 * f); print (s < 30 ? 30 : s) }')

runtime=$(mktemp -d "${TMPDIR:-/tmp}/ovaro-wayland.XXXXXX")
chmod 0700 "$runtime"
pids=""
status=1

# shellcheck disable=SC2317 # reached through the trap
teardown() {
  # Last started, first stopped; each by its own process id, then awaited so none outlives the script.
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${bus_pid:-}" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap 'teardown; exit $status' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

log() { echo "wayland_session: $*" >&2; }
# The last lines of each of the desktop's services (compositor, PipeWire, portal), each under its name.
show_service_logs() { tail -n "$1" "$runtime"/*.log >&2 || true; }

# Polls `test` every tenth of a second until it holds; fails naming what was awaited.
wait_for() {
  what=$1
  shift
  end=$(($(date +%s) + deadline_secs))
  until "$@" >/dev/null 2>&1; do
    if [ "$(date +%s)" -ge "$end" ]; then
      log "gave up after ${deadline_secs}s waiting for $what; the services' last lines:"
      show_service_logs 20
      return 1
    fi
    sleep 0.1
  done
}

wait_for_name() {
  gdbus wait --session --timeout "$deadline_secs" "$1" || {
    log "gave up after ${deadline_secs}s waiting for the bus name $1:"
    tail -n 20 "$runtime"/*.log >&2 || true
    return 1
  }
}

# Started in the background with its output in a log of its own; its id joins the ones teardown stops.
start() {
  name=$1
  shift
  "$@" >"$runtime/$name.log" 2>&1 &
  pids="$! $pids"
}

export XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$runtime/config" XDG_DATA_HOME="$runtime/data" XDG_STATE_HOME="$runtime/state"
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"

# The bus starts nothing by itself: no service folders, so every process here is one this script started.
cat >"$runtime/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
bus_out=$(dbus-daemon --config-file="$runtime/bus.conf" --fork --print-address=1 --print-pid=1)
DBUS_SESSION_BUS_ADDRESS=$(echo "$bus_out" | sed -n 1p)
bus_pid=$(echo "$bus_out" | sed -n 2p)
export DBUS_SESSION_BUS_ADDRESS

output=HEADLESS-1
export OVARO_WAYLAND_OUTPUT="$output" OVARO_WAYLAND_SIZE="$size"
width=${size%x*}
height=${size#*x}
cat >"$runtime/sway.conf" <<EOF
output $output mode --custom ${width}x${height}@60Hz position 0 0 scale 1
default_border none
default_floating_border none
focus_follows_mouse no
EOF
export SWAYSOCK="$runtime/sway.sock"
as_compositor=""
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$runtime"
  as_compositor="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
# shellcheck disable=SC2086 # as_compositor is a command prefix or nothing
HOME="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
  start sway $as_compositor sway --config "$runtime/sway.conf"
wait_for "sway's IPC socket" test -S "$SWAYSOCK"
wait_for "sway's output $output" sh -c "swaymsg -t get_outputs -r | grep -q '\"name\": \"$output\"'"
for socket in "$runtime"/wayland-*; do
  if [ -S "$socket" ]; then
    export WAYLAND_DISPLAY="${socket##*/}"
    break
  fi
done

start pipewire pipewire
wait_for "PipeWire's socket" test -S "$runtime/pipewire-0"
start wireplumber wireplumber
# WirePlumber is ready once its default-nodes metadata exists; the portal's stream needs it to be linked.
wait_for "WirePlumber's metadata" sh -c 'pw-cli ls Metadata | grep -q "\"default\""'
# PipeWire's PulseAudio side, where a desktop's programs (the app's microphone check among them) find the
# sound server.
start pipewire-pulse pipewire-pulse
wait_for "PipeWire's PulseAudio socket" test -S "$runtime/pulse/native"

cat >"$runtime/portal-wlr.conf" <<EOF
[screencast]
output_name=$output
chooser_type=none
max_fps=30
EOF
start permission-store /usr/libexec/xdg-permission-store --replace
wait_for_name org.freedesktop.impl.portal.PermissionStore
# OVARO_WAYLAND_PORTAL_SHIM: tests/wayland/shm_screencopy_shim.cpp built, for the back end of Debian 12,
# which shares nothing of a compositor without a GPU otherwise (see there).
LD_PRELOAD="${OVARO_WAYLAND_PORTAL_SHIM:-}" start portal-wlr /usr/libexec/xdg-desktop-portal-wlr --config "$runtime/portal-wlr.conf" --loglevel INFO
wait_for_name org.freedesktop.impl.portal.desktop.wlr
start portal /usr/libexec/xdg-desktop-portal --replace
wait_for_name org.freedesktop.portal.Desktop

set +e
"$@"
status=$?
set -e
# A failed test shows the last words of the desktop's services: a stall in the portal, the compositor or
# PipeWire leaves its trace there, and their folder goes with the teardown.
if [ "$status" -ne 0 ]; then
  log "the test failed; the services' last lines:"
  show_service_logs 40
fi
exit $status
