#!/usr/bin/env bash
# Builds the front end, then the C++ programs of one preset (default: release): every target,
# or only the targets named after the preset.
# usage: scripts/build.sh [preset] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
targets=("${@:2}")
jobs=${QV_JOBS:-$(nproc)}
(cd frontend && npx vite build --logLevel error)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" ${targets[@]+--target "${targets[@]}"}
