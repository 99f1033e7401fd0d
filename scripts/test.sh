#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the front end's unit and browser
# tests, the C++ tests (debug, address/undefined and thread sanitizers), the end-to-end
# journeys and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${QV_JOBS:-$(nproc)}
# Every test runs against a scratch HOME: the program installs files into agents' folders.
# The temporary folder of every test is inside it too, and goes with it: what a test leaves
# (a killed program's run folder, a crashed test's scratch folder) is named at the end.
scratch=$(mktemp -d /tmp/qv-test-home.XXXXXX)
leftovers() {
  if [[ -n $(ls -A "$scratch/tmp" 2>/dev/null) ]]; then
    echo "== left in the temporary folder by the tests:"
    ls -A "$scratch/tmp"
  fi
  rm -rf "$scratch"
}
trap leftovers EXIT
mkdir "$scratch/tmp"
export HOME=$scratch TMPDIR=$scratch/tmp QUORVANE_NO_INSTALL_SKILLS=1

echo "== front end"
(cd frontend && npx prettier --check --log-level warn .)
(cd frontend && npm run --silent check)
(cd frontend && npx eslint --max-warnings 0 .)
(cd frontend && npx vite build --logLevel error)
(cd frontend && npx vitest run --passWithNoTests 2>&1 | tail -n 6)
if compgen -G "frontend/tests/browser/*.test.js" >/dev/null; then
  (cd frontend && node --test --test-concurrency=2 --test-timeout=90000 tests/browser/)
fi

echo "== C++ format"
bash scripts/check-format.sh

echo "== C++ (debug, with the desktop program and end-to-end journeys)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
(cd build/debug && ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== C++ (address and undefined-behaviour sanitizers)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== C++ (thread sanitizer: the libraries that start threads)"
# Only terminal, ipc, orchestrator and commands start threads; the preset builds just their
# tests. A report fails the test (exit code 66) even when its assertions passed.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# GCC 12's sanitizer cannot place its shadow memory under the larger address randomisation of
# newer kernels; the tests run without randomisation where the machine allows it.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
(cd build/tsan && TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1" \
  "${norandom[@]}" ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== fuzz targets (clang, libFuzzer: a fixed number of runs from the committed seeds)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" | tail -n 1
cmake --build --preset fuzz --target fuzz-smoke >build/fuzz/smoke.log 2>&1 ||
  { cat build/fuzz/smoke.log; exit 1; }
grep -E '^== |^Done' build/fuzz/smoke.log

echo "== release build of the two programs (what scripts/run.sh starts)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target Quorvane quorvane | tail -n 1
