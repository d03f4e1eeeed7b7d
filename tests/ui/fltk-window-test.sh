#!/bin/bash
# Drives the FLTK updater dialog in real X windows with xdotool and saves screenshots.
# Usage: fltk-window-test.sh HOST_PROGRAM SCREENSHOT_DIR HTTP_DIR WORK_DIR
# Uses DISPLAY when it answers, else starts its own Xvfb on a free display.
set -u
host=$1
shots=$2
httpdir=$3
work=$4
port=$(cat "$httpdir/port")
root="$httpdir/root"
mkdir -p "$shots"
# Under the sanitizers, leaks of the X and font libraries are theirs, not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan-fltk.supp"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

xvfb_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

display_answers() { timeout 5 xwininfo -root >/dev/null 2>&1; }

. "$(dirname "$0")/../support/xvfb.sh"
if [ -z "${DISPLAY:-}" ] || ! display_answers; then
  start_xvfb "$work/display" || exit 1
fi
display_answers || { echo "no X display"; exit 1; }
echo "display $DISPLAY"

# Dialog units to window pixels (6 x 13 px per 4 x 8 DLU): centre of a control.
cx() { echo $(( ($1 + $3 / 2) * 6 / 4 )); }
cy() { echo $(( ($2 + $4 / 2) * 13 / 8 )); }
REFRESH=($(cx 16 128 60 12) $(cy 16 128 60 12))
INSTALL=($(cx 96 128 96 12) $(cy 96 128 96 12))
SHOWALL=$((205 * 6 / 4 + 7))\ $(cy 205 130 64 8)
DONE=($(cx 284 170 52 12) $(cy 284 170 52 12))
# List rows: the list's top-left at 16,35 DLU, a 2-pixel border, 18-pixel rows.
row_y() { echo $(( 35 * 13 / 8 + 2 + $1 * 18 + 9 )); }
CHECK_X=$(( 16 * 6 / 4 + 2 + 10 ))
NAME_X=$(( 16 * 6 / 4 + 2 + 36 + 30 ))

log=
wid=
# wait_for PATTERN [COUNT] [SECONDS]: until the host's log holds COUNT lines matching.
wait_for() {
  local pattern=$1 count=${2:-1} limit=${3:-20}
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    [ "$(grep -c -- "$pattern" "$log")" -ge "$count" ] && return 0
    sleep 0.1
  done
  fail "timed out waiting for '$pattern' (x$count)"
  tail -n 8 "$log"
  return 1
}
last_rows() { grep '^rows: ' "$log" | tail -n 1 | cut -c7-; }
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.2; }
shot() { sleep 0.3; import -window "$wid" "$shots/$1.png" || fail "screenshot $1"; }

start_host() {
  log="$work/$1.log"
  : >"$log"
  mkdir -p "$work/$1/game"   # the dialog creates only the last level of its download folder
  "$host" run Racer "$2" "$work/$1/downloads/" "Software/MoxTest/$1" "$work/$1/game/" "$work/$1/registry" \
      >"$log" 2>&1 </dev/null &
  host_pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Racer Updater$' | head -n 1)
  [ -n "$wid" ] || { fail "no dialog window"; return 1; }
}

# finish_host SECONDS: waits for the host to end and checks that it went on after the dialog.
finish_host() {
  local end=$((SECONDS + $1))
  while kill -0 "$host_pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  if kill -0 "$host_pid" 2>/dev/null; then fail "host still running"; kill "$host_pid"; fi
  wait "$host_pid"; local rc=$?
  host_pid=
  [ $rc -eq 0 ] || fail "host exit code $rc"
  grep -q '^dialog returned$' "$log" || fail "dialog call did not return"
  grep -q '^host goes on$' "$log" || fail "host did not go on"
}

# ---- packages and catalogs ----
mkdir -p "$root/uiwin"
echo "track data" >"$work/track.dat"
echo "car data" >"$work/car.dat"
"$host" package "$root/uiwin/track.upd" 1 "Track pack" "$work/track.dat" || fail "package"
"$host" package "$root/uiwin/car.upd" 2 "Car pack" "$work/car.dat" 1 || fail "package"
head -c 3000000 /dev/urandom >"$root/uiwin/big.upd"
cat >"$root/uiwin/updates.cat" <<EOF
{
ID: 1
name: "Track pack"
desc: "New tracks for the racer."
url: http://127.0.0.1:$port/uiwin/track.upd
size: "1 KB"
}
{
ID: 2
name: "Car pack"
desc: "Three new cars."
url: http://127.0.0.1:$port/uiwin/car.upd
size: "1 KB"
deps: 1
}
EOF
cat >"$root/uiwin/slow.cat" <<EOF
{
ID: 5
name: "Big pack"
desc: "Takes a while."
url: http://127.0.0.1:$port/slow/uiwin/big.upd
size: "3 MB"
}
EOF

