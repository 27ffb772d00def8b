#!/usr/bin/env bash
# Configures a build folder only when it is new or its options changed. Once
# configured, the build itself re-runs CMake when a CMakeLists.txt changes; a
# configure on every start would only cost time.
#
#   bash tools/configure.sh BUILD-FOLDER [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
options="$*"
stamp="$build/.velmok-configure-options"
if [ -f "$build/CMakeCache.txt" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$options" ]; then
  exit 0
fi
cmake -S . -B "$build" "$@" >/dev/null
printf '%s' "$options" >"$stamp"
