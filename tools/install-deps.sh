#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Velmok AI.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake
  qt6-base-dev qt6-declarative-dev qt6-tools-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qttest qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  libqt6sql6-sqlite qtkeychain-qt6-dev libsecret-1-0 nlohmann-json3-dev
  gnome-keyring dbus-daemon xvfb xauth imagemagick
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-material-design-icons-iconfont
  qt6-translations-l10n
  xdotool xclip at-spi2-core python3-pyatspi
  desktop-file-utils appstream x11-utils clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
