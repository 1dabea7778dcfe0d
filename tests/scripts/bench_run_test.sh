#!/usr/bin/env bash
# bench/run.sh run from elsewhere with relative paths: every path holds after
# its cd into the work directory, and bad paths or a missing value are
# refused before anything is made. The work directory already holds small
# kernel-like and repeated kernels (run.sh makes them only when missing), so
# the whole bench takes seconds. Asserts the tables' shape, never a figure.
# A signal mid-step removes what was being made and nothing finished.
#
#   bench_run_test.sh RUN_SH MAKE_BOOT_IMAGE BOARD_BENCH HOST_BENCH TEST_KERNEL
set -uo pipefail
# shellcheck source=script_test_steps.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/script_test_steps.sh"

run_sh=$1 make_boot_image=$2 board_bench=$3 host_bench=$4 test_kernel=$5
scratch="$(mktemp -d "${TMPDIR:-/tmp}/bench-run-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/cwd"
cd "$scratch/cwd" || exit 1

relative() { realpath --relative-to="$scratch/cwd" "$1"; }

# The whole bench: tools, test kernel and work directory all relative.
case_name=whole_bench
mkdir work
for i in $(seq 1 300); do echo "kernel-like line $i $((i * i * 7919 % 65521))"; done >work/kernel-like.bin
for i in $(seq 1 300); do echo "Larkspan repeated line"; done >work/repeated.bin
cp work/kernel-like.bin kernel-like.kept
bash "$(relative "$run_sh")" --work work --make-boot-image "$(relative "$make_boot_image")" \
  --board-bench "$(relative "$board_bench")" --host-bench "$(relative "$host_bench")" \
  --test-kernel "$(relative "$test_kernel")" >"$scratch/out" 2>"$scratch/err"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$scratch/err")"
for heading in "board: MIPS instructions from entry to hand-off" "host: lzma_decode on this machine" \
  "size: the loader in the raw image" "largest functions:"; do
  grep -q "^$heading" "$scratch/out" || fail "no table '$heading'"
done
for name in test-kernel kernel-like repeated; do
  [ "$(grep -c "^$name " "$scratch/out")" -eq 2 ] || fail "$name is not in both the board and host tables"
done
grep -q '^code + strings ' "$scratch/out" || fail "no code + strings line"
cmp -s work/kernel-like.bin kernel-like.kept || fail "the kernel-like kernel already there was replaced"

# expect_refused NAME MESSAGE ARGUMENT...: status 2, MESSAGE on stderr, and
# no work directory made.
expect_refused() {
  case_name=$1 message=$2
  shift 2
  rm -rf refused-work
  bash "$run_sh" "$@" >"$scratch/out" 2>"$scratch/err"
  local got=$?
  [ "$got" -eq 2 ] || fail "exit status $got, expected 2: $(cat "$scratch/err")"
  grep -qF -- "$message" "$scratch/err" || fail "'$message' missing in: $(cat "$scratch/err")"
  [ ! -e refused-work ] || fail "made the work directory"
}
tools=(--make-boot-image "$make_boot_image" --board-bench "$board_bench" --host-bench "$host_bench")

expect_refused work_without_a_value "run.sh: --work needs a value" \
  "${tools[@]}" --test-kernel "$test_kernel" --work
grep -q '^usage: run.sh --work DIR' "$scratch/err" || fail "no usage line"
expect_refused missing_tool "run.sh: --board-bench none/board_bench: not an executable file" \
  --work refused-work "${tools[@]}" --board-bench none/board_bench --test-kernel "$test_kernel"
expect_refused test_kernel_a_directory "run.sh: --test-kernel work: not a readable file" \
  --work refused-work "${tools[@]}" --test-kernel work

# Interrupted while a kernel is made and while one is packed: a stand-in for
# the step's tool makes its files and holds until the signal has been sent.
# Whatever is half made goes; the finished kernels and packed streams stay.
mkdir stand-ins
hold='touch ../ready; for i in $(seq 1 1200); do [ -e ../go ] && exit 0; sleep 0.05; done'
# objcopy writes the section file it is given last.
printf '#!/bin/sh\nfor last; do :; done\necho section >"$last"\n%s\n' "$hold" \
  >stand-ins/mips-linux-gnu-objcopy
# make-boot-image writes -o, --raw and --loader-elf.
printf '#!/bin/sh\nwhile [ $# -gt 1 ]; do\n  case $1 in -o | --raw | --loader-elf) echo part >"$2" ;; esac\n  shift\ndone\n%s\n' \
  "$hold" >stand-ins/make-boot-image
chmod +x stand-ins/*
for signal in INT TERM HUP; do
  for step in making packing; do
    case_name="SIG$signal while $step"
    rm -rf interrupted-work ready go
    mkdir interrupted-work
    if [ "$step" = packing ]; then
      cp work/kernel-like.bin work/repeated.bin interrupted-work/
      echo "packed kernel-like kernel" >interrupted-work/kernel-like.lzma
      cksum <work/kernel-like.bin >interrupted-work/kernel-like.sum
    fi
    cp -r interrupted-work interrupted-kept
    # With job control on, so that the script does not start with SIGINT ignored.
    set -m
    PATH="$scratch/cwd/stand-ins:$PATH" bash "$run_sh" --work interrupted-work \
      "${tools[@]}" --make-boot-image "$scratch/cwd/stand-ins/make-boot-image" \
      --test-kernel "$test_kernel" >"$scratch/out" 2>"$scratch/err" &
    pid=$!
    set +m
    for _ in $(seq 1 600); do
      [ -e ready ] || ! running "$pid" && break
      sleep 0.1
    done
    [ -e ready ] || fail "the step was not reached: $(cat "$scratch/err")"
    kill -"$signal" "$pid"
    touch go
    expect_ended_by "$signal" "$pid"
    left="$(cd interrupted-work && ls -d -- *.tmp *.section *-pack[.-]* 2>/dev/null)"
    [ -z "$left" ] || fail "left behind: $left"
    for kept in $(ls interrupted-kept); do
      cmp -s "interrupted-kept/$kept" "interrupted-work/$kept" || fail "$kept was not kept"
    done
    rm -rf interrupted-kept
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "bench/run.sh: the whole bench ran on relative paths; bad ones were refused first;" \
  "an interrupt left only finished files"
