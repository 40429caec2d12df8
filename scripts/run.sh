#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it. Without a display it starts the
# program under a virtual X server (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exe=build/src/app/vantorel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Vantorel under a virtual X server (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$exe" "$@"
fi
exec "$exe" "$@"
