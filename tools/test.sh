#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. The secure-store tests
# run against a real gnome-keyring in a private D-Bus session with a
# throw-away home, so nothing touches the user's own keyring or data.
#
#   bash tools/test.sh [build-folder]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
[ -n "${VELMOK_CMAKE_ARGS:-}" ] || VELMOK_CMAKE_ARGS=""

bash tools/install-deps.sh
bash tools/configure.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $VELMOK_CMAKE_ARGS
cmake --build "$build" --parallel "$(nproc)"

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/data" "$sandbox/config" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"

export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config"
export XDG_RUNTIME_DIR="$sandbox/runtime" VELMOK_REQUIRE_KEYCHAIN=1
unset DISPLAY WAYLAND_DISPLAY
# An unlocked keyring answers at once; a locked one would wait on a prompt.
# Without arguments the unit tests run one after the other (they share the
# keyring) and the journeys, each on a desktop of its own, side by side.
dbus-run-session -- bash -c '
  printf %s "velmok-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  cd "$0"
  if [ -n "${VELMOK_CTEST_ARGS:-}" ]; then
    exec ctest --output-on-failure --timeout 600 $VELMOK_CTEST_ARGS
  fi
  status=0
  ctest --output-on-failure --timeout 600 -LE e2e || status=1
  ctest --output-on-failure --timeout 600 -L e2e -j"$(nproc)" || status=1
  exit $status
' "$root/$build"
