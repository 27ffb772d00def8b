#!/usr/bin/env bash
# Installs what is needed, builds, and starts Velmok AI.
#
#   bash tools/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target velmok
exec ./build/src/velmok
