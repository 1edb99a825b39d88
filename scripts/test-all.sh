#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the end-to-end runs
# against the emulated bootloader, and the Windows program under Wine.
# Usage: scripts/test-all.sh [build-dir]   (quick local run: CTEST_ARGS="-LE slow")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${CTEST_ARGS:-}

if [ -x "$root/winusb/cross-check.sh" ]; then
  "$root/winusb/cross-check.sh" "$build-mingw"
fi

# Installing the package needs root; CI runs as root.
if [ "$(id -u)" -eq 0 ]; then
  "$root/scripts/package-check.sh" "$build"
else
  echo "package check skipped: needs root"
fi
