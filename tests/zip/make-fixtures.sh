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
