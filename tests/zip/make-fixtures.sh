#!/bin/sh
# Builds the zip suites' archives with Info-ZIP zip: make-fixtures.sh OUTDIR
set -e
out=$1
rm -rf "$out"
mkdir -p "$out/src"
cd "$out/src"

# tree.zip: a folder entry, a file below it, a file whose folders have no entries, a file of
# several copy blocks; known local times (DOS times have two-second steps).
mkdir -p sub deep/x/y
printf 'alpha\n' > sub/a.txt
printf 'beta\n' > deep/x/y/b.txt
seq 1 20000 > top.txt
touch -t 202001021304.06 sub/a.txt
touch -t 201912312358.58 deep/x/y/b.txt
touch -t 202107150930.00 top.txt
touch -t 202001020000.00 sub
zip -q -X ../tree.zip sub/
zip -q -X -D ../tree.zip sub/a.txt deep/x/y/b.txt top.txt

# stored.zip: stored entries; the middle one's data carries a marker that tests damage.
printf 'first\n' > first.txt
printf 'CORRUPT-ME-PLEASE\n' > second.txt
printf 'third\n' > third.txt
zip -q -X -0 ../stored.zip first.txt second.txt third.txt

cd "$out"
rm -rf src

# tools/: the same tree packed by the tools publishers use, and Info-ZIP unzip's extraction of
# each into reference/NAME/ in UTC (what an install must match byte for byte). Rows whose tool is
# missing are left out; the table test skips them.
mkdir -p tools/src/data/deep tools/src/empty-dir reference
cd tools/src
printf '#!/bin/sh\necho hi\n' > run.sh
chmod 755 run.sh
printf 'readme\n' > readme.txt
chmod 640 readme.txt
seq 1 60000 > data/numbers.txt
: > data/empty.txt
head -c 100000 /dev/zero | tr '\0' 'q' > data/deep/q.txt
touch -d '2001-02-03 04:05:06 UTC' run.sh readme.txt data/numbers.txt data/empty.txt data/deep/q.txt
tree="run.sh readme.txt data empty-dir"
zip -q -r ../infozip.zip $tree
zip -q -r -fz ../infozip-fz.zip $tree
ln -s run.sh link.sh
zip -q -r -y ../infozip-y.zip $tree link.sh
rm link.sh
zip -q -r -P secret ../infozip-encrypted.zip $tree
bsdtar --format zip -cf ../bsdtar.zip $tree
if command -v 7zz >/dev/null; then
  7zz a -tzip -mm=BZip2 ../7zz-bzip2.zip $tree >/dev/null
  7zz a -tzip -mm=Deflate64 ../7zz-deflate64.zip $tree >/dev/null
fi
if command -v jar >/dev/null; then jar cf ../jar.jar $tree; fi
python3 - <<'PY'
import os, zipfile
files = []
for top in ["run.sh", "readme.txt", "data", "empty-dir"]:
    if os.path.isdir(top):
        for root, dirs, names in os.walk(top):
            files.append(root + "/")
            files += [os.path.join(root, n) for n in sorted(names)]
    else:
        files.append(top)
for name, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                     ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile("../python-" + name + ".zip", "w", method) as z:
        for f in files:
            z.write(f)
