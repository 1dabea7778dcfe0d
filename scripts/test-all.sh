#!/usr/bin/env bash
# Builds everything and runs every test: host tests, board tests, end-to-end
# boots on the emulated board and the bounded fuzzing runs.
set -euo pipefail
root="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LARKSPAN_BUILD_DIR:-$root/build}"
# Absolute, so that a relative build directory starting with - reaches cmake
# and ctest as a name, not as an option.
case "$build" in
  /*) ;;
  *) build="$PWD/$build" ;;
esac
bash "$root/scripts/ensure-deps.sh"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
