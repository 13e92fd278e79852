#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the suite and runs every test.
#   scripts/test.sh          Release build in build/release
#   scripts/test.sh asan     Debug build with AddressSanitizer and
#                            UndefinedBehaviorSanitizer in build/asan
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-release}
case "$mode" in
  release) build=build/release; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  debug)   build=build/debug;   flags=(-DCMAKE_BUILD_TYPE=Debug) ;;
  asan)    build=build/asan;    flags=(-DCMAKE_BUILD_TYPE=Debug -DVEK_SANITIZE=ON) ;;
  *) echo "usage: scripts/test.sh [release|debug|asan]" >&2; exit 2 ;;
esac

cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
