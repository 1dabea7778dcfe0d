#!/usr/bin/env bash
# Long fuzzing on demand: builds the fuzzers if needed and runs them for the
# given time, side by side, each on its own corpus (the one CTest's bounded
# runs use, so both keep what the other found).
#
#   bash scripts/fuzz.sh console_format|lzma_decode|all SECONDS
#
# Prints each fuzzer's executions, corpus and findings. Exits 1 when a fuzzer
# found something (the input is kept under <build>/fuzz-findings/<name>/), 2
# on a usage or build error. LARKSPAN_BUILD_DIR picks the build directory.
set -euo pipefail

fuzzers=(console_format lzma_decode)

usage() {
  local IFS='|'
  echo "usage: bash scripts/fuzz.sh ${fuzzers[*]}|all SECONDS" >&2
  exit 2
}

[ $# -eq 2 ] || usage
which="$1"
seconds="$2"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: SECONDS '$seconds' is not a whole number above 0" >&2; usage; }
# libFuzzer keeps -max_total_time in a C int: a larger value wraps (4294967297
# runs for one second) and the short run would be reported clean. The lengths
# are compared first so that no value overflows the shell's own arithmetic.
max_seconds=2147483647
if [ ${#seconds} -gt ${#max_seconds} ] || [ "$seconds" -gt "$max_seconds" ]; then
  echo "fuzz.sh: SECONDS $seconds is above $max_seconds, the most libFuzzer takes" >&2
  usage
fi
if [ "$which" = all ]; then
  chosen=("${fuzzers[@]}")
else
  known=no
  for name in "${fuzzers[@]}"; do
    [ "$name" = "$which" ] && known=yes
  done
  [ "$known" = yes ] || { echo "fuzz.sh: no fuzzer named '$which'" >&2; usage; }
  chosen=("$which")
fi

root="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LARKSPAN_BUILD_DIR:-$root/build}"
# Absolute, so that a relative name starting with - reaches every program as a
# name: cmake and find would take it for an option, libFuzzer for a flag.
case "$build" in
  /*) ;;
  *) build="$PWD/$build" ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 2
fi
targets=()
for name in "${chosen[@]}"; do
  targets+=("fuzz_$name")
done
cmake --build "$build" --target "${targets[@]}" >/dev/null || { echo "fuzz.sh: the build failed" >&2; exit 2; }

temporary="${TMPDIR:-/tmp}"
case "$temporary" in
  /*) ;;
  *) temporary="$PWD/$temporary" ;;
esac
# A signal stops the fuzzers started here, which would otherwise run on for
# SECONDS with no one to read them, removes the logs and then ends this
# script as the signal would have.
stop() {
  local started
  started="$(jobs -p)"
  [ -z "$started" ] || kill -TERM $started 2>/dev/null || true
  wait || true
  [ -z "$logs" ] || rm -rf "$logs"
  trap - EXIT "$1"
  kill -"$1" $$
}
logs=
trap '[ -z "$logs" ] || rm -rf "$logs"' EXIT
for signal in INT TERM HUP; do
  trap "stop $signal" "$signal"
done
logs="$(mktemp -d "$temporary/fuzz.XXXXXX")"

declare -A pids binaries corpora findings
for name in "${chosen[@]}"; do
  binary="$(find "$build/tests" -path "*/fuzzers/fuzz_$name" -type f | head -n 1)"
  [ -n "$binary" ] || { echo "fuzz.sh: fuzz_$name was not built under $build/tests" >&2; exit 2; }
  corpus="$(dirname "$(dirname "$binary")")/fuzz_${name}_corpus"
  found="$build/fuzz-findings/$name"
  mkdir -p "$corpus" "$found"
  binaries[$name]="$binary"
  corpora[$name]="$corpus"
  findings[$name]="$found"
  echo "fuzz_$name: $seconds s on $corpus"
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$found/" \
    "$corpus" >"$logs/$name.log" 2>&1 &
  pids[$name]=$!
done

status=0
for name in "${chosen[@]}"; do
  if wait "${pids[$name]}"; then
    result=clean
  else
    result="FINDING (exit $?)"
    status=1
  fi
  log="$logs/$name.log"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  units="$(find "${corpora[$name]}" -type f | wc -l)"
  echo "fuzz_$name: $result, ${executions:-?} executions (${rate:-?} a second), corpus $units inputs"
  if [ "$result" != clean ]; then
    # libFuzzer's own report of the finding: the sanitizer's summary and the
    # file it kept.
    grep -E '^(==[0-9]+==ERROR|SUMMARY:|artifact_prefix|Test unit written to|.*runtime error:)' "$log" |
      sed "s/^/  /" || true
    echo "  full log:"
    sed "s/^/  | /" "$log" | tail -n 40
  fi
done
exit $status
