#!/usr/bin/env bash
# Installs whatever is missing (Debian packages, the front end's npm packages).
# Idempotent and quiet when nothing is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(grep -v '^\s*#' scripts/deps.txt | grep -v '^\s*$')
missing=()
for p in "${wanted[@]}"; do
  # nodejs/npm may come from outside Debian's archive; a working binary is enough.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages, pinned by the lock file; reinstall only when the lock file changed.
stamp=frontend/node_modules/.lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s frontend/package-lock.json "$stamp"; then
  echo "setup: installing front-end packages"
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp frontend/package-lock.json "$stamp"
fi
