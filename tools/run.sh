#!/usr/bin/env bash
# Installs what is needed, builds, and starts Velmok AI.
#
#   bash tools/run.sh
#
# When the build names no server of its own (VELMOK_DEFAULT_HOST left at its
# placeholder), the app starts on a demo profile in .demo-profile/ that talks
# to the bundled demo peer on 127.0.0.1, which this script starts and stops.
# VELMOK_DEMO=0 starts the app on your own profile without the peer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
[ -n "${VELMOK_CMAKE_ARGS:-}" ] || VELMOK_CMAKE_ARGS=""

bash tools/install-deps.sh
bash tools/configure.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo $VELMOK_CMAKE_ARGS
cmake --build build --parallel "$(nproc)" --target velmok velmok-demopeer

default_host=$(sed -n 's/^VELMOK_DEFAULT_HOST:[A-Z]*=//p' build/CMakeCache.txt)
demo=${VELMOK_DEMO:-}
if [ -z "$demo" ]; then
  if [ "$default_host" = "velmok.example" ]; then demo=1; else demo=0; fi
fi
if [ "$demo" != 1 ]; then
  exec ./build/src/velmok "$@"
fi

export XDG_DATA_HOME="$root/.demo-profile"
./build/tools/demopeer/velmok-demopeer --seed-profile
./build/tools/demopeer/velmok-demopeer &
peer=$!
trap 'kill "$peer" 2>/dev/null || true' EXIT
sleep 0.3
if ! kill -0 "$peer" 2>/dev/null; then
  echo "The demo peer did not start (is one already listening on 7869/7870?); going on without it." >&2
fi
echo "Demo profile: $XDG_DATA_HOME (server 127.0.0.1, demo peer)" >&2
./build/src/velmok "$@"
