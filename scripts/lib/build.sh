# shellcheck shell=bash
# Steps shared by scripts/test and scripts/bench: set up the machine, configure and build the
# `default` preset. Sourced, not run; the caller has `set -euo pipefail`.

OVARO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck disable=SC2034 # used by the scripts that source this file
OVARO_BUILD_DIR="$OVARO_ROOT/build/default"

# The pages' tools (npm, the bundler, the linter, the unit tests) are the Node.js and npm that
# scripts/setup pins in deps/node, ahead of the system's.
export PATH="$OVARO_ROOT/deps/node/node_modules/.bin:$PATH"

# Machines without a desktop (CI, Xvfb) keep secrets in libsecret's file backend.
export SECRET_BACKEND="${SECRET_BACKEND:-file}"
export SECRET_FILE_TEST_PASSWORD="${SECRET_FILE_TEST_PASSWORD:-ovaro-ci}"

ovaro_jobs() { nproc 2>/dev/null || echo 2; }

ovaro_setup() {
  "$OVARO_ROOT/scripts/setup"
}

# Warnings are errors here as in CI, so that a local run fails where CI would; OVARO_WERROR=OFF opts out.
ovaro_configure() {
  (cd "$OVARO_ROOT" && cmake --preset default -DOVARO_WERROR="${OVARO_WERROR:-ON}")
}

ovaro_build() {
  (cd "$OVARO_ROOT" && cmake --build --preset default -j"$(ovaro_jobs)")
}

ovaro_setup_and_build() {
  ovaro_setup
  ovaro_configure
  ovaro_build
}

# The fuzz build (preset "fuzz", build/fuzz): the libFuzzer targets of fuzz/, built with clang.
# shellcheck disable=SC2034 # used by the scripts that source this file
OVARO_FUZZ_BUILD_DIR="$OVARO_ROOT/build/fuzz"

ovaro_fuzz_build() {
  (cd "$OVARO_ROOT" && cmake --preset fuzz -DOVARO_WERROR="${OVARO_WERROR:-ON}" >/dev/null &&
    cmake --build --preset fuzz -j"$(ovaro_jobs)")
}
