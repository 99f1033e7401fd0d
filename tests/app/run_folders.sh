#!/usr/bin/env bash
# The bridge's per-run folder lives as long as its run: removed when the program ends by a
# signal, left by a killed run until the next start removes it, never touched while its run
# lives beside another.
# Usage: run_folders.sh <Quorvane-e2e binary>, with a display and a session bus of its own.
set -u
app=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/home" "$work/tmp"
passed=0 failed=0
check() { # what, condition...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $what"; failed=$((failed + 1)); fi
}

# Starts the program in the background; sets `pid` and `folder` (its run folder) once it listens.
n=0
start() {
  n=$((n + 1))
  local out=$work/out.$n
  # A local address for the update check, which must never leave the machine.
  HOME=$work/home TMPDIR=$work/tmp QUORVANE_NO_INSTALL_SKILLS=1 NO_AT_BRIDGE=1 \
    QV_E2E_UPDATE_ENDPOINT=https://127.0.0.1:9/updates/latest.json "$app" >"$out" 2>&1 &
  pid=$!
  pids+=("$pid")
  folder=
  # Generous: the machine may be busy; the loop ends as soon as the line is there.
  for _ in $(seq 1500); do
    local name
    name=$(sed -n 's/^\[Quorvane IPC\] listening on \(quorvane-[0-9a-f]*\)\.sock$/\1/p' "$out")
    if [[ -n $name ]]; then folder=$work/tmp/$name; return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "the program did not start:"; cat "$out"
  return 1
}

# Waits for the program to end; its exit status.
ended() {
  wait "$1"
}

for sig in TERM INT HUP; do
  start || exit 1
  check "SIG$sig: the run folder with the tool while it runs" test -x "$folder/quorvane"
  kill -"$sig" "$pid"
  ended "$pid"
  check "SIG$sig: a clean exit" test $? -eq 0
  check "SIG$sig: the run folder is gone" test ! -e "$folder"
done

start || exit 1
killed=$folder
kill -KILL "$pid"
ended "$pid"
check "a killed run leaves its folder" test -d "$killed"
start || exit 1
live=$folder live_pid=$pid
check "the next start removes the killed run's folder" test ! -e "$killed"
check "the next start has its own folder" test -x "$live/quorvane"
start || exit 1
check "a live run's folder stays beside another start" test -x "$live/quorvane"
kill -TERM "$pid" "$live_pid"
ended "$pid"
ended "$live_pid"
check "both runs' folders are gone after they ended" \
  test -z "$(find "$work/tmp" -maxdepth 1 -name 'quorvane-*' -print -quit)"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
