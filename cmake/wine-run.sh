#!/bin/sh
# Runs a Windows program under Wine, in the prefix of this test run (made on first use).
if [ -z "$WINEPREFIX" ]; then
  WINEPREFIX="${TMPDIR:-/tmp}/moxupdater-wine-$(id -u)"
  export WINEPREFIX
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Tests that start together make the prefix once: the others wait for it.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      WINEDEBUG=-all wineboot -i >/dev/null 2>&1
      # A crash prints its backtrace and ends the program instead of waiting in a dialog.
      WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX/.made.lock"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine "$@"
status=$?
# A fault of the program is a Windows exception and ends it with a status; Wine's own process
# dying of a signal is Wine's fault (under load Wine 8 now and then segfaults as a process ends,
# after the program has passed). Such a run is made once more, saying so; a second one fails.
case $status in
132|133|134|135|139)
  echo "wine-run.sh: Wine itself died of signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null)); running $1 once more" >&2
  wine "$@"
  status=$?
  ;;
esac

# A console host or program that a killed child left behind still holds this program's output,
# and CTest would wait for it long after the test ended: such orphans of this prefix that still
# write to our output are ended, Wine's own services spared.
pipes=""
ended=""
for fd in 1 2; do [ -p /proc/$$/fd/$fd ] && pipes="$pipes /proc/$$/fd/$fd"; done
if [ -n "$pipes" ]; then
  for p in $(pgrep -f '\.exe' 2>/dev/null); do
    [ "$p" = $$ ] && continue
    # Holding our output comes first: the shell's own test answers it without a process; the
    # checks below cost about a second over every Wine process, and each test case is a start.
    holds=no
    for fd in 1 2; do
      for mine in $pipes; do [ "/proc/$p/fd/$fd" -ef "$mine" ] && holds=yes; done
    done
    [ $holds = yes ] || continue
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
    kill -9 "$p" 2>/dev/null && ended="$ended $p"
  done
fi

# A failure says why even when the program wrote nothing (Wine's own messages are off): the
# status, read as Windows or Wine gives it.
if [ $status -ne 0 ]; then
  case $status in
  3) why="abort() or a crash the program caught itself" ;;
  5) why="access violation (0xC0000005)" ;;
  9) why="stack buffer overrun or fast fail (0xC0000409)" ;;
  53) why="a DLL it needs was not found (0xC0000135)" ;;
  66) why="a DLL failed to initialise (0xC0000142)" ;;
  116) why="heap corruption (0xC0000374)" ;;
  123) why="not a valid program for this Wine (0xC000007B)" ;;
  253) why="stack overflow (0xC00000FD)" ;;
  129|13[0-9]|14[0-9]|15[0-9]) why="Wine was killed by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null))" ;;
  *) why="the program's exit code, or the low byte of an exception code" ;;
  esac
  echo "wine-run.sh: wine $* ended with status $status: $why" >&2
  [ -z "$ended" ] || echo "wine-run.sh: ended leftover Windows programs that held its output:$ended" >&2
fi
exit $status
