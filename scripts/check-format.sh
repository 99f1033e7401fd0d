#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it (`-i` to apply instead).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
[[ ${1:-} == -i ]] && mode=(-i)
git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.hpp' 'cli/*.cpp' 'cli/*.hpp' \
  'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'bench/*.cpp' 'bench/*.hpp' |
  xargs -r clang-format "${mode[@]}"
