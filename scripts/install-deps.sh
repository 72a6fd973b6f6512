#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and fuzz vx_trans, and any packages named as
# arguments. Idempotent: packages already present are left alone. Runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang llvm libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  libtiff-dev libpng-dev libjpeg62-turbo-dev libexif-dev zlib1g-dev libdeflate-dev libzstd-dev libcli11-dev
  valgrind binutils
  python3-dev pybind11-dev python3-numpy python3-pytest python3-dask python3-distributed
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
