#!/bin/sh
# updtool catalog and lint: a folder of packages becomes a catalog, and a publisher's mistakes
# in a catalog are each found on their line.
# usage: catalog-lint-tests.sh TOOL SCRATCH-FOLDER [RUNNER...]
tool=$1
work=$2
shift 2
runner="$*"
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

. "$(dirname "$0")/../support/tool-checks.sh"

# A folder of packages: one below a folder with a space in its name, requirements across them.
printf 'level data' >level.dat
printf 'skin data' >skin.dat
mkdir -p pk/"extra packs" bad
run pack -o pk/base.upd --file level.dat --name "Base" --id 5
run pack -o "pk/extra packs/skin pack.upd" --file skin.dat --name "Skin pack" --id 2 --requires 5 --desc "New skins"
run pack -o pk/level.upd --file level.dat --name "Level 2" --id 1 --requires 2,5
run catalog pk --base-url http://127.0.0.1:8080/updates -o cat.txt
expect_rc 0 "catalog"
ids=$(grep '^ID: ' cat.txt | tr -d '\r' | sed 's/ID: //' | tr '\n' ' ')
[ "$ids" = "5 2 1 " ] || fail "catalog order: $ids, expected required ones first (5 2 1)"
grep -qx 'url: "http://127.0.0.1:8080/updates/extra%20packs/skin%20pack.upd"' cat.txt || fail "catalog url of a nested package"
grep -qx 'size: "10 bytes"' cat.txt || fail "catalog size text"
run lint cat.txt --packages pk
expect_rc 0 "lint --packages of a made catalog"
[ -s out.txt ] && fail "lint of a made catalog found something"

# Catalog refusals: one line each, exit 1, nothing written.
cp pk/base.upd bad/
run pack -o bad/again.upd --file skin.dat --name "Again" --id 5
run pack -o bad/orphan.upd --file skin.dat --name "Orphan" --id 7 --requires 99
run pack -o bad/a.upd --file skin.dat --name "A" --id 8 --requires 9
run pack -o bad/b.upd --file skin.dat --name "B" --id 9 --requires 8
run catalog bad --base-url http://h/u -o bad.txt
expect_rc 1 "catalog of clashing packages"
grep -q 'id 5 is used by both' err.txt || fail "catalog: clashing ids"
grep -q 'requires 99, which no package provides' err.txt || fail "catalog: missing requirement"
[ "$(grep -c 'cycle' err.txt)" = 2 ] || fail "catalog: a cycle of two"
[ ! -f bad.txt ] || fail "catalog wrote a catalog with problems"

