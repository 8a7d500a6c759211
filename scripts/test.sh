#!/bin/sh
# Installs the dependencies, builds varnelo and runs every test with ctest.
# VARNELO_SANITIZE=1 also builds and runs the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer.  BUILD_DIR (default: build) and JOBS
# (default: all cores) can be set.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

if [ "$(id -u)" -eq 0 ]; then
  "$root/scripts/install-deps.sh"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs")

if [ "${VARNELO_SANITIZE:-0}" = "1" ]; then
  cmake -S "$root" -B "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVARNELO_SANITIZE=ON >/dev/null
  cmake --build "$build-sanitize" -j "$jobs"
  (cd "$build-sanitize" && ctest --output-on-failure -j "$jobs" -L unit)
fi
