#!/bin/sh
# Runs a command in a network namespace of its own, where only the loopback device is up. A window test
# starts the local service on the port the app is built to call (127.0.0.1:8787); in a namespace of its
# own each test has that port to itself, so window tests run side by side, and nothing a test starts can
# reach or be reached from outside. As root a plain network namespace; otherwise a user namespace with it,
# where the system allows unprivileged ones. `own_network.sh --check` tells whether either works here.
set -eu
if [ "$(id -u)" -eq 0 ]; then
  flags=-n
else
  flags=-rn
fi
if [ "${1:-}" = --check ]; then
  exec unshare "$flags" sh -c 'ip link set lo up' 2>/dev/null
fi
exec unshare "$flags" sh -c 'ip link set lo up && exec "$@"' own_network "$@"
