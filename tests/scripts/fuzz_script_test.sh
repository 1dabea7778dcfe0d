#!/usr/bin/env bash
# fuzz.sh against stand-in tools: a SECONDS value libFuzzer cannot hold is
# refused before any build, a build directory and TMPDIR named relatively
# with a leading - reach every program as names, and a signal stops the
# fuzzers, removes the logs and ends the script with the signal's status.
#
#   fuzz_script_test.sh SOURCE_ROOT
set -uo pipefail
# shellcheck source=script_test_steps.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/script_test_steps.sh"

script="$1/scripts/fuzz.sh"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fuzz-script-test.XXXXXX")"
# Stand-in fuzzers left running by a script that failed to stop them.
cleanup() {
  [ ! -f "$scratch/fuzzer-pids" ] || kill $(cat "$scratch/fuzzer-pids") 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1

# A stand-in cmake first on PATH logs each call; it fails unless the row
# gives it a build to pretend.
mkdir bin
printf '#!/bin/sh\necho "cmake $*" >>"%s/calls"\nexit "${STAND_IN_CMAKE_STATUS:-1}"\n' \
  "$scratch" >bin/cmake
chmod +x bin/cmake

# stand_in_build DIRECTORY FUZZER_BODY: a configured build directory whose
# two fuzzers are shell scripts with FUZZER_BODY.
stand_in_build() {
  local name
  mkdir -p -- "$1"
  : >"$1/CMakeCache.txt"
  for name in console_format lzma_decode; do
    mkdir -p -- "$1/tests/$name/fuzzers"
    printf '#!/bin/sh\n%s\n' "$2" >"$1/tests/$name/fuzzers/fuzz_$name"
    chmod +x -- "$1/tests/$name/fuzzers/fuzz_$name"
  done
}

run() {
  rm -f calls
  PATH="$scratch/bin:$PATH" LARKSPAN_BUILD_DIR="$build" TMPDIR="$temporary" \
    bash "$script" "$@" >out 2>err </dev/null
}

# Above the int libFuzzer keeps -max_total_time in, where it wraps: refused
# before anything is configured or built.
build="$scratch/build" temporary="$scratch"
for seconds in 2147483648 4294967297 123456789012345678901234567890; do
  case_name="SECONDS $seconds"
  run all "$seconds"
  status=$?
  [ "$status" -eq 2 ] || fail "exit status $status, expected 2"
  grep -qF "fuzz.sh: SECONDS $seconds is above 2147483647" err ||
    fail "no refusal naming the value and the limit: $(cat err)"
  [ "$(tail -n 1 err)" = "usage: bash scripts/fuzz.sh console_format|lzma_decode|all SECONDS" ] ||
    fail "no usage line"
  [ ! -e calls ] || fail "went on to run: $(cat calls)"
done
case_name="SECONDS 2147483647"
run all 2147483647
grep -q '^cmake ' calls 2>/dev/null || fail "refused before the build: $(cat err)"
! grep -q SECONDS err || fail "refused: $(cat err)"

# Relative names starting with -: every program gets them as absolute names.
case_name=relative_names_starting_with_dash
build=-b temporary=-t
mkdir -- -t
stand_in_build -b 'for argument in "$@"; do echo "$argument"; done >"${0%/*}/../arguments"'
STAND_IN_CMAKE_STATUS=0 run console_format 5
status=$?
[ "$status" -eq 0 ] || fail "exit status $status, expected 0: $(cat err)"
[ "$(cat calls 2>/dev/null)" = "cmake --build $scratch/-b --target fuzz_console_format" ] ||
  fail "cmake was called as: $(cat calls 2>/dev/null)"
expected="-max_total_time=5
-print_final_stats=1
-artifact_prefix=$scratch/-b/fuzz-findings/console_format/
$scratch/-b/tests/console_format/fuzz_console_format_corpus"
[ "$(cat -- -b/tests/console_format/arguments 2>/dev/null)" = "$expected" ] ||
  fail "the fuzzer got: $(cat -- -b/tests/console_format/arguments 2>/dev/null)"
[ -z "$(ls -A -- -t)" ] || fail "left in TMPDIR: $(ls -A -- -t)"

# A signal once both fuzzers run. The script is started with job control on:
# a plain background job would inherit SIGINT ignored, which no trap can undo.
build="$scratch/signalled" temporary="$scratch/signalled-tmp"
stand_in_build "$build" "echo \$\$ >>'$scratch/fuzzer-pids'; exec sleep 300"
mkdir "$temporary"
for signal in INT TERM HUP; do
  case_name="SIG$signal"
  rm -f fuzzer-pids
  set -m
  PATH="$scratch/bin:$PATH" LARKSPAN_BUILD_DIR="$build" TMPDIR="$temporary" STAND_IN_CMAKE_STATUS=0 \
    bash "$script" all 100 >out 2>err </dev/null &
  pid=$!
  set +m
  for _ in $(seq 1 600); do
    [ "$(cat fuzzer-pids 2>/dev/null | wc -l)" -eq 2 ] || ! running "$pid" && break
    sleep 0.1
  done
  [ "$(cat fuzzer-pids 2>/dev/null | wc -l)" -eq 2 ] || fail "the fuzzers did not start: $(cat err)"
  kill -"$signal" "$pid"
  expect_ended_by "$signal" "$pid"
  for fuzzer in $(cat fuzzer-pids 2>/dev/null); do
    ! running "$fuzzer" || fail "fuzzer $fuzzer still runs"
  done
  [ -z "$(ls -A "$temporary")" ] || fail "left in TMPDIR: $(ls -A "$temporary")"
  kill $(cat fuzzer-pids 2>/dev/null) 2>/dev/null
done

[ "$failures" -eq 0 ] || exit 1
echo "fuzz.sh: SECONDS is held to libFuzzer's range, names stay names, signals clean up"
