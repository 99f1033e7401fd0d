#!/usr/bin/env bash
# Runs a command on an X display of its own. Xvfb picks a free display itself and says which
# (-displayfd), so tests started side by side never pick the same one, as `xvfb-run -a` can;
# the display ends with the command, and its exit status is the command's.
# Usage: private_display.sh [-s "Xvfb options"] command [args...]
set -u
options="-screen 0 1400x900x24"
if [[ ${1:-} == -s ]]; then
  options=$2
  shift 2
fi
# shellcheck disable=SC2086 # the options are words
coproc XVFB { exec Xvfb -displayfd 1 -nolisten tcp $options 2>/dev/null; }
xvfb_pid=$XVFB_PID
stop() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
}
trap stop EXIT
# A loaded machine may take a while to start it; a display that never comes is an error.
if ! read -r -t 120 display <&"${XVFB[0]}" || [[ -z $display ]]; then
  echo "private_display.sh: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$display "$@"
