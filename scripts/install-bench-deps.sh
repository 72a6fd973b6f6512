#!/usr/bin/env bash
# Installs what only the benchmarks need besides the build's own packages: the peer libraries and
# tools they are compared with, and tiffcp to lay out the end-to-end inputs. The library, host and
# tests never need them.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" libopencv-dev python3 \
  python3-numpy python3-pil python3-opencv imagemagick libvips-tools libtiff-tools