# Lint: every mistake on its line. Rows: line|what the finding says.
cat >mistakes.txt <<'CAT'
; mistakes a publisher makes
{
ID:10
name: "Skin pack
url: "http://h/skin.upd"
}
{
ID: 2
name: Level 2
ulr: "http://h/l2.upd"
deps: 9, x
}
{
ID: 3
name: "Three" }
url: "http://h/"
sha256: 1234
}
{
ID: 4
url: "http://h/four.upd"
deps: 6
sha256: 0000000000000000000000000000000000000000000000000000000000000000
}
{
ID: 6
url: "http://h/six.upd"
deps: 4
sha256: 0000000000000000000000000000000000000000000000000000000000000000
}
{
ID: 7
url: "http://h/seven.upd"
{
ID: 8
}
{
ID: -3
url: "http://h/m.upd"
}
CAT
run lint mistakes.txt
expect_rc 1 "lint of mistakes"
while IFS='|' read -r line text; do
    grep -F "mistakes.txt:$line: " out.txt | grep -Fq -- "$text" || fail "lint line $line: no '$text'"
done <<'ROWS'
2|dropped: it has no ID:
3|"ID:10" runs the keyword into its value
4|no closing double quote
7|has no sha256:
7|no file name in its url
9|reads "Level" and ignores "2"
10|unknown key "ulr:" (url: meant?)
11|"x" is not a number
11|requires 9, which no entry provides
13|no file name in its url
15|a } after the name: value does not end the entry
17|is no SHA-256
22|update 4 lies on a cycle
28|update 6 lies on a cycle
34|a { inside an entry
35|a second ID:
37|its id -3 is negative
ROWS

# A description of 1500 characters: the reader reads its last 477 as a line of their own.
long=$(awk 'BEGIN { for (i = 0; i < 1491; i++) printf "x" }')
printf '{\nID: 1\ndesc: "%s"\n}\n' "$long" >long.txt
run lint long.txt
grep -q 'long.txt:3: the line is longer than 1023 characters: the reader reads its characters from 1024 on' out.txt ||
    fail "lint of a long line"

# A catalog with brackets for braces has no entry at all; a clean one gives no finding.
printf '[\nID: 1\nurl: "http://h/a.upd"\n]\n' >brackets.txt
run lint brackets.txt
expect_rc 1 "lint of brackets"
grep -q 'no entry at all' out.txt || fail "lint of brackets: no entry at all"
grep -q 'brackets.txt:1: "\[" does not start an entry' out.txt || fail "lint of brackets: the [ line"
printf '; clean\r\n{\r\nid: 1\r\nName: "One"  ; a comment\r\nurl: "http://h/one.upd"\r\nsha256: %s\r\nbytes: 12\r\n}\r\n' \
    0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef >clean.txt
run lint clean.txt
expect_rc 0 "lint of a clean catalog"
[ -s out.txt ] && fail "lint of a clean catalog found something"

# A byte-order mark before the first entry: said on line 1, the entry read whole, no line cut.
printf '\357\273\277{\nid: 1\nurl: "http://h/one.upd"\nsha256: %s\n}\n' \
    0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef >bom.txt
run lint bom.txt
expect_rc 1 "lint of a catalog with a byte-order mark"
grep -q 'bom.txt:1: the catalog starts with a UTF-8 byte-order mark' out.txt || fail "lint: the byte-order mark"
[ "$(wc -l <out.txt)" = 1 ] || fail "lint of a byte-order mark found more: $(cat out.txt)"

# Catalogs as editors save them: UTF-16 with its mark (iconv) and CR line ends (old Mac
# editors) are read, each said once as older updaters find no entry in them; UTF-16 without a
# mark has no entry, and lint names what it found. Rows: file|the findings, one per line.
printf '{\nid: 1\nname: "\303\226lf\303\244sser \342\202\254"\nurl: "http://h/one.upd"\nsha256: %s\n}\n' \
    0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef >plain.txt
iconv -f UTF-8 -t UTF-16 plain.txt >utf16.txt
{ printf '\376\377'; iconv -f UTF-8 -t UTF-16BE plain.txt; } >utf16be.txt
iconv -f UTF-8 -t UTF-16LE plain.txt >utf16-nomark.txt
tr '\n' '\r' <plain.txt >cr.txt
printf '[\r]\r' >cr-brackets.txt
{ printf '\377\376'; iconv -f UTF-8 -t UTF-16LE plain.txt | sed 's/\xd6\x00/\x00\xd8/'; } >lone.txt
while IFS='|' read -r file findings; do
    run lint "$file"
    expect_rc 1 "lint of $file"
    printf '%s\n' "$findings" | tr '#' '\n' >expected.txt
    grep -v '"\[" does not start an entry' out.txt | diff expected.txt - >/dev/null ||
        fail "lint of $file: expected $(cat expected.txt)"
done <<'ROWS'
utf16.txt|utf16.txt:1: the catalog is UTF-16 LE (it starts with its byte-order mark): this updater reads it, older ones find no entry in it
utf16be.txt|utf16be.txt:1: the catalog is UTF-16 BE (it starts with its byte-order mark): this updater reads it, older ones find no entry in it
cr.txt|cr.txt:1: the line ends in a CR alone: this updater reads it as a line end, older ones run the lines together
lone.txt|lone.txt:1: the catalog is UTF-16 LE (it starts with its byte-order mark): this updater reads it, older ones find no entry in it#lone.txt:3: a UTF-16 surrogate without its other half is no character: the reader reads U+FFFD
utf16-nomark.txt|utf16-nomark.txt: the catalog has no entry at all (an entry starts with a line holding only {); it reads as UTF-16 LE without a byte-order mark (save it as UTF-8, or as UTF-16 with one) with LF line ends#utf16-nomark.txt:1: the entry has no closing }: it ends at the end of the file#utf16-nomark.txt:1: the entry is dropped: it has no ID:
cr-brackets.txt|cr-brackets.txt: the catalog has no entry at all (an entry starts with a line holding only {); it reads as UTF-8 with CR line ends#cr-brackets.txt:1: the line ends in a CR alone: this updater reads it as a line end, older ones run the lines together
ROWS

# Against the packages: a changed id, name and size are each found.
cp cat.txt changed.txt
sed -i 's/^ID: 1$/ID: 11/; s/^name: "Base"$/name: "Basis"/; s/^size: "10 bytes"$/size: "1 MB"/' changed.txt
run lint changed.txt --packages pk
expect_rc 1 "lint of a changed catalog"
grep -q 'update 11: its package level.upd has id 1' out.txt || fail "lint: changed id"
grep -q 'the name "Basis" differs' out.txt || fail "lint: changed name"
grep -q 'the size "1 MB" differs' out.txt || fail "lint: changed size"

for args in "lint" "lint a.txt b.txt" "lint cat.txt --bogus" "catalog pk" "catalog --base-url http://h/"; do
    # shellcheck disable=SC2086
    run $args
    expect_rc 2 "usage error for '$args'"
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
cd / && rm -rf "$work"
echo "catalog and lint: all checks passed"
