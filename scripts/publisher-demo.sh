#!/usr/bin/env bash
# The publisher's flow: builds updtool (native preset) if needed, packs a sample payload into an
# update package, inspects and checks it, writes the catalog entry that announces it, and signs
# it with a fresh publisher key.
# usage: scripts/publisher-demo.sh [OUTPUT-FOLDER] [PACKAGE-URL]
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
url=${2:-http://127.0.0.1:8080/updates/trackpack.upd}
mkdir -p "$out"
cd "$out"

echo "== a sample payload"
cat >trackpack.txt <<'TEXT'
Harbour track for the demo game: a file the update moves into <INSTALLDIR>/tracks.
TEXT
ls -l trackpack.txt

echo "== updtool pack"
"$updtool" pack -o trackpack.upd --file trackpack.txt --name "Track pack" --id 12 \
  --desc "Adds the harbour track" --dest "<INSTALLDIR>/tracks" --type move

echo "== updtool inspect"
"$updtool" inspect trackpack.upd

echo "== updtool entry"
"$updtool" entry trackpack.upd --url "$url" | tee catalog.txt

echo "== updtool keygen (no password, for the demo; leave out -W to protect the key)"
"$updtool" keygen -W -f -p publisher.pub -s publisher.key

echo "== updtool sign and verify"
"$updtool" sign catalog.txt -s publisher.key --serial 1
"$updtool" verify catalog.txt -p publisher.pub

echo
echo "Package:       $out/trackpack.upd"
echo "Catalog entry: $out/catalog.txt (paste it into the catalog the update server publishes)"
echo "Signature:     $out/catalog.txt.minisig (sign the whole catalog again, with a higher --serial)"
echo "Public key:    $out/publisher.pub (ship it in the game's install folder)"
echo "Publish the package so that $url serves it."
