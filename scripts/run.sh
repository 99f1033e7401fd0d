#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorvane.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only the two programs it starts: the desktop program and the tool it copies for terminals.
bash scripts/build.sh release Quorvane quorvane
exec build/release/Quorvane "$@"
