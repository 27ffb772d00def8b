#!/usr/bin/env bash
# Installs what is needed, builds Velmok AI (in the folder tools/run.sh uses), makes a Debian
# package of it and installs that package, so velmok is in the desktop's menu.
#
#   bash tools/install.sh      (apt-get remove velmok takes it away again)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${VELMOK_CMAKE_ARGS:-}" ] || VELMOK_CMAKE_ARGS=""

bash tools/install-deps.sh
bash tools/configure.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo $VELMOK_CMAKE_ARGS
cmake --build build --parallel "$(nproc)" --target velmok
rm -f build/velmok_*.deb
(cd build && cpack -G DEB >/dev/null)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get install -y "$(realpath build/velmok_*.deb)"
