#!/usr/bin/env bash
# Builds everything, packs a kernel (default: the board's test kernel) into a
# boot image file and boots it on the emulated board, then lets the kernel run.
#   bash scripts/boot-default.sh [KERNEL]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/ensure-deps.sh"
build="${LARKSPAN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)"
image="$build/images/boot-image.elf"
"$build/tools/make-boot-image" -o "$image" "$@"
echo
# Exit 0: the loader handed off and the kernel ran to its own halt.
exec "$build/board/larkspan-board" --run-kernel --loader-progress "$image"