long="This pack brings new tracks, new cars and fixes for many old faults."
long="$long $long $long $long $long $long"
{
  for i in $(seq 1 30); do
    desc="Short."
    [ "$i" = 1 ] && desc=$long
    printf '{\nID: %d\nname: "Update number %d with a rather long name"\ndesc: "%s"\nurl: http://127.0.0.1:%s/uiwin/none-%d.upd\nsize: "12.5 MB of data"\n}\n' \
      "$i" "$i" "$desc" "$port" "$i"
  done
} >"$root/uiwin/thirty.cat"

# ---- open, refresh, tick an update and its requirement, install, Show All, Done ----
if start_host install "http://127.0.0.1:$port/uiwin/updates.cat"; then
  [ "$(xdotool getwindowname "$wid")" = "Racer Updater" ] || fail "title"
  wait_for '^status: There are 2 new updates available!$' && shot 01-opened
  [ "$(last_rows)" = "Track pack=Not Installed;Car pack=Not Installed" ] || fail "rows after opening: $(last_rows)"

  click "${REFRESH[@]}"
  wait_for '^status: There are 2 new updates available!$' 2

  click "$CHECK_X" "$(row_y 1)"
  wait_for '^event: click 1 0$'
  [ "$(last_rows)" = "Track pack=Not Installed+ticked;Car pack=Not Installed+ticked" ] || fail "ticks: $(last_rows)"
  grep '^install: ' "$log" | tail -n 1 | grep -q enabled || fail "install button not enabled"
  shot 02-ticked

  click "$NAME_X" "$(row_y 0)"
  wait_for '^event: click 0 2$'
  shot 03-description

  click "${INSTALL[@]}"
  wait_for '^status: You have installed all available updates for now!$' 1 30
  [ "$(last_rows)" = "" ] || fail "installed rows still shown: $(last_rows)"
  shot 04-installed

  click $SHOWALL
  wait_for '^event: button 1017$'
  [ "$(last_rows)" = "Track pack=Installed!;Car pack=Installed!" ] || fail "show all: $(last_rows)"
  shot 05-show-all

  [ -f "$work/install/game/track.dat" ] || fail "track.dat not installed"
  [ -f "$work/install/game/car.dat" ] || fail "car.dat not installed"
  grep -rq "Car pack" "$work/install/registry" || fail "install not recorded"

  click "${DONE[@]}"
  finish_host 10
fi

# ---- Esc while a package downloads: the call returns and the host goes on ----
if start_host slow "http://127.0.0.1:$port/uiwin/slow.cat"; then
  wait_for "^status: There's 1 new update available!$"
  click "$CHECK_X" "$(row_y 0)"
  wait_for '^event: click 0 0$'
  click "${INSTALL[@]}"
  wait_for '^status: Downloading update: Big pack ' 2 20
  grep '^rows: ' "$log" | tail -n 1 | grep -q 'Big pack=Downloading..' || fail "row not downloading: $(last_rows)"
  shot 06-downloading
  xdotool mousemove --window "$wid" 200 100
  focus_window "$wid" || fail "the dialog never took the focus"
  xdotool key Escape
  finish_host 10
  [ -f "$work/slow/game/big.upd" ] && fail "aborted package installed"
fi

# ---- 30 rows with long names (cut with "..."), a description taller than its pane scrolls ----
if start_host thirty "http://127.0.0.1:$port/uiwin/thirty.cat"; then
  wait_for '^status: There are 30 new updates available!$'
  click "$NAME_X" "$(row_y 0)"
  wait_for '^event: click 0 2$'
  # The list cuts the name; the pane's first line holds it whole.
  grep '^description: ' "$log" | tail -n 1 | grep -q '^description: Update number 1 with a rather long name|This pack' ||
    fail "pane: $(grep '^description: ' "$log" | tail -n 1)"
  shot 07-thirty-long-description
  # The description pane: 247,45 DLU, 80 by 73 DLU.
  pane="$(( 80 * 6 / 4 ))x$(( 73 * 13 / 8 ))+$(( 247 * 6 / 4 ))+$(( 45 * 13 / 8 ))"
  before=$(import -window "$wid" -crop "$pane" png:- | md5sum)
  xdotool mousemove --window "$wid" $(( 285 * 6 / 4 )) $(( 80 * 13 / 8 ))
  xdotool click 5 click 5
  sleep 0.3
  after=$(import -window "$wid" -crop "$pane" png:- | md5sum)
  [ "$before" != "$after" ] || fail "the long description did not scroll"
  shot 08-description-scrolled
  click "${DONE[@]}"
  finish_host 10
