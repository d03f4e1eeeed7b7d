#!/bin/sh
# Makes the end-to-end fixtures below the test server's root: payload files, zip archives made
# by Info-ZIP zip (one with folders and dates, one whose names try to leave the destination),
# and the update packages, made by updtool (under Wine for the Windows builds).
# usage: make-fixtures.sh OUT PATH_PREFIX RUNNER UPDTOOL PAYLOAD_OK PAYLOAD_FAIL PAYLOAD_SELF
set -eu
out=$1 prefix=$2 runner=$3 updtool=$4 payload_ok=$5 payload_fail=$6 payload_self=$7

rm -rf "$out"
mkdir -p "$out/files"
files=$out/files

# move payload
printf 'Read me first.\nThe second line.\n' > "$files/readme.txt"

# zip payload with folders and file dates (even seconds: zip keeps two-second steps)
mkdir -p "$files/maps/track1" "$files/maps/track2/hills"
printf 'road\n' > "$files/maps/top.txt"
printf 'asphalt\n' > "$files/maps/track1/road.trk"
head -c 70000 /dev/urandom > "$files/maps/track2/hills/grass.bin"
touch -t 201906150830.14 "$files/maps/top.txt"
touch -t 202001021304.06 "$files/maps/track1/road.trk"
touch -t 201112312359.58 "$files/maps/track2/hills/grass.bin"
(cd "$files/maps" && zip -q -r "$files/maps.zip" .)

# an archive whose names climb out of the destination, or start at the root
mkdir -p "$files/evil/work/inner/sub"
printf 'fine\n' > "$files/evil/work/inner/ok.txt"
printf 'out\n' > "$files/evil/work/escape1.txt"
printf 'out\n' > "$files/evil/escape2.txt"
printf 'out\n' > "$files/evil/work/inner/Xescape5.txt"
printf 'out\n' > "$files/evil/work/inner/..\\escape3.txt"
(cd "$files/evil/work/inner" &&
 zip -q "$files/evil.zip" ok.txt ../escape1.txt sub/../../../escape2.txt '..\escape3.txt' Xescape5.txt)
# zip drops a leading slash, so the absolute name is written in place of its placeholder
LC_ALL=C sed -i 's|Xescape5.txt|/escape5.txt|g' "$files/evil.zip"
rm -rf "$files/evil"

updtool() {
  if [ -n "$runner" ]; then "$runner" "$updtool" "$@"; else "$updtool" "$@"; fi
}

# package OUT.upd ID NAME TYPE DESTINATION PAYLOAD [REQUIRED,...]
package() {
  requires=""
  [ $# -lt 7 ] || requires="--requires=$7"
  updtool pack -o "$prefix$out/$1" --file "$prefix$6" --name "$3" --id "$2" --desc "$3 for the end-to-end tests" \
    --dest "$5" --type "$4" $requires >/dev/null
}

cp "$payload_ok" "$files/"
cp "$payload_fail" "$files/"
cp "$payload_self" "$files/"
package move.upd 1 "Move pack" move '<INSTALLDIR>\data' "$files/readme.txt"
package zip.upd 2 "Zip pack" unzip '<INSTALLDIR>/maps' "$files/maps.zip" 1
package runok.upd 3 "Run ok" run '<INSTALLDIR>' "$files/$(basename "$payload_ok")" 2
package runfail.upd 4 "Run fail" run '<INSTALLDIR>' "$files/$(basename "$payload_fail")"
package evil.upd 5 "Evil zip" unzip '<INSTALLDIR>/evil' "$files/evil.zip"
package self.upd 6 "Self pack" self '<INSTALLDIR>' "$files/$(basename "$payload_self")"

# a patch of one file (updtool patch) and the full package of the same id
mkdir -p "$files/patch-old" "$files/patch-new"
head -c 300000 /dev/urandom > "$files/patch-old/big.dat"
{ head -c 100000 "$files/patch-old/big.dat"; head -c 40000 /dev/urandom; tail -c +100001 "$files/patch-old/big.dat"; } \
  > "$files/patch-new/big.dat"
updtool patch --old "$prefix$files/patch-old" --new "$prefix$files/patch-new" -o "$prefix$out/harbour-patch.upd" \
  --id 8 --name Harbour --dest '<INSTALLDIR>/data' >/dev/null
package harbour.upd 8 Harbour move '<INSTALLDIR>/data' "$files/patch-new/big.dat"
echo "fixtures in $out"
