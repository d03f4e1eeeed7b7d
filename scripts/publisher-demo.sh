#!/usr/bin/env bash
# The publisher's flow: builds updtool (native preset) if needed, packs two sample payloads into
# update packages, inspects one, makes the catalog for the folder, signs it with a fresh
# publisher key, verifies the signature and checks the catalog with lint against the packages.
# usage: scripts/publisher-demo.sh [OUTPUT-FOLDER] [BASE-URL]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/native

if [ ! -f "$build/build.ninja" ]; then
  cmake --preset native >/dev/null
fi
cmake --build --preset native -j2 --target updtool >/dev/null
updtool=$build/tools/updtool/updtool

out=${1:-$build/publisher-demo}
base=${2:-http://127.0.0.1:8080/updates}
rm -rf "$out/packages"
mkdir -p "$out/packages"
cd "$out"

echo "== sample payloads"
cat >trackpack.txt <<'TEXT'
Harbour track for the demo game: a file the update moves into <INSTALLDIR>/tracks.
TEXT
printf 'Harbour lights: a second file that needs the track.\n' >lights.txt
ls -l trackpack.txt lights.txt

echo "== updtool pack"
"$updtool" pack -o packages/trackpack.upd --file trackpack.txt --name "Track pack" --id 12 \
  --desc "Adds the harbour track" --dest "<INSTALLDIR>/tracks" --type move
"$updtool" pack -o packages/lights.upd --file lights.txt --name "Harbour lights" --id 13 \
  --requires 12 --dest "<INSTALLDIR>/tracks"

echo "== updtool inspect"
"$updtool" inspect packages/trackpack.upd

echo "== updtool catalog"
"$updtool" catalog packages --base-url "$base" -o packages/catalog.txt
cat packages/catalog.txt

echo "== updtool keygen (no password, for the demo; leave out -W to protect the key)"
"$updtool" keygen -W -f -p publisher.pub -s publisher.key

echo "== updtool sign and verify"
"$updtool" sign packages/catalog.txt -s publisher.key --serial 1
"$updtool" verify packages/catalog.txt -p publisher.pub

echo "== updtool lint"
"$updtool" lint packages/catalog.txt --packages packages && echo "lint: no findings"

echo
echo "Catalog:       $out/packages/catalog.txt and its signature catalog.txt.minisig (sign every"
echo "               new catalog again, with a higher --serial)"
echo "Public key:    $out/publisher.pub (ship it in the game's install folder)"
echo "Publish $out/packages so that $base/ serves it."
