#!/usr/bin/env bash
# Builds everything, packs a kernel (default: the board's test kernel) into a
# boot image file and boots it on the emulated board, then lets the kernel run.
#   bash scripts/boot-default.sh [KERNEL]
set -euo pipefail
usage="usage: bash scripts/boot-default.sh [KERNEL]"
# The arguments are checked before anything is installed or built: anything
# beyond one kernel would reach make-boot-image and could send its image
# elsewhere, leaving an older one to be booted.
refuse() {
  echo "boot-default.sh: $1" >&2
  echo "$usage" >&2
  exit 2
}
if [ $# -gt 1 ]; then
  refuse "takes at most one KERNEL, got $# arguments"
fi
if [ $# -eq 1 ]; then
  case "$1" in
    -h | --help) echo "$usage"; exit 0 ;;
    "") refuse "the KERNEL argument is empty" ;;
    -*) refuse "$1: takes no options (name a kernel starting with - as ./$1)" ;;
  esac
fi
root="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LARKSPAN_BUILD_DIR:-$root/build}"
# Absolute, so that a relative build directory starting with - reaches cmake
# and the board as a name, not as an option.
case "$build" in
  /*) ;;
  *) build="$PWD/$build" ;;
esac
image="$build/images/boot-image.elf"
# The stale image is removed before the build, so a kernel that is one of the
# images (by any name or link) would be gone before anything read it.
if [ $# -eq 1 ]; then
  for output in "$image" "${image%.elf}.bin"; do
    if [ "$1" -ef "$output" ]; then
      refuse "$1: is $output, which this script removes and writes"
    fi
  done
fi
bash "$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)"
# An image left from an earlier run must never be the one booted.
rm -f "$image" "${image%.elf}.bin"
"$build/tools/make-boot-image" -o "$image" "$@"
echo
# Exit 0: the loader handed off and the kernel ran to its own halt.
exec "$build/board/larkspan-board" --run-kernel --loader-progress "$image"