# Zip64 records although nothing needs them.
with zipfile.ZipFile("../python-zip64.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for f in files:
        if not f.endswith("/"):
            with open(f, "rb") as src, z.open(f, "w", force_zip64=True) as dst:
                dst.write(src.read())
with zipfile.ZipFile("../python-comment.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write("readme.txt")
    z.comment = b"c" * 65535
with zipfile.ZipFile("../python-empty.zip", "w") as z:
    pass
PY
cd ..
rm -rf src

# cases/: archives whose shapes real tools make (or, where none writes the shape, Python's
# zipfile with exact extra fields), each with a case of its own in the tests.
cd "$out"
mkdir -p cases/src/lib
cd cases/src
printf 'library\n' > lib/libfoo.so.0.0.0
ln -s libfoo.so.0.0.0 lib/libfoo.so.0
ln -s libfoo.so.0 lib/libfoo.so
zip -q --symlinks ../links.zip lib/libfoo.so.0.0.0 lib/libfoo.so.0 lib/libfoo.so
ln -s ../outside.txt up.txt
zip -q --symlinks ../link-up.zip lib/libfoo.so.0.0.0 up.txt
ln -s /etc/hostname abs.txt
zip -q --symlinks ../link-absolute.zip lib/libfoo.so.0.0.0 abs.txt
ln -s lib lib-link
zip -q --symlinks ../link-folder.zip lib/libfoo.so.0.0.0 lib-link
for year in 2039 2105 2106; do
  printf '%s\n' "$year" > "y$year.txt"
  touch -d "$year-01-02 03:04:05 UTC" "y$year.txt"
done
zip -q ../future.zip y2039.txt y2105.txt y2106.txt
printf 'one\n' > one.txt
printf 'two\n' > two.txt
printf 'three\n' > three.txt
zip -q ../three.zip one.txt two.txt three.txt
cd ..
rm -rf src
python3 - <<'PY'
import struct, zipfile, zlib

def unicode_path(stored, name):
    crc = zlib.crc32(stored) & 0xFFFFFFFF
    data = b"\x01" + struct.pack("<I", crc) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(data)) + data

def entry(z, stored, data, extra=b""):
    info = zipfile.ZipInfo(stored.decode("latin-1"))
    info.extra = extra
    z.writestr(info, data)

# Names stored in a code page (here Windows-1252's euro sign, and Info-ZIP's %U escapes) with the
# Unicode Path field giving the real one; a field whose CRC is another name's is not for this one.
# zipfile would store the euro's byte as UTF-8: the name goes in as "X" and the byte replaces it.
with zipfile.ZipFile("unicode-path.zip", "w") as z:
    entry(z, b"X_for_Dollar.txt", b"euro\n", unicode_path(b"\x80_for_Dollar.txt", "\u20ac_for_Dollar.txt"))
    entry(z, b"%U00D6lf%U00E4sser.txt", b"oil\n", unicode_path(b"%U00D6lf%U00E4sser.txt", "\u00d6lf\u00e4sser.txt"))
    entry(z, b"stale.txt", b"stale\n", unicode_path(b"renamed.txt", "renamed.txt"))
data = open("unicode-path.zip", "rb").read().replace(b"X_for_Dollar.txt", b"\x80_for_Dollar.txt")
open("unicode-path.zip", "wb").write(data)
# Entries without a name: a Zip64 one of 4 MiB before a good one, and one of only separators.
with zipfile.ZipFile("empty-name.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("good.txt", b"good\n")
    nameless = zipfile.ZipInfo("")
    nameless.compress_type = zipfile.ZIP_DEFLATED
    with z.open(nameless, "w", force_zip64=True) as dst:
        dst.write(b"z" * (4 << 20))
with zipfile.ZipFile("separators-name.zip", "w") as z:
    z.writestr("good.txt", b"good\n")
    z.writestr(zipfile.ZipInfo("//"), b"lost\n")
# Links of hand: a file below a link (it would be written through it), and a chain whose last
# step climbs out through a link to the folder above its own.
def link(z, name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    z.writestr(info, target)
with zipfile.ZipFile("link-below.zip", "w") as z:
    link(z, "lib-link", "lib")
    z.writestr("lib/libfoo.so", b"library\n")
    z.writestr("lib-link/planted.txt", b"planted\n")
with zipfile.ZipFile("link-chain-out.zip", "w") as z:
    z.writestr("s/file.txt", b"file\n")
    link(z, "s/up", "..")
    link(z, "s/out", "up/../outside.txt")
# The end record counting two entries of the three its central directory holds.
data = bytearray(open("three.zip", "rb").read())
end = data.rfind(b"PK\x05\x06")
data[end + 8:end + 12] = struct.pack("<HH", 2, 2)
open("count-short.zip", "wb").write(bytes(data))
PY
cd "$out/tools"
for a in *.zip *.jar; do
  [ -f "$a" ] || continue
  mkdir -p "reference/$a"
  TZ=UTC unzip -q -o "$a" -d "reference/$a" >/dev/null 2>&1 || true
done
