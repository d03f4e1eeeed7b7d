#!/bin/sh
# updtool patch and the patch keys of catalog, entry, lint and inspect, on real trees.
# usage: patch-tests.sh TOOL SCRATCH-FOLDER [RUNNER...]
tool=$1
work=$2
shift 2
runner="$*"
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

. "$(dirname "$0")/../support/tool-checks.sh"

# Two trees: one file changed, one unchanged, one new in a new folder.
mkdir -p old/maps new/maps new/sounds
awk 'BEGIN { srand(3); for (i = 0; i < 60000; i++) printf "%c", 65 + int(rand() * 26) }' >old/maps/one.map
awk '{ print } END { print "the harbour gets lights" }' old/maps/one.map >new/maps/one.map
echo "same" >old/readme.txt
cp old/readme.txt new/readme.txt
echo "horn" >new/sounds/horn.wav

run patch --old old --new new -o pub/harbour-patch.upd --id 12 --name "Harbour" --dest "<INSTALLDIR>/data"
expect_rc 1 "patch into a missing folder"
mkdir -p pub
run patch --old old --new new -o pub/harbour-patch.upd --id 12 --name "Harbour" --dest "<INSTALLDIR>/data"
expect_rc 0 "patch of two folders"
run inspect pub/harbour-patch.upd
expect_rc 0 "inspect of a patch"
expect_line "install type: 5 (patch)" "inspect"
expect_line "patch files: 2" "inspect: the unchanged file is not carried"
grep -q '^  patch maps/one.map: ' out.txt || fail "inspect lists the patched file"
grep -q '^  new sounds/horn.wav: 5 bytes' out.txt || fail "inspect lists the new file"

# One file each: the patch names the new file's name.
run patch --old old/maps/one.map --new new/maps/one.map -o one.upd --id 3 --name One
expect_rc 0 "patch of two files"
run inspect one.upd
expect_line "patch files: 1" "inspect of a one-file patch"
run patch --old old --new new/maps/one.map -o bad.upd --id 3 --name One
expect_rc 1 "a folder and a file"
run patch --old old --new new -o bad.upd --id 3
expect_rc 2 "patch without --name"
run patch --old old --new new -o bad.upd --id 3 --name X --requires 3
expect_rc 2 "patch that requires itself"

# The full package of the same id: catalog pairs them and writes the patch keys.
(cd new && zip -qr ../full.zip .)
run pack -o pub/harbour.upd --file full.zip --name "Harbour" --id 12 --dest "<INSTALLDIR>/data" --type unzip
expect_rc 0 "pack the full package"
run catalog pub --base-url http://example.invalid/u -o pub/catalog.txt
expect_rc 0 "catalog with a patch"
tr -d '\r' <pub/catalog.txt >catalog.txt
grep -Fxq 'url: "http://example.invalid/u/harbour.upd"' catalog.txt || fail "catalog: the full package is the url"
grep -Fxq 'patch: "http://example.invalid/u/harbour-patch.upd"' catalog.txt || fail "catalog: patch: url"
bytes=$(wc -c <pub/harbour-patch.upd | tr -d ' ')
grep -Fxq "patchbytes: $bytes" catalog.txt || fail "catalog: patchbytes:"
grep -q '^patchsha256: [0-9a-f]\{64\}$' catalog.txt || fail "catalog: patchsha256:"
[ "$(grep -c '^{' catalog.txt)" = 1 ] || fail "catalog: the patch is no entry of its own"
run lint pub/catalog.txt --packages pub
expect_rc 0 "lint of the catalog with a patch"

# --content-names publishes the patch too, under its SHA-256 like the full package, and the
# published folder lints clean against its own catalog.
run catalog pub --base-url http://example.invalid/u --content-names named -o named/catalog.txt
expect_rc 0 "catalog --content-names with a patch"
patchsum=$(sha256sum pub/harbour-patch.upd | cut -d' ' -f1)
fullsum=$(sha256sum pub/harbour.upd | cut -d' ' -f1)
tr -d '\r' <named/catalog.txt >named.txt
grep -Fxq "patch: \"http://example.invalid/u/$patchsum.upd\"" named.txt || fail "content-names: patch: url"
grep -Fxq "url: \"http://example.invalid/u/$fullsum.upd\"" named.txt || fail "content-names: url"
cmp -s pub/harbour-patch.upd "named/$patchsum.upd" || fail "content-names: the patch is not copied"
run lint named/catalog.txt --packages named
expect_rc 0 "lint of the content-named catalog with a patch"

# entry writes the same keys; a patch of another id is refused.
run entry pub/harbour.upd --url http://example.invalid/u/harbour.upd --patch pub/harbour-patch.upd \
    --patch-url http://example.invalid/u/harbour-patch.upd
expect_rc 0 "entry with a patch"
expect_line 'patch: "http://example.invalid/u/harbour-patch.upd"' "entry"
expect_line "patchbytes: $bytes" "entry"
run entry pub/harbour.upd --url http://example.invalid/u/harbour.upd --patch one.upd --patch-url http://x/one.upd
expect_rc 1 "entry with a patch of another id"
run entry pub/harbour.upd --url http://example.invalid/u/harbour.upd --patch one.upd
expect_rc 2 "entry with --patch alone"

# lint: wrong values and a patch package that does not match.
sed "s/^patchbytes: .*/patchbytes: 12x/" catalog.txt >broken.txt
run lint broken.txt
expect_rc 1 "lint of a broken patchbytes:"
grep -q 'no byte count' out.txt || fail "lint names the broken patchbytes:"
sed "s/^patchbytes: .*/patchbytes: 5/" catalog.txt >wrong.txt
run lint wrong.txt --packages pub
expect_rc 1 "lint of a patchbytes: that its package does not have"
grep -q "patchbytes: 5 but" out.txt || fail "lint names the patchbytes: mismatch"
grep -v '^patchsha256:' catalog.txt >half.txt
run lint half.txt --packages pub
expect_rc 1 "lint of patch keys without patchsha256:"

# A patch without its full package is an error of catalog.
mkdir -p lone && cp pub/harbour-patch.upd lone/
run catalog lone --base-url http://example.invalid/u
expect_rc 1 "catalog of a lone patch"
expect_err "no full package" "catalog of a lone patch"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
cd / && rm -rf "$work"
echo "updtool patch: all checks passed"
