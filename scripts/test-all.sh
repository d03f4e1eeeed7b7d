#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds the five presets and runs every
# test, natively, under ThreadSanitizer and under Wine. MOX_PRESETS="native win32" limits the presets.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

presets=${MOX_PRESETS:-native native-asan native-tsan win32 win64}

# One X display and one Wine prefix for this run; both go away at the end.
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/moxupdater-wine.XXXXXX")
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.display"
}
trap cleanup EXIT
. tests/support/xvfb.sh
start_xvfb "$WINEPREFIX.display"

needs_wine=0
for p in $presets; do case $p in win*) needs_wine=1 ;; esac; done
if [ $needs_wine = 1 ]; then
  WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
  # A crash prints its backtrace and ends the program instead of waiting in a dialog.
  WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  wineserver -w || true
  # One server and one set of Wine's own services for the whole run, their output nowhere: a
  # server or service that a test started would hold that test's output open, and CTest would
  # wait for it long after the test had ended.
  WINEDEBUG=-all wineserver -p </dev/null >/dev/null 2>&1 || true
  WINEDEBUG=-all wine wineboot </dev/null >/dev/null 2>&1 || true
fi

failed=""
# A format fault fails the run but does not stop it: the tests still say what they would.
./scripts/check-format.sh || failed="$failed format"

for p in $presets; do
  echo "=== $p: configure and build"
  if ! cmake --preset "$p" >/dev/null || ! cmake --build --preset "$p" -j"$(nproc)"; then
    failed="$failed $p(build)"; continue
  fi
  echo "=== $p: tests"
  ctest --preset "$p" || failed="$failed $p(tests)"
done

if [ -n "$failed" ]; then
  echo "FAILED:$failed"
  exit 1
fi
echo "format checked, all presets passed: $presets"
