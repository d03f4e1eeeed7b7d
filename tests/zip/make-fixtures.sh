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
for a in *.zip *.jar; do
  [ -f "$a" ] || continue
  mkdir -p "reference/$a"
  TZ=UTC unzip -q -o "$a" -d "reference/$a" >/dev/null 2>&1 || true
done
