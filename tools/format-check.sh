#!/usr/bin/env bash
# Checks C and C++ sources against .clang-format with the pinned clang-format.
#   tools/format-check.sh            every tracked source
#   tools/format-check.sh BASE       only the sources changed since BASE (a commit or branch)
#   tools/format-check.sh --fix ...  formats them in place instead
# Exits 1 and names each file that differs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool="${CLANG_FORMAT:-clang-format-14}"
fix=0
if [[ "${1:-}" == "--fix" ]]; then
    fix=1
    shift
fi
patterns=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if (($# > 0)); then
    mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$1" -- "${patterns[@]}")
else
    mapfile -t files < <(git ls-files -- "${patterns[@]}")
fi
((${#files[@]} > 0)) || exit 0
if ((fix)); then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$tool" -i
    exit 0
fi
bad="$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 50 -P "$(nproc)" "$tool" --dry-run 2>&1 | sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (warning|error): .*/\1/p' | sort -u)"
if [[ -n "$bad" ]]; then
    echo "format-check: these files differ from .clang-format ($tool); tools/format-check.sh --fix BASE formats them:" >&2
    echo "$bad" | sed 's/^/    /' >&2
    exit 1
fi
echo "format-check: ${#files[@]} files match .clang-format"
