#!/bin/bash
# The FLTK dialog draws UTF-8 names (accented, Cyrillic, Japanese) and speaks German, Russian
# and Japanese with MOXUPDATER_LANG, every text fitting, also those set after start-up, and every
# character in the face it draws with; screenshots land in SCREENSHOT_DIR for a person to look at.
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

# Twelve rows, more than the list shows: a scroll bar takes part of its width. Long names in
# three scripts, which their column cuts with "...".
for i in $(seq 1 12); do
  case $((i % 3)) in
    0) n="Harbour levels $i.0 – the long night drive through the old town and back" ;;
    1) n="Портовая трасса $i – долгая ночная дорога через старый город" ;;
    2) n="港のコース $i – 旧市街を抜けて戻る長い夜のドライブ" ;;
  esac
  printf '{\nID: %d\nname: "%s"\nurl: http://127.0.0.1:1/m%d.upd\nsize: "%d.5 MB"\n}\n' "$i" "$n" "$i" "$i"
done >"$work/many.cat"

# run NAME TITLE EXPECTED-ROWS [LANG [CATALOG]]: shows the dialog, waits for its rows, checks
# that every text fits after each report (the texts set after start-up too), saves a screenshot.
# EXPECTED-ROWS "STATUS*N": N rows whose status reads STATUS.
run() {
  local name=$1 title=$2 rows=$3
  local log="$work/$name.log"
  mkdir -p "$work/$name/game"
  MOX_TEST_FIT=1 MOXUPDATER_LANG=${4:-} "$host" run Racer "file://$work/${5:-updates.cat}" "$work/$name/downloads/" \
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
  if [ "${rows#*\*}" != "$rows" ]; then
    local got
    got=$(grep '^rows: ' "$log" | tail -n 1 | tr ';' '\n' | grep -cF "=${rows%\**}")
    [ "$got" = "${rows##*\*}" ] || fail "$name: $got rows say ${rows%\**}, expected ${rows##*\*}"
  else
    grep -qF "rows: $rows" "$log" || fail "$name: rows $(grep '^rows' "$log" | tail -n 1), expected $rows"
  fi
  # Every button's and label's text fits, no two controls overlap, the status line and every
  # size and status cell fit, the columns end inside the list: after every report.
  [ "$(grep -c '^fit: ' "$log")" -ge 2 ] || fail "$name: fewer than two reports"
  grep '^fit: ' "$log" | grep -v '^fit: ok$' | sort -u | while read -r misfit; do echo "FAIL: $name: $misfit"; done
  grep '^fit: ' "$log" | grep -qv '^fit: ok$' && failures=$((failures + 1))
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
# Twelve long rows in three scripts, past the list's height.
run fltk-ru "Racer: обновления" "Не установлено*12" ru many.cat
run fltk-ja "Racer アップデーター" "未インストール*12" ja many.cat
run fltk-de "Racer-Updater" "Nicht installiert*12" de many.cat

[ "$failures" = 0 ] && echo "fltk-lang-test: all passed"
exit "$failures"
