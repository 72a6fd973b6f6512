#!/usr/bin/env bash
# Converts the bundled example images with the vxconvert that `cmake --workflow --preset examples`
# (or `default`) built, and prints each command beside the file it wrote. Builds nothing itself.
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
    echo "run-examples: $tool is missing; build first: cmake --workflow --preset examples" >&2
    exit 1
  fi
done

# Paths below the working directory are shown relative to it.
shown() {
  case $1 in
    "$PWD"/*) printf '%s' "${1#"$PWD"/}" ;;
    *) printf '%s' "$1" ;;
  esac
}

mkdir -p "$out"
out=$(cd "$out" && pwd)
echo "vxconvert is $(shown "$vxconvert"); in $(shown "$out")/:"
commands=()
results=()
failed=0
while IFS=$'\t' read -r input output options; do
  read -r -a args <<<"${options//$'\t'/ }"
  command="vxconvert ${args[*]:+${args[*]} }$(basename "$input")"
  if "$vxconvert" --quiet "${args[@]}" "$input" "$output"; then
    results+=("$(basename "$output")")
  else
    results+=("FAILED")
    failed=1
  fi
  commands+=("$command")
done < <("$generator" "$out")

if "$generator" --compose "$out/chart-cmyk.tif" "$out/chart-cmyk-rgb.png" "$out/before-after-cmyk.png"; then
  results+=("before-after-cmyk.png")
else
  results+=("FAILED")
  failed=1
fi
commands+=("the chart's inks beside chart-cmyk-rgb.png")

if "$generator" --stack "$out/gradient-dither.png" "$out/gradient-rgb.png" "$out/gradient-rgb-web.png" \
  "$out/gradient-rgb-ordered.png" "$out/gradient-rgb-diffusion.png"; then
  results+=("gradient-dither.png")
else
  results+=("FAILED")
  failed=1
fi
commands+=("gradient-rgb.png above its three web-palette matches")

width=0
for command in "${commands[@]}"; do
  [ ${#command} -gt "$width" ] && width=${#command}
done
for i in "${!commands[@]}"; do
  printf '  %-*s -> %s\n' "$width" "${commands[$i]}" "${results[$i]}"
done
exit $failed
