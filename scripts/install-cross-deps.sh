#!/usr/bin/env bash
# Installs what the aarch64 preset needs besides the build's own packages: Debian's cross compiler,
# qemu's user-mode emulator and the arm64 builds of the libraries the cross-built tests link
# (through multiarch: dpkg learns the arm64 architecture once). Idempotent, like install-deps.sh.
set -euo pipefail

host_packages=(g++-aarch64-linux-gnu qemu-user)
# Every library the cross-built targets link, as NAME:arm64 (its version must match the build machine's).
arm64_packages=(libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libhwy-dev:arm64)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${host_packages[@]}" "${arm64_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