fi

# ---- keys: a click on a row gives the list the focus; Down moves, Space ticks, Esc closes ----
if start_host keys "http://127.0.0.1:$port/uiwin/updates.cat"; then
  wait_for '^status: There are 2 new updates available!$'
  click "$NAME_X" "$(row_y 0)"
  wait_for '^event: click 0 2$'
  xdotool key Down
  sleep 0.2
  xdotool key space
  wait_for '^event: click 1 0$' 1 5
  [ "$(last_rows)" = "Track pack=Not Installed+ticked;Car pack=Not Installed+ticked" ] || fail "keys: $(last_rows)"
  shot 10-keys-ticked
  xdotool key Up
  sleep 0.2
  xdotool key space
  wait_for '^event: click 0 0$' 1 5
  [ "$(last_rows)" = "Track pack=Not Installed;Car pack=Not Installed" ] || fail "keys untick: $(last_rows)"
  xdotool key Escape
  finish_host 10
fi

# ---- a run-type install of 3 s: shown, answering, and nothing closes the dialog meanwhile ----
printf '#!/bin/sh\nsleep 3\n' >"$work/runner.sh"
"$host" package-run "$root/uiwin/runner.upd" 9 "Slow runner" "$work/runner.sh" || fail "package"
cat >"$root/uiwin/run.cat" <<EOF
{
ID: 9
name: "Slow runner"
url: http://127.0.0.1:$port/uiwin/runner.upd
size: "1 KB"
}
EOF
if start_host run "http://127.0.0.1:$port/uiwin/run.cat"; then
  wait_for "^status: There's 1 new update available!$"
  click "$CHECK_X" "$(row_y 0)"
  wait_for '^event: click 0 0$'
  click "${INSTALL[@]}"
  wait_for '^status: Installing update: Slow runner$' 1 20
  shot 11-installing
  # A click while the program runs is handled at once, not after the install.
  click $SHOWALL
  wait_for '^event: button 1017$' 1 2
  grep -q 'Successfully installed update: Slow runner' "$log" && fail "the click waited for the install"
  xdotool key Escape
  wait_for '^status: You have installed all available updates for now!$' 1 20
  sleep 0.3
  kill -0 "$host_pid" 2>/dev/null || fail "Esc closed the dialog during the install"
  [ "$(last_rows)" = "Slow runner=Installed!" ] || fail "after the install: $(last_rows)"
  shot 12-installed
  click "${DONE[@]}"
  finish_host 10
fi

# ---- the game's window: the dialog is centred on it and belongs to it ----
export MOX_TEST_GAME_WINDOW=120,90,900,700
if start_host owner "http://127.0.0.1:$port/uiwin/updates.cat"; then
  wait_for '^status: There are 2 new updates available!$'
  game=$(grep '^game window: ' "$log" | cut -d' ' -f3)
  [ -n "$game" ] || fail "the host showed no game window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  dx=$((X + WIDTH / 2 - (120 + 900 / 2))) dy=$((Y + HEIGHT / 2 - (90 + 700 / 2)))
  [ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ] || fail "dialog not centred on the game's window: $X,$Y ${WIDTH}x$HEIGHT"
  xprop -id "$wid" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$game")" ||
    fail "the dialog does not belong to the game's window: $(xprop -id "$wid" WM_TRANSIENT_FOR)"
  sleep 0.3
  import -window root "$shots/09-centred-on-game.png" || fail "screenshot 09-centred-on-game"
  click "${DONE[@]}"
  finish_host 10
fi
unset MOX_TEST_GAME_WINDOW

# ---- no display: the toolkit's failure ends the call quietly and the host goes on ----
mkdir -p "$work/nodisplay"
if env -u DISPLAY "$host" run Racer "http://127.0.0.1:$port/uiwin/updates.cat" "$work/nodisplay/dl/" \
    Software/MoxTest/nodisplay "$work/nodisplay/" "$work/nodisplay/registry" >"$work/nodisplay.log" 2>&1; then
  grep -q '^toolkit failure: ' "$work/nodisplay.log" || fail "no toolkit failure without a display"
  grep -q '^host goes on$' "$work/nodisplay.log" || fail "host did not go on without a display"
else
  fail "host failed without a display: $(tail -n 3 "$work/nodisplay.log")"
fi

echo "screenshots in $shots"
[ $failures -eq 0 ] && echo "all window tests passed"
exit $failures
