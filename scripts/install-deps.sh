#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
PKGS=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev libsimdjson-dev libssl-dev libbrotli-dev zlib1g-dev libexpat1-dev libfreexl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
  curl chromium xdg-utils
  python3 openssl
  fonts-wqy-microhei
  xvfb xauth dbus dbus-x11 notification-daemon x11-utils imagemagick openbox
  webkit2gtk-driver python3-selenium python3-pytest xdotool
  clang-14 libfuzzer-14-dev
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Node.js (for the page tests) comes with the machine image; install Debian's only when missing.
if ! command -v node >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
