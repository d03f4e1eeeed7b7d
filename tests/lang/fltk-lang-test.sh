#!/bin/bash
# The FLTK dialog draws UTF-8 names (accented, Cyrillic, Japanese) and speaks German, Russian and
# Japanese with MOXUPDATER_LANG, every text fitting and every character in the face it draws with; screenshots land in SCREENSHOT_DIR for a person to look at.
# Usage: fltk-lang-test.sh HOST_PROGRAM SCREENSHOT_DIR WORK_DIR (DISPLAY, else an Xvfb of its own)
set -u
host=$1
shots=$2
work=$3
rm -rf "$work" && mkdir -p "$work" "$shots"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
display_answers() { timeout 5 xwininfo -root >/dev/null 2>&1; }
# Without a display that answers, an Xvfb of its own on a free one.
if [ -z "${DISPLAY:-}" ] || ! display_answers; then
  . "$(dirname "$0")/../support/xvfb.sh"
  start_xvfb "$work/display" || exit 1
fi
display_answers || { echo "no X display"; exit 1; }

cat >"$work/updates.cat" <<'CAT'
{
ID: 1
name: "Île de Nuit – Café"
name.de: "Nachtinsel – Café"
desc: "A night track."
url: http://127.0.0.1:1/a.upd
size: "1 KB"
}
{
ID: 2
name: "Портовая трасса"
url: http://127.0.0.1:1/b.upd
size: "2 KB"
}
{
ID: 3
name: "港のコース"
url: http://127.0.0.1:1/c.upd
size: "3 KB"
}
CAT

# run NAME TITLE EXPECTED-ROWS [LANG]: shows the dialog, waits for its rows, saves a screenshot.
run() {
  local name=$1 title=$2 rows=$3
  local log="$work/$name.log"
  mkdir -p "$work/$name/game"
  MOX_TEST_FIT=1 MOXUPDATER_LANG=${4:-} "$host" run Racer "file://$work/updates.cat" "$work/$name/downloads/" \
      "Software/MoxTest/$name" "$work/$name/game/" "$work/$name/registry" >"$log" 2>&1 </dev/null &
  local pid=$!
  local wid
  # FLTK writes WM_NAME, which xdotool reads, in bytes of Latin-1: a title outside ASCII is
  # found by the ASCII it starts with, and then read whole from _NET_WM_NAME
  local ascii
  ascii=$(printf '%s' "$title" | LC_ALL=C sed 's/[^ -~].*//')
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name "^$ascii" | head -n 1)
  if [ -z "$wid" ]; then fail "$name: no window '$title'"; kill $pid; return; fi
  xprop -id "$wid" _NET_WM_NAME | grep -qF "= \"$title\"" || fail "$name: title $(xprop -id "$wid" _NET_WM_NAME)"
  for _ in $(seq 100); do grep -q '^mode: 0' "$log" && break; sleep 0.1; done
  grep -qF "rows: $rows" "$log" || fail "$name: rows $(grep '^rows' "$log" | tail -n 1), expected $rows"
  # Every button's and label's text fits, no two controls overlap, every list cell fits its column.
  local fit
  fit=$(grep '^fit: ' "$log" | tail -n 1)
  [ "$fit" = "fit: ok" ] || fail "$name: $fit"
  # The face FLTK draws with has a glyph for every character of the language and of the window.
  local glyphs
  glyphs=$(grep '^glyphs: ' "$log" | tail -n 1)
  [ "$glyphs" = "glyphs: ok" ] || fail "$name: $glyphs"
  sleep 0.5
  import -window "$wid" "$shots/$name.png" || fail "$name: screenshot"
  xdotool key --window "$wid" Escape
  for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill $pid 2>/dev/null
  wait $pid
}

run fltk-unicode "Racer Updater" \
    "Île de Nuit – Café=Not Installed;Портовая трасса=Not Installed;港のコース=Not Installed" en
run fltk-german "Racer-Updater" \
    "Nachtinsel – Café=Nicht installiert;Портовая трасса=Nicht installiert;港のコース=Nicht installiert" de

run fltk-russian "Racer: обновления" \
    "Île de Nuit – Café=Не установлено;Портовая трасса=Не установлено;港のコース=Не установлено" ru
run fltk-japanese "Racer アップデーター" \
    "Île de Nuit – Café=未インストール;Портовая трасса=未インストール;港のコース=未インストール" ja

[ "$failures" = 0 ] && echo "fltk-lang-test: all passed"
exit "$failures"
