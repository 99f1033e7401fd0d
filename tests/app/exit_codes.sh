#!/usr/bin/env bash
# The desktop program's exit codes: 101 with the message when the bridge cannot start.
# Usage: exit_codes.sh <Quorvane binary>
set -u
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail=0

# An unusable temporary folder: the bridge's per-run folder cannot be created.
out=$(HOME=$home QUORVANE_NO_INSTALL_SKILLS=1 NO_AT_BRIDGE=1 \
  timeout 60 "$(dirname "$0")/../support/private_display.sh" env TMPDIR=/dev/null/nowhere "$app" 2>&1 >/dev/null)
code=$?
if [[ $code -ne 101 ]]; then
  echo "bridge failure: expected exit code 101, got $code"; fail=1
fi
if ! grep -q '^Quorvane IPC-Server konnte nicht starten: ' <<<"$out"; then
  echo "bridge failure: message missing from standard error: $out"; fail=1
fi
if grep -q 'listening on' <<<"$out"; then
  echo "bridge failure: a listening line was printed"; fail=1
fi
if [[ $fail -eq 0 ]]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
