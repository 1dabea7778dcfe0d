#!/usr/bin/env bash
# boot-default.sh takes at most one KERNEL. Anything else is refused with its
# usage and status 2 before anything is installed, configured or built, and
# --help prints the usage and builds nothing.
#
#   boot_default_test.sh SOURCE_ROOT
set -uo pipefail

script="$1/scripts/boot-default.sh"
usage="usage: bash scripts/boot-default.sh [KERNEL]"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/boot-default-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# Stand-ins first on PATH that log each call and fail: a script that gets
# past its arguments leaves a trace, and never starts a real build.
mkdir "$scratch/bin"
for tool in cmake ninja apt-get; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$scratch" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done

failures=0
fail() {
  echo "FAIL [$case_name]: $1" >&2
  failures=$((failures + 1))
}

# expect NAME STATUS STREAM ARGUMENT...: STREAM (out or err) carries the usage
# as its last line, the other stream is empty (out) or names the script (err).
expect() {
  case_name=$1 status=$2 stream=$3
  shift 3
  rm -rf "$scratch/calls" "$scratch/build"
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
  [ ! -e "$scratch/build" ] || fail "made the build directory"
}

expect output_option 2 err -o mine.elf k.bin
expect lone_option 2 err --lc
expect two_kernels 2 err a.bin b.bin
expect empty_kernel 2 err ""
expect help_with_more 2 err --help k.bin
expect help 0 out --help
expect short_help 0 out -h

[ "$failures" -eq 0 ] || exit 1
echo "boot-default.sh: every refusal and --help stop before the build"
