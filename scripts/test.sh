#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL and runs
# every test; where clang is installed, the fuzz targets built with
# libFuzzer replay their corpus too (scripts/fuzz.sh --replay).
# Usage: scripts/test.sh [--sanitize] [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

build=build
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build=build-asan
  cmake_args+=(-DKT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

# A PostgreSQL cluster of our own in a temporary folder, removed on exit.
source scripts/pg-temp.sh
pg_temp_start
trap pg_temp_stop EXIT

export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")

if command -v clang++ >/dev/null; then
  bash scripts/fuzz.sh --replay
else
  echo "test: clang++ is not installed, the libFuzzer replay is left out (the corpus replays of the build ran)"
fi
