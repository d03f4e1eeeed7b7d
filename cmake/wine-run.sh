#!/bin/sh
# Runs a Windows program under Wine, in the prefix of this test run (made on first use).
if [ -z "$WINEPREFIX" ]; then
  WINEPREFIX="${TMPDIR:-/tmp}/moxupdater-wine-$(id -u)"
  export WINEPREFIX
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  WINEDEBUG=-all wineboot -i >/dev/null 2>&1
  # A crash prints its backtrace and ends the program instead of waiting in a dialog.
  WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
