#!/usr/bin/env bash
# boot-default.sh takes at most one KERNEL, and not one of the images it
# writes. Anything else is refused with its usage and status 2 before anything
# is installed, configured, built or removed, and --help prints the usage and
# builds nothing.
#
#   boot_default_test.sh SOURCE_ROOT
set -uo pipefail
# shellcheck source=script_test_steps.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/script_test_steps.sh"

script="$1/scripts/boot-default.sh"
usage="usage: bash scripts/boot-default.sh [KERNEL]"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/boot-default-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# Stand-ins first on PATH that log each call and fail: a script that gets
# past its arguments leaves a trace, and never starts a real build.
mkdir "$scratch/bin"
for tool in cmake ninja apt-get; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$scratch" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done

# Every name in the build directory, with each file's checksum.
build_contents() {
  find build -printf '%p %y\n' 2>/dev/null | sort
  find build -type f -exec cksum {} + 2>/dev/null | sort
}

# expect NAME STATUS STREAM ARGUMENT...: STREAM (out or err) carries the usage
# as its last line, the other stream is empty (out) or names the script (err).
# The build directory is left as the row found it.
expect() {
  case_name=$1 status=$2 stream=$3
  shift 3
  rm -f "$scratch/calls"
  local before
  before="$(build_contents)"
  PATH="$scratch/bin:$PATH" LARKSPAN_BUILD_DIR="$scratch/build" \
    bash "$script" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  local got=$?
  [ "$got" -eq "$status" ] || fail "exit status $got, expected $status"
  [ "$(tail -n 1 "$scratch/$stream")" = "$usage" ] || fail "no usage line on std$stream"
  if [ "$stream" = out ]; then
    [ ! -s "$scratch/err" ] || fail "wrote to stderr: $(cat "$scratch/err")"
  else
    [ ! -s "$scratch/out" ] || fail "wrote to stdout: $(cat "$scratch/out")"
    grep -q '^boot-default.sh: ' "$scratch/err" || fail "no message naming the script"
  fi
  [ ! -e "$scratch/calls" ] || fail "went on to run: $(cat "$scratch/calls")"
  [ "$(build_contents)" = "$before" ] || fail "made or changed the build directory"
}

expect output_option 2 err -o mine.elf k.bin
expect lone_option 2 err --lc
expect two_kernels 2 err a.bin b.bin
expect empty_kernel 2 err ""
expect help_with_more 2 err --help k.bin
expect help 0 out --help
expect short_help 0 out -h

# A kernel that is one of the images the script removes before its build, by
# any name the system's open() would take to it.
mkdir -p build/images
printf 'an earlier boot image\n' >build/images/boot-image.elf
printf 'an earlier raw image\n' >build/images/boot-image.bin
ln -s build/images/boot-image.bin raw-image-link
ln build/images/boot-image.elf packed-image-hard-link
for kernel in build/images/boot-image.bin ./build/images/boot-image.elf \
  build/images/../images/boot-image.bin raw-image-link packed-image-hard-link; do
  expect "kernel $kernel" 2 err "$kernel"
  grep -qF "boot-default.sh: $kernel: " "$scratch/err" || fail "the refusal does not name $kernel"
done

[ "$failures" -eq 0 ] || exit 1
echo "boot-default.sh: every refusal and --help stop before the build"
