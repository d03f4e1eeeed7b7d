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
wine "$@"
status=$?

# A console host or program that a killed child left behind still holds this program's output,
# and CTest would wait for it long after the test ended: such orphans of this prefix that still
# write to our output are ended, Wine's own services spared.
ours() { readlink "/proc/$1/fd/$2" 2>/dev/null; }
out=$(ours $$ 1); err=$(ours $$ 2)
case "$out $err" in
*pipe:*)
  for p in $(pgrep -f '\.exe' 2>/dev/null); do
    [ "$p" = $$ ] && continue
    # Only Windows programs whose parent is gone: a script that merely names one, or a program
    # still running beside us, is no leftover.
    case "$(readlink "/proc/$p/exe" 2>/dev/null)" in */wine*) ;; *) continue ;; esac
    parent=$(ps -o ppid= -p "$p" 2>/dev/null | tr -d ' ')
    [ -n "$parent" ] && [ "$parent" != 1 ] && [ -d "/proc/$parent" ] &&
      case "$(readlink "/proc/$parent/exe" 2>/dev/null)" in */wine*) true ;; *) false ;; esac && continue
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    case "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" in
    *services.exe*|*explorer.exe*|*winedevice.exe*|*plugplay.exe*|*svchost.exe*|*rpcss.exe*) continue ;;
    esac
    for fd in 1 2; do
      target=$(ours "$p" $fd)
      if [ -n "$target" ] && { [ "$target" = "$out" ] || [ "$target" = "$err" ]; }; then
        kill -9 "$p" 2>/dev/null
        break
      fi
    done
  done
  ;;
esac
exit $status
