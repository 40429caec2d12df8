#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang 14, AddressSanitizer, UndefinedBehaviorSanitizer):
# those named as arguments, or all of them.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz --target "${@:-fuzz_targets}" -j"${FUZZ_BUILD_JOBS:-$(nproc)}"
