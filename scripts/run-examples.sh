#!/usr/bin/env bash
# Converts the bundled example images with the vxconvert that `cmake --workflow --preset default`
# built, and prints the paths of the results. Builds nothing itself.
# VX_BUILD_DIR selects another build tree (default: build/default), VX_EXAMPLES_DIR the output
# directory (default: build/examples).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VX_BUILD_DIR:-$root/build/default}
out=${VX_EXAMPLES_DIR:-$root/build/examples}
vxconvert=$build/host/vxconvert
generator=$build/host/vx_make_examples

for tool in "$vxconvert" "$generator"; do
  if [ ! -x "$tool" ]; then
    echo "run-examples: $tool is missing; build first: cmake --workflow --preset default" >&2
    exit 1
  fi
done

mkdir -p "$out"
failed=0
while IFS=$'\t' read -r input output options; do
  read -r -a args <<<"${options//$'\t'/ }"
  if "$vxconvert" --quiet "${args[@]}" "$input" "$output"; then
    echo "$output"
  else
    failed=1
  fi
done < <("$generator" "$out")

"$generator" --compose "$out/chart-cmyk.tif" "$out/chart-cmyk-rgb.png" "$out/before-after-cmyk.png"
echo "$out/before-after-cmyk.png"
exit $failed
