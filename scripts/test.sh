#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test (unit, end-to-end, GUI under Xvfb), and
# runs every fuzz target briefly (its own clang build in build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash tests/fuzz/check.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
