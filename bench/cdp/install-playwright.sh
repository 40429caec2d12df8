#!/usr/bin/env bash
# Installs the pinned playwright-core into bench/cdp/node_modules. It drives the Chromium of the
# system (/usr/bin/chromium); no browser is downloaded.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(node -p "try { require('playwright-core/package.json').version } catch (e) { '' }")" != "1.65.1" ]; then
  npm install --no-audit --no-fund --loglevel=error
fi
