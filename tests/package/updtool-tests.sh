#!/bin/sh
# updtool end to end: pack, inspect, crc and entry on real files, and the refusals.
# usage: updtool-tests.sh TOOL SCRATCH-FOLDER [RUNNER...]
tool=$1
work=$2
shift 2
runner="$*"
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

. "$(dirname "$0")/../support/tool-checks.sh"
size_of() { wc -c <"$1" | tr -d ' '; }

# The checksum samples every fourth byte.
for row in "abc 0xE8B7BE43" "abcd 0x078A19D7" "abcde 0x00E7DDCE" "abcdefgh 0x93067230"; do
    set -- $row
    printf '%s' "$1" >"s-$1.txt"
    run crc "s-$1.txt"
    expect_rc 0 "crc $1"
    expect_line "$2" "crc $1"
done
: >empty.bin
run crc empty.bin
expect_line "0x00000000" "crc of an empty file"
run crc no-such-file
expect_rc 1 "crc of a missing file"

# Pack and inspect: every field as given.
awk 'BEGIN { for (i = 0; i < 3000; i++) printf "A" }' >payload.bin
run crc payload.bin
sum=$(cat out.txt)
run pack -o track.upd --file payload.bin --name "Track pack" --id 12 --desc "Adds a track" \
    --dest "<INSTALLDIR>/data" --requires 7,9,11 --type run --size "1.2 MB"
expect_rc 0 "pack"
run inspect track.upd
expect_rc 0 "inspect"
expect_line "name: Track pack" "inspect"
expect_line "id: 12" "inspect"
expect_line "description: Adds a track" "inspect"
expect_line "destination: <INSTALLDIR>/data" "inspect"
expect_line "requires: 7,9,11" "inspect"
expect_line "crc: $sum" "inspect"
expect_line "size: 1.2 MB" "inspect"
expect_line "install type: 2 (run)" "inspect"
expect_line "file name: payload.bin" "inspect"
expect_line "payload bytes: 3000" "inspect"
[ -f payload.bin ] && [ ! -f track.upd.new ] && [ ! -f track.upd.new.tmp ] || fail "pack leaves stray files"

# Defaults: destination placeholder, readable size, move.
run pack -o plain.upd --file payload.bin --name Plain --id 3
expect_rc 0 "pack with defaults"
run inspect plain.upd
expect_line "destination: <INSTALLDIR>" "defaults"
expect_line "size: 3.00 KB" "defaults"
expect_line "install type: 1 (move)" "defaults"
expect_line "requires: " "defaults"

# A package's texts reach the terminal escaped, as updater shows them: no escape byte, no line
# of their own.
esc=$(printf '\033')
run pack -o esc.upd --file payload.bin --name "Red${esc}[31m pack" --id 4 --desc "$(printf 'one\ntwo')"
expect_rc 0 "pack of a name with an escape byte"
grep -q "$esc" out.txt && fail "pack printed a raw escape byte"
run inspect esc.upd
expect_rc 0 "inspect of a name with an escape byte"
expect_line 'name: Red\x1b[31m pack' "inspect escapes the name"
expect_line 'description: one\ntwo' "inspect escapes the description"
grep -q "$esc" out.txt && fail "inspect printed a raw escape byte"

# A link planted at a name updtool writes under for a moment (pack, catalog, patch) is replaced,
# never written through. Wine maps no links: natively only.
if [ -z "$runner" ]; then
    mkdir -p links/pk links/old links/new
    echo "the owner's" >links/target
    echo one >links/old/a.txt
    echo two >links/new/a.txt
    ln -s "$work/links/target" links/pk/made.upd.new.tmp
    run pack -o links/pk/made.upd --file payload.bin --name Made --id 40
    expect_rc 0 "pack past a link at its temporary name"
    ln -s "$work/links/target" links/cat.txt.new
    run catalog links/pk --base-url http://h/u -o links/cat.txt
    expect_rc 0 "catalog past a link at its temporary name"
    ln -s "$work/links/target" links/patched.patch.frames
    ln -s "$work/links/target" links/patched.upd.new.tmp
    run patch --old links/old --new links/new -o links/patched.upd --id 41 --name Patched
    expect_rc 0 "patch past links at its temporary names"
    [ "$(cat links/target)" = "the owner's" ] || fail "a temporary name was written through its link"
    [ -f links/cat.txt ] && [ ! -L links/cat.txt.new ] || fail "catalog left its temporary name"
