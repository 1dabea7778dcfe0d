#!/usr/bin/env bash
# Finds the Debian packages the build, the board and the tests need. As root it
# installs what is missing; otherwise it prints the exact apt-get line and stops.
set -euo pipefail

required_packages=(
  build-essential cmake ninja-build
  g++-mips-linux-gnu binutils-mips-linux-gnu
  # More big-endian MIPS libraries: filler for the largest test kernel.
  libstdc++-12-pic-mips-cross libgfortran5-mips-cross
  # Code and data for the bench's 16 MB kernel-like payload.
  libgo21-mips-cross
  libunicorn-dev liblzma-dev xz-utils
  googletest libgtest-dev
  clang libclang-rt-14-dev
)

missing=()
for package in "${required_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

install_line="apt-get install -y ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them as root with:" >&2
  echo "  $install_line" >&2
  exit 1
fi

echo "installing missing Debian packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q "${missing[@]}"; then
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
