#!/usr/bin/env bash
# Installs what only the benchmarks need: Google Benchmark and the peer library they are compared with.
# The library, host and tests never need these. Idempotent; runs as root or through sudo.
set -euo pipefail

packages=(libbenchmark-dev libopencv-dev python3)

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