fi

# Size texts in the progress line's decimal units; the payload's folder is not stored.
mkdir -p src
dd if=/dev/zero of=src/big.dat bs=1000000 count=30 2>/dev/null
run pack -o big.upd --file src/big.dat --name Big --id 30
expect_rc 0 "pack of 30,000,000 bytes"
run inspect big.upd
expect_line "size: 30.00 MB" "decimal size text"
expect_line "stored file name: big.dat" "payload folder not stored"
run pack -o abs.upd --file "$work/src/big.dat" --name Big --id 31 --size "about 30 MB"
run inspect abs.upd
expect_line "stored file name: big.dat" "absolute payload path not stored"
expect_line "size: about 30 MB" "--size overrides"
rm -f src/big.dat big.upd abs.upd

# Packages that could never install are refused with one line and no package.
printf 'not a zip' >notzip.bin
(cd src && zip -q ../real.zip ../payload.bin)
while IFS='|' read -r what args message; do
    # shellcheck disable=SC2086
    eval "run pack -o refused.upd --name R --id 5 $args"
    expect_rc 2 "pack refuses $what"
    expect_err "$message" "pack refuses $what"
    [ ! -f refused.upd ] || fail "pack wrote a refused package ($what)"
    rm -f refused.upd
done <<'ROWS'
install type 7|--file payload.bin --type 7|install type 7 does nothing
install type 0|--file payload.bin --type 0|install type 0 does nothing
unzip of a non-zip|--file notzip.bin --type unzip|not a zip archive
its own id|--file payload.bin --requires 4,5|requires its own id 5
lower-case placeholder|--file payload.bin --dest '<installdir>/x'|placeholder other than <INSTALLDIR>
cut placeholder|--file payload.bin --dest '<INSTALLDIR/levels'|placeholder other than <INSTALLDIR>
lone <|--file payload.bin --dest 'levels/<'|placeholder other than <INSTALLDIR>
placeholder not in front|--file payload.bin --dest 'x/<INSTALLDIR>'|placeholder other than <INSTALLDIR>
ROWS
run pack -o zipped.upd --file real.zip --name Z --id 6 --type unzip --dest "<INSTALLDIR>/levels"
expect_rc 0 "pack of a real zip as unzip"

# Archives an unzip install could never unpack are refused by entry and method; archives that
# look odd but install (no entries, the longest comment, bzip2) are packed.
python3 - <<'PY'
import struct, zipfile
for name, method in [("lzma", zipfile.ZIP_LZMA), ("bzip2", zipfile.ZIP_BZIP2)]:
    with zipfile.ZipFile(name + ".zip", "w", method) as z:
        z.writestr("maps/one.map", "one map\n" * 100)
with zipfile.ZipFile("comment.zip", "w") as z:
    z.writestr("a.txt", "a")
    z.comment = b"c" * 65535
zipfile.ZipFile("empty.zip", "w").close()
# What only decoding finds: a CRC that is not the data's, stored data shorter than declared.
def patched(name, field, value):
    data = bytearray(open(name, "rb").read())
    for signature, at in ((b"PK\x03\x04", field), (b"PK\x01\x02", field + 2)):
        where = data.find(signature)
        data[where + at:where + at + 4] = struct.pack("<I", value)
    open(name, "wb").write(bytes(data))
