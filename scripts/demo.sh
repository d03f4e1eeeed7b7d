#!/usr/bin/env bash
# The demo: builds what is missing, publishes a few update packages on a local nginx with a
# signed catalog, and runs the demo game (which ships the publisher's key), which opens the
# updater dialog.
#
# usage: scripts/demo.sh [--wine] [--headless] [OUTPUT-FOLDER]
#   --wine      run the 32-bit Windows library under Wine instead of the native one
#   --headless  use a private X server even when a display is there
# With a display the dialog stays up until you close it. Without one (or with --headless) the
# script starts Xvfb, waits until the list has loaded, saves a screenshot, closes the dialog
# with Esc and stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

wine=0
headless=0
out=""
for arg in "$@"; do
  case $arg in
    --wine) wine=1 ;;
    --headless) headless=1 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "demo.sh: unknown option $arg" >&2; exit 2 ;;
    *) out=$arg ;;
  esac
done
[ -n "${DISPLAY:-}" ] || headless=1

./scripts/install-deps.sh

build() {   # preset, targets...
  local preset=$1; shift
  if [ ! -f "build/$preset/build.ninja" ]; then
    echo "== configuring $preset"
    cmake --preset "$preset" >/dev/null
  fi
  echo "== building $preset: $*"
  cmake --build --preset "$preset" -j2 --target "$@" >/dev/null
}
build native updtool demogame MoxUpdater
if [ $wine = 1 ]; then
  build win32 demogame MoxUpdater
fi
updtool=$root/build/native/tools/updtool/updtool

out=${out:-$root/build/demo}
rm -rf "$out/server" "$out/work"
mkdir -p "$out/server" "$out/work"
out=$(cd "$out" && pwd)
server=$out/server
work=$out/work

xvfb_pid=""
cleanup() {
  sh "$root/tests/support/nginx-ctl.sh" stop "$server" || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

echo "== starting the update server"
sh "$root/tests/support/nginx-ctl.sh" start "$server"
port=$(cat "$server/port")
base=http://127.0.0.1:$port/demo
pub=$server/root/demo
mkdir -p "$pub"

echo "== making the packages"
src=$work/payloads
mkdir -p "$src/harbour/textures" "$src/harbour/sounds"
printf 'Harbour track for the demo game.\n' > "$src/harbour.trk"
printf 'water texture\n' > "$src/harbour/textures/water.txt"
printf 'crane texture\n' > "$src/harbour/textures/crane.txt"
printf 'gulls\n' > "$src/harbour/sounds/gulls.txt"
(cd "$src" && zip -qr harbour-extras.zip harbour)
if [ $wine = 1 ]; then
  setup=$src/setup.bat
  printf '@echo off\r\necho The demo setup ran> setup-ran.txt\r\nexit /b 0\r\n' > "$setup"
else
  setup=$src/setup.sh
  printf '#!/bin/sh\necho "The demo setup ran" > setup-ran.txt\n' > "$setup"
  chmod +x "$setup"
fi

"$updtool" pack -o "$pub/harbour.upd" --file "$src/harbour.trk" --name "Harbour track" --id 1 \
  --desc "A new track by the sea." --dest "<INSTALLDIR>/tracks" --type move
"$updtool" pack -o "$pub/harbour-extras.upd" --file "$src/harbour-extras.zip" --name "Harbour extras" --id 2 \
  --desc "Textures and sounds for the harbour track." --dest "<INSTALLDIR>/tracks" --type unzip --requires 1
"$updtool" pack -o "$pub/setup.upd" --file "$setup" --name "Settings refresh" --id 3 \
  --desc "Runs a small setup program." --dest "<INSTALLDIR>" --type run

{
  echo "; The demo game's update catalog"
  for p in harbour harbour-extras setup; do
    "$updtool" entry "$pub/$p.upd" --url "$base/$p.upd"
    echo
  done
} > "$pub/catalog.cat"
echo "catalog: $base/catalog.cat"

# The publisher's key pair (without password, for the demo) signs the catalog; the game ships
# the public half, so the updater uses the catalog only when its signature holds.
keys=$work/keys
mkdir -p "$keys"
"$updtool" keygen -W -f -p "$keys/publisher.pub" -s "$keys/publisher.key" >/dev/null
"$updtool" sign "$pub/catalog.cat" -s "$keys/publisher.key" --serial "$(date +%s)"

# The game's own folders; the registry (a file store on Linux) stays inside the demo folder too.
game=$work/game
downloads=$work/downloads
mkdir -p "$game"
cp "$keys/publisher.pub" "$game/publisher.pub"
export XDG_DATA_HOME=$work/registry
if [ $wine = 1 ]; then
  export WINEPREFIX=${WINEPREFIX:-$out/wineprefix}
  demo=(sh "$root/cmake/wine-run.sh" "$root/build/win32/bin/demogame.exe")
  folder() { echo "Z:$1/"; }
else
  demo=("$root/build/native/bin/demogame")
  folder() { echo "$1/"; }
fi
args=("Demo Game" "$base/catalog.cat" "$(folder "$downloads")" "Software/MoxDemo/DemoGame" "$(folder "$game")")

if [ $headless = 0 ]; then
  echo "== running the demo game (close the updater to end)"
  "${demo[@]}" "${args[@]}"
  echo "installed files:"
  (cd "$game" && find . -type f | sort)
  exit 0
fi

echo "== running the demo game on a private X server"
. tests/support/xvfb.sh
start_xvfb "$work/display"

"${demo[@]}" "${args[@]}" > "$work/demogame.log" 2>&1 &
game_pid=$!

title="Demo Game Updater"
win=""
for _ in $(seq 1 300); do
  win=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "demo.sh: the updater dialog did not appear" >&2; cat "$work/demogame.log" >&2; exit 1; }
# The list has loaded once the catalog's signature is in the download folder; give it a moment to paint.
for _ in $(seq 1 200); do
  [ -f "$downloads/catalog.cat.minisig" ] && break
  sleep 0.1
done
sleep 2
shot=$out/demo-screenshot.png
import -window "$win" "$shot" 2>/dev/null || import -window root "$shot"
echo "screenshot: $shot"

# One Esc, once the dialog has the focus.
focus_window "$win"
xdotool key Escape
for _ in $(seq 1 100); do
  kill -0 $game_pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $game_pid 2>/dev/null; then
  echo "demo.sh: the dialog did not close; stopping the game" >&2
  kill $game_pid
  exit 1
fi
wait $game_pid
cat "$work/demogame.log"
