#!/bin/sh
# Makes the seed inputs of the fuzz harnesses: packages by our updtool, archives by Info-ZIP zip,
# and small catalogs, stores and texts. usage: make-seeds.sh OUT UPDTOOL
set -eu
out=$1 updtool=$2
rm -rf "$out"
for h in PackageStream Package Catalog Store Tokens Zip Patch; do mkdir -p "$out/$h"; done
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'Read me first.\n' > "$work/readme.txt"
head -c 3000 /dev/urandom > "$work/noise.bin"
"$updtool" pack -o "$out/Package/move.upd" --file "$work/readme.txt" --name "Move pack" --id 3 \
  --desc "a readme" --dest '<INSTALLDIR>/data' --type move >/dev/null
"$updtool" pack -o "$out/Package/needs.upd" --file "$work/noise.bin" --name "Needs" --id 4 \
  --desc "with requirements" --dest '<INSTALLDIR>' --type run --requires=1,2 >/dev/null
cp "$out/Package/"*.upd "$out/PackageStream/"

mkdir -p "$work/tree/maps/hills"
printf 'road\n' > "$work/tree/maps/top.txt"
head -c 2000 /dev/zero > "$work/tree/maps/hills/grass.bin"
(cd "$work/tree" && zip -q -r "$out/Zip/tree.zip" . && zip -q -0 -r "$out/Zip/stored.zip" maps/top.txt)
# bzip2 entries (decoded by our own reader) and Zip64 records
(cd "$work/tree" && python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_BZIP2) as z:
    z.write("maps/top.txt"); z.write("maps/hills/grass.bin")
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("maps/top.txt", "w", force_zip64=True) as f: f.write(b"road\n")
' "$out/Zip/bzip2.zip" "$out/Zip/zip64.zip")

# A patch of the harness's destination (its two files) that changes one and adds one, as the
# bare archive: the package's payload cut out at its magic.
mkdir -p "$work/old/maps" "$work/new/maps"
printf 'road\n' > "$work/old/maps/top.txt"
printf 'Read me first.\n' > "$work/old/readme.txt"
printf 'road and rail\n' > "$work/new/maps/top.txt"
cp "$work/old/readme.txt" "$work/new/readme.txt"
printf 'horn' > "$work/new/horn.wav"
"$updtool" patch --old "$work/old" --new "$work/new" -o "$work/p.upd" --id 5 --name Patch >/dev/null
at=$(grep -obUa MOXPATCH "$work/p.upd" | head -n 1 | cut -d: -f1)
length=$("$updtool" inspect "$work/p.upd" | sed -n 's/^payload bytes: //p')
tail -c +$((at + 1)) "$work/p.upd" | head -c "$length" > "$out/Patch/tree.patch"
# The same by difference: its frames' controls, added and copied bytes for the fuzzer to spoil.
"$updtool" patch --old "$work/old" --new "$work/new" -o "$work/d.upd" --id 5 --name Patch --by difference >/dev/null
at=$(grep -obUa MOXPATCH "$work/d.upd" | head -n 1 | cut -d: -f1)
length=$("$updtool" inspect "$work/d.upd" | sed -n 's/^payload bytes: //p')
tail -c +$((at + 1)) "$work/d.upd" | head -c "$length" > "$out/Patch/difference.patch"

cat > "$out/Catalog/catalog.txt" <<'CAT'
; a catalog with every key
{
ID: 1
name: "Move pack"
desc: "Moves a readme"
url: http://127.0.0.1/e2e/move.upd?v=2
size: 1 KB
}
{
ID: 2
name: "Zip pack"
url: "http://127.0.0.1/e2e/zip.upd"
deps: 1, x, 3
sha256: 0000000000000000000000000000000000000000000000000000000000000000
bytes: 613
}
CAT
# The same with its signature in its last lines, left open in its last entry.
head -n 12 "$out/Catalog/catalog.txt" > "$out/Catalog/embedded.txt"
"$updtool" keygen -p "$work/seed.pub" -s "$work/seed.key" -W >/dev/null
"$updtool" sign "$out/Catalog/embedded.txt" -s "$work/seed.key" --serial 1 --embed >/dev/null
printf '(1 "Move pack") (2 "Zip pack")(x "no number") (3 "unterminated' > "$out/Store/store.txt"
printf '\001;,\000name: "quoted; text" ; deps: 1,2 ,3\n' > "$out/Tokens/quoted.txt"
printf '\000 \000ID: 17\r\nname: "x"\n\n}' > "$out/Tokens/lines.txt"