with zipfile.ZipFile("bad-crc.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("maps/one.map", "one map\n" * 100)
patched("bad-crc.zip", 14, 0x12345678)
with zipfile.ZipFile("short.zip", "w") as z:
    z.writestr("short.bin", "only these bytes")
patched("short.zip", 22, 1000)
with zipfile.ZipFile("nameless.zip", "w") as z:
    z.writestr(zipfile.ZipInfo(""), "lost")
link = zipfile.ZipInfo("up.txt")
link.create_system = 3
link.external_attr = 0o120777 << 16
with zipfile.ZipFile("link-up.zip", "w") as z:
    z.writestr(link, "../outside.txt")
PY
(cd src && printf 'secret\n' >s.txt && zip -q -P pw ../encrypted.zip s.txt)
if command -v 7zz >/dev/null; then
    seq 1 20000 >src/n.txt
    (cd src && 7zz a -tzip -mm=Deflate64 ../deflate64.zip n.txt >/dev/null)
fi
while IFS='|' read -r archive message; do
    [ -f "$archive" ] || continue
    run pack -o refused.upd --name R --id 5 --file "$archive" --type unzip
    expect_rc 2 "pack refuses $archive"
    expect_err "the payload $archive cannot be unzipped by the updater: $message" "pack refuses $archive"
    [ ! -f refused.upd ] || fail "pack wrote a package of $archive"
done <<'ROWS'
lzma.zip|maps/one.map is compressed with method 14 (LZMA)
encrypted.zip|s.txt is encrypted
deflate64.zip|n.txt is compressed with method 9 (Deflate64)
bad-crc.zip|maps/one.map: error -105 with zipfile in unzCloseCurrentFile
short.zip|short.bin ends before its declared size
nameless.zip|entry 1 of the central directory has no name
link-up.zip|up.txt is a symbolic link to ../outside.txt, outside the destination
ROWS
for archive in bzip2.zip comment.zip empty.zip; do
    run pack -o ok.upd --name Ok --id 7 --file "$archive" --type unzip
    expect_rc 0 "pack of $archive as unzip"
    run inspect ok.upd
    expect_rc 0 "inspect of $archive as unzip"
done
# A package made otherwise (here: packed as a move, its install type then set to unzip, which
# the payload's checksum does not cover) is found out by inspect and by lint --packages.
run pack -o smuggled.upd --name S --id 8 --file lzma.zip --type move
run pack -o as-run.upd --name S --id 8 --file lzma.zip --type run
at=$(cmp smuggled.upd as-run.upd | sed 's/.* byte \([0-9]*\),.*/\1/')
printf '\003' | dd of=smuggled.upd bs=1 seek=$((at - 1)) conv=notrunc 2>/dev/null
run inspect smuggled.upd
expect_rc 1 "inspect of an unzip package of LZMA entries"
expect_line "install type: 3 (unzip)" "inspect of an unzip package of LZMA entries"
expect_err "the payload cannot be unzipped by the updater: maps/one.map is compressed with method 14 (LZMA)" \
    "inspect of an unzip package of LZMA entries"
mkdir -p lintpk && mv smuggled.upd lintpk/ && rm -f as-run.upd
printf '{\nID: 8\nname: "S"\nurl: "http://h/smuggled.upd"\n}\n' >lint.txt
run lint lint.txt --packages lintpk
expect_rc 1 "lint --packages of an unzip package of LZMA entries"
grep -Fq "method 14 (LZMA)" out.txt || fail "lint --packages does not name the LZMA entry"
# The same for an archive whose damage only decoding finds.
run pack -o lintpk/smuggled.upd --name S --id 8 --file bad-crc.zip --type move
run pack -o as-run.upd --name S --id 8 --file bad-crc.zip --type run
at=$(cmp lintpk/smuggled.upd as-run.upd | sed 's/.* byte \([0-9]*\),.*/\1/')
printf '\003' | dd of=lintpk/smuggled.upd bs=1 seek=$((at - 1)) conv=notrunc 2>/dev/null
rm -f as-run.upd
run inspect lintpk/smuggled.upd
expect_rc 1 "inspect of an unzip package with a bad CRC"
expect_err "the payload cannot be unzipped by the updater: maps/one.map: error -105 with zipfile in unzCloseCurrentFile" \
    "inspect of an unzip package with a bad CRC"
run lint lint.txt --packages lintpk
expect_rc 1 "lint --packages of an unzip package with a bad CRC"
grep -Fq "maps/one.map: error -105" out.txt || fail "lint --packages does not name the entry with a bad CRC"

# --help and --version answer for the tool and every command.
for cmd in "" pack inspect crc entry catalog lint keygen sign verify; do
    # shellcheck disable=SC2086
    run $cmd --help
    expect_rc 0 "'$cmd --help'"
    grep -q "updtool $cmd" out.txt || fail "'$cmd --help' shows no usage of $cmd"
    # shellcheck disable=SC2086
    run $cmd --version
    expect_rc 0 "'$cmd --version'"
    grep -Eq '^updtool [0-9]+\.[0-9]+' out.txt || fail "'$cmd --version' shows no version"
done

# A catalog entry, ready to paste.
run entry track.upd --url "http://127.0.0.1/updates/track.upd"
expect_rc 0 "entry"
digest=$(sha256sum track.upd | cut -d ' ' -f 1)
printf '%s\n' '{' 'ID: 12' 'name: "Track pack"' 'desc: "Adds a track"' \
    'url: "http://127.0.0.1/updates/track.upd"' 'size: "1.2 MB"' "sha256: $digest" "bytes: $(size_of track.upd)" \
    'deps: 7,9,11' '}' >expected.txt
cmp -s expected.txt out.txt || fail "entry text"

# Entries a catalog cannot carry are refused, not printed broken.
run pack -o quote.upd --file payload.bin --name 'The "big" one' --id 4
expect_rc 0 "pack with a quote in the name"
run entry quote.upd --url http://h/quote.upd
expect_rc 1 "entry with a quote"
expect_err "double quote" "entry with a quote"
[ -s out.txt ] && fail "entry with a quote printed something"
run entry track.upd --url "http://h/updates/"
expect_rc 1 "entry with a url without file name"
run pack -o minus.upd --file payload.bin --name Minus --id -1
run entry minus.upd --url http://h/minus.upd
expect_rc 1 "entry with a negative id"

# Damaged packages: a sampled payload byte changed, a cut, no package at all.
size=$(size_of track.upd)
cp track.upd flipped.upd
printf 'B' | dd of=flipped.upd bs=1 seek=$((size - 3000)) conv=notrunc 2>/dev/null
run inspect flipped.upd
expect_rc 1 "inspect of a changed payload"
expect_err "does not match" "inspect of a changed payload"
head -c $((size - 100)) track.upd >cut.upd
run inspect cut.upd
expect_rc 1 "inspect of a cut package"
expect_err "cut short" "inspect of a cut package"
run entry cut.upd --url http://h/cut.upd
expect_rc 1 "entry of a cut package"
run inspect payload.bin
expect_rc 1 "inspect of no package"
expect_err "not an update package" "inspect of no package"
run inspect missing.upd
expect_rc 1 "inspect of a missing file"

# A failed pack leaves an existing package alone.
cp track.upd keep.upd
run pack -o keep.upd --file no-such-payload --name X --id 1
expect_rc 1 "pack of a missing payload"
cmp -s track.upd keep.upd || fail "failed pack changed the existing package"

# Usage errors.
for args in "" "frobnicate" "pack --file payload.bin --name X --id 1" "pack -o x.upd --file payload.bin --id 1" \
            "pack -o x.upd --file payload.bin --name X --id twelve" "pack -o x.upd --file payload.bin --name X --id 1 --type fast" \
            "pack -o x.upd --file payload.bin --name X --id 1 --requires 1,,2" "pack -o x.upd --file payload.bin --name X --id 1 --bogus 1" \
            "inspect" "inspect a.upd b.upd" "crc" "entry track.upd" "pack -o"; do
    # shellcheck disable=SC2086
    run $args
    expect_rc 2 "usage error for '$args'"
    expect_err "usage:" "usage error for '$args'"
done
[ ! -f x.upd ] || fail "a usage error wrote a package"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
cd / && rm -rf "$work"
echo "updtool: all checks passed"
