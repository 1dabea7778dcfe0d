#!/usr/bin/env bash
# Prints the board, host and size tables; asserts nothing. Normally run as
# `cmake --build <build> --target bench`, which passes the tools' paths.
#
#   run.sh --work DIR --make-boot-image TOOL --board-bench TOOL
#          --host-bench TOOL --test-kernel FILE
#
# Three kernels: the small test kernel; about 16 MB of kernel-like bytes (the
# code and data sections of the cross toolchain's big-endian MIPS shared
# libraries, which pack about 3:1 like a real kernel, where whole library
# files pack 7:1); and 16 MB of one short line repeated. Packing at the
# strongest preset takes a while, so each packed stream is kept in DIR and
# reused while its kernel's bytes stay the same; the boot images are rebuilt
# around it on every run, so they always carry the loader as it is now.
set -euo pipefail

usage() {
  echo "run.sh: $1" >&2
  echo "usage: run.sh --work DIR --make-boot-image TOOL --board-bench TOOL" \
    "--host-bench TOOL --test-kernel FILE" >&2
  exit 2
}

work= make_boot_image= board_bench= host_bench= test_kernel=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage "$1 needs a value"
  case "$1" in
    --work) work=$2 ;;
    --make-boot-image) make_boot_image=$2 ;;
    --board-bench) board_bench=$2 ;;
    --host-bench) host_bench=$2 ;;
    --test-kernel) test_kernel=$2 ;;
    *) usage "unknown option $1" ;;
  esac
  shift 2
done
for value in "$work" "$make_boot_image" "$board_bench" "$host_bench" "$test_kernel"; do
  if [ -z "$value" ]; then
    usage "needs --work, --make-boot-image, --board-bench, --host-bench and --test-kernel"
  fi
done

# Checked before minutes go into making the kernels.
check_tool() {
  if [ ! -f "$2" ] || [ ! -x "$2" ]; then
    echo "run.sh: $1 $2: not an executable file" >&2
    exit 2
  fi
}
check_tool --make-boot-image "$make_boot_image"
check_tool --board-bench "$board_bench"
check_tool --host-bench "$host_bench"
if [ ! -f "$test_kernel" ] || [ ! -r "$test_kernel" ]; then
  echo "run.sh: --test-kernel $test_kernel: not a readable file" >&2
  exit 2
fi
# Everything below runs in the work directory.
absolute() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
  esac
}
work=$(absolute "$work")
make_boot_image=$(absolute "$make_boot_image")
board_bench=$(absolute "$board_bench")
host_bench=$(absolute "$host_bench")
test_kernel=$(absolute "$test_kernel")
mkdir -p "$work"
cd "$work"

kernels=(test-kernel kernel-like repeated)
# An interrupt removes the files being made, all of them under fixed names;
# the finished kernels and packed streams stay for the next run to reuse.
in_progress=(kernel-like.bin.tmp kernel-like.bin.section repeated.bin.tmp)
for name in "${kernels[@]}"; do
  in_progress+=("$name-pack.elf" "$name-pack.raw" "$name-pack-linked.elf" "$name.lzma.tmp")
done
interrupted() {
  rm -f "${in_progress[@]}"
  trap - "$1"
  kill -"$1" $$
}
for signal in INT TERM HUP; do
  trap "interrupted $signal" "$signal"
done

kernel_like_size=15923133  # the size of a sizeable real kernel
kernel_like_libraries=/usr/mips-linux-gnu/lib

# Written beside the final name and renamed, so an interrupted run leaves no
# half file that a later run would take for a good one.
make_kernel_like() {
  local out=$1 temp=$1.tmp section_file=$1.section
  : >"$temp"
  local library section
  for library in $(ls "$kernel_like_libraries"/*.so* | sort); do
    [ -L "$library" ] && continue
    for section in .text .rodata .data.rel.ro .data; do
      if mips-linux-gnu-objcopy -O binary --only-section="$section" "$library" "$section_file" \
        2>/dev/null; then
        cat "$section_file" >>"$temp"
      fi
    done
    [ "$(stat -c %s "$temp")" -ge "$kernel_like_size" ] && break
  done
  rm -f "$section_file"
  if [ "$(stat -c %s "$temp")" -lt "$kernel_like_size" ]; then
    echo "run.sh: only $(stat -c %s "$temp") bytes of code and data in $kernel_like_libraries," \
      "need $kernel_like_size (scripts/ensure-deps.sh installs the libraries)" >&2
    rm -f "$temp"
    exit 1
  fi
  truncate -s "$kernel_like_size" "$temp"
  mv "$temp" "$out"
}

make_repeated() {
  local out=$1
  # Not a pipe: yes ends on SIGPIPE, which pipefail would count as a failure.
  head -c "$kernel_like_size" < <(yes "Larkspan repeated line") >"$out.tmp"
  mv "$out.tmp" "$out"
}

[ -f kernel-like.bin ] || make_kernel_like kernel-like.bin
[ -f repeated.bin ] || make_repeated repeated.bin
cp "$test_kernel" test-kernel.bin

# The packed stream is the raw image's bytes from payload_start on.
pack() {
  local name=$1 sum
  sum=$(cksum <"$name.bin")
  if [ -f "$name.lzma" ] && [ -f "$name.sum" ] && [ "$(cat "$name.sum")" = "$sum" ]; then
    return
  fi
  echo "packing $name.bin (the strongest preset takes a while for 16 MB)" >&2
  "$make_boot_image" --lc 1 --lp 2 --pb 2 -o "$name-pack.elf" --raw "$name-pack.raw" \
    --loader-elf "$name-pack-linked.elf" "$name.bin" >/dev/null
  local start image_start
  start=$(mips-linux-gnu-nm "$name-pack-linked.elf" | awk '$3 == "payload_start" { print $1 }')
  image_start=$(mips-linux-gnu-nm "$name-pack-linked.elf" | awk '$3 == "image_start" { print $1 }')
  tail -c +$((0x$start - 0x$image_start + 1)) "$name-pack.raw" >"$name.lzma.tmp"
  mv "$name.lzma.tmp" "$name.lzma"
  rm -f "$name-pack.elf" "$name-pack.raw" "$name-pack-linked.elf"
  echo "$sum" >"$name.sum"
}

board_arguments=()
host_arguments=()
for name in "${kernels[@]}"; do
  pack "$name"
  "$make_boot_image" -o "$name.elf" --raw "$name.raw" --loader-elf "$name-linked.elf" \
    --packed "$name.lzma" >/dev/null
  board_arguments+=(--image "$name" "$name.elf" "$name-linked.elf")
  host_arguments+=("$name" "$name.lzma" "$name.bin")
done

"$board_bench" "${board_arguments[@]}"
echo
"$host_bench" "${host_arguments[@]}"
echo

# Code is .text, strings are .rodata; the payload follows them in the raw image.
linked=test-kernel-linked.elf
code=$(mips-linux-gnu-size -A "$linked" | awk '$1 == ".text" { print $2 }')
strings=$(mips-linux-gnu-size -A "$linked" | awk '$1 == ".rodata" { print $2 }')
echo "size: the loader in the raw image, in bytes"
printf '%-20s %6s\n' "code" "$code" "strings" "$strings" "code + strings" "$((code + strings))"
echo "largest functions:"
mips-linux-gnu-nm --size-sort -S -C "$linked" | awk '$3 ~ /^[tT]$/' | tail -n 12 | sort -k2,2r |
  while read -r address size kind symbol; do
    symbol=${symbol#"(anonymous namespace)::"}
    printf '  %6d  %s\n' "$((0x$size))" "${symbol%%(*}"
  done
