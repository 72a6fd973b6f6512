#!/usr/bin/env bash
# The lint gates: clang-format over every C/C++ file of the tree (tracked, or new and not ignored),
# then clang-tidy with the repository's .clang-tidy over the translation units of the libraries and
# programs (contract/, plugin/, host/, python/), each once, in parallel; any finding fails.
#   scripts/lint.sh          both gates, as CI runs them
#   scripts/lint.sh --all    clang-tidy over the tests, fuzz targets and benchmarks too (slow)
#   JOBS=N                   clang-tidy processes at once (default: every core)
# The compilation database comes from the lint preset (build/lint: configured with clang, the fuzz
# targets, benchmarks and Python package in, never built).
set -euo pipefail
cd "$(dirname "$0")/.."

scope='^(contract|plugin|host|python)/'
[ "${1:-}" = "--all" ] && scope='.'

git ls-files -z --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' |
  xargs -0 clang-format --dry-run -Werror
echo "clang-format: every file formatted"

cmake --preset lint >/dev/null
# Sources named in the database, relative to the tree and without repeats (a file compiled into two
# targets is checked once); the slowest to check (pybind11, the plug-in's instantiations, the host's
# larger files) first, so that no long one is left running alone at the end.
/usr/bin/python3 - "$PWD" "$scope" >build/lint/tidy-sources <<'PY'
import json, os, re, sys
root, scope = sys.argv[1].rstrip("/") + "/", re.compile(sys.argv[2])
files = {e["file"][len(root):] for e in json.load(open("build/lint/compile_commands.json")) if e["file"].startswith(root)}
first = ["python/", "plugin/", "host/"]
def order(f):
    rank = next((i for i, p in enumerate(first) if f.startswith(p)), len(first))
    return (rank, -os.path.getsize(f), f)
print("\n".join(sorted((f for f in files if scope.search(f)), key=order)))
PY
count=$(wc -l <build/lint/tidy-sources)
status=0
xargs -P "${JOBS:-$(nproc)}" -n 1 clang-tidy -p build/lint --quiet --warnings-as-errors='*' \
  <build/lint/tidy-sources >build/lint/tidy-output 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.?$' build/lint/tidy-output || true
[ "$status" -eq 0 ] || { echo "clang-tidy: findings above (fix them, or mark them NOLINT(check) with the reason)"; exit 1; }
echo "clang-tidy: $count translation units clean"
