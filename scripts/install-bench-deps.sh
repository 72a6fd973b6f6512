#!/usr/bin/env bash
# Installs what only the benchmarks need besides the build's own packages: the peer library they are
# compared with. The library, host and tests never need it.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" libopencv-dev python3
