#!/bin/sh
# Runs the demo game against libMoxUpdater.so, which must show and close its dialog twice.
#   host-twice.sh DEMOGAME LIBRARY WORK_FOLDER
# Runs on a private Xvfb, so that its Esc keys never reach another test's window; closes each
# dialog with one Esc (xdotool).
set -u
demo=$1 lib=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
printf '{\nID: 1\nname: "Host update"\nurl: http://127.0.0.1:1/none.upd\n}\n' > "$work/catalog.cat"

# X and font libraries keep caches until the process ends; the FLTK tests' suppressions say so.
supp=$(dirname "$0")/../ui/lsan-fltk.supp
[ -f "$supp" ] && export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$supp"

. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb "$work/display" || exit 1

MOXUPDATER_LOG="$work/library.log" XDG_DATA_HOME="$work/data" "$demo" --library "$lib" --times 2 "Host" "file://$work/catalog.cat" \
  "$work/downloads/" "Software/MoxUpdaterTests/Host" "$work/game/" > "$work/out.txt" 2>&1 &
host=$!

status=0
for call in 1 2; do
  win=""
  i=0
  while [ -z "$win" ] && [ $i -lt 300 ]; do
    win=$(xdotool search --onlyvisible --name '^Host Updater$' 2>/dev/null | head -n 1)
    [ -n "$win" ] || { sleep 0.1; i=$((i + 1)); }
  done
  if [ -z "$win" ]; then echo "FAIL: no dialog for call $call" >&2; status=1; break; fi
  # One Esc, typed once the dialog has the focus: a second one would close the next dialog.
  focus_window "$win" || { echo "FAIL: dialog $call never took the focus" >&2; status=1; break; }
  xdotool key Escape
  i=0
  while xdotool search --onlyvisible --name '^Host Updater$' 2>/dev/null | grep -qx "$win"; do
    [ $i -lt 300 ] || { echo "FAIL: Esc did not close dialog $call" >&2; status=1; break 2; }
    sleep 0.1; i=$((i + 1))
  done
done

i=0
while kill -0 $host 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
if kill -0 $host 2>/dev/null; then
  echo "FAIL: the demo game did not end" >&2
  kill $host
  status=1
else
  wait $host || status=1
fi
kill "$xvfb_pid"
cat "$work/out.txt"

# Without any display the toolkit cannot make its window: the call still returns normally.
if ! env -u DISPLAY XDG_DATA_HOME="$work/data" timeout 20 "$demo" --library "$lib" "Host" "file://$work/catalog.cat" \
     "$work/downloads/" "Software/MoxUpdaterTests/Host" "$work/game/" > "$work/nodisplay.txt" 2>&1 ||
   ! grep -q 'PromptUpdater returned' "$work/nodisplay.txt"; then
  echo "FAIL: without a display the call did not return normally" >&2
  cat "$work/nodisplay.txt" >&2
  status=1
fi
[ "$(grep -c 'PromptUpdater returned' "$work/out.txt")" = 2 ] || { echo "FAIL: expected two returns" >&2; status=1; }
grep -q 'the game goes on' "$work/out.txt" || status=1
# MOXUPDATER_LOG: the library logs each call and its catalog download with their times.
[ "$(grep -c 'Z PromptUpdater for Host' "$work/library.log")" = 2 ] &&
  grep -q "download file://$work/catalog.cat" "$work/library.log" ||
  { echo "FAIL: the library's log" >&2; cat "$work/library.log" >&2; status=1; }
"$demo" --help | grep -q 'usage: demogame' && "$demo" --version | grep -Eq '^demogame [0-9]+\.[0-9]+' ||
  { echo "FAIL: demogame --help or --version" >&2; status=1; }
exit $status
