#!/bin/sh
# Catalog texts per language: updtool lint knows name.LANG: and desc.LANG:, updtool catalog keeps
# them, and updater shows them and its own texts in the player's language (English for --json).
# usage: catalog-lang-tests.sh UPDTOOL UPDATER SCRATCH-FOLDER [RUNNER...]
updtool=$1
updater=$2
work=$3
shift 3
runner="$*"
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
tool=$updtool
. "$(dirname "$0")/../support/tool-checks.sh"
# Windows programs under Wine see the Unix root as Z:.
prefix=""
[ -n "$runner" ] && prefix="Z:"
unset LC_ALL LC_MESSAGES LANGUAGE MOXUPDATER_LANG
export LANG=C

printf 'track data' >track.dat
mkdir pk
run pack -o pk/track.upd --file track.dat --name "Harbour track" --id 4 --desc "A track by the harbour"
run catalog pk --base-url http://127.0.0.1:1/updates -o cat.txt
expect_rc 0 "first catalog"

# A publisher adds translations; a catalog made anew from the packages keeps them.
awk '{ print } /^desc:/ { print "name.de: \"Hafenstrecke\""; print "desc.pt-BR: \"Uma pista no porto\"" }' cat.txt >cat2.txt
mv cat2.txt cat.txt
run catalog pk --base-url http://127.0.0.1:1/updates -o cat.txt
expect_rc 0 "catalog again"
grep -qx 'name.de: "Hafenstrecke"' cat.txt || fail "catalog dropped name.de: $(cat cat.txt)"
grep -qx 'desc.pt-BR: "Uma pista no porto"' cat.txt || fail "catalog dropped desc.pt-BR: $(cat cat.txt)"
run lint cat.txt --packages pk
expect_rc 0 "lint of a catalog with translations"

# An unknown language code and a name that is not UTF-8 (Latin-1 bytes) are findings.
printf '{\nID: 5\nname: "Caf\351"\nname.xx: "Something"\nname.zh-TW: "x"\ndesc.fr: "Caf\303\251"\nurl: "http://127.0.0.1:1/a.upd"\nsha256: %s\nbytes: 1\n}\n' \
    0000000000000000000000000000000000000000000000000000000000000000 >bad.txt
run lint bad.txt
expect_rc 1 "lint of bad texts"
grep -q '^bad.txt:3: the name: value is not valid UTF-8' out.txt || fail "lint missed the Latin-1 name"
grep -q "^bad.txt:4: unknown language code \"xx\"" out.txt || fail "lint missed name.xx"
grep -q "^bad.txt:5: unknown language code \"zh-TW\"" out.txt || fail "lint missed name.zh-TW"
grep -q "^bad.txt:6:" out.txt && fail "lint flagged a good desc.fr"

# The studio's texts file: catalog merges it over the kept lines (one line per key, the file's
# winning), notes an id no package has; lint names that id; entry and a new -o take it too.
printf 'skin data' >skin.dat
run pack -o pk/skin.upd --file skin.dat --name "Skins" --id 6
cat >texts.txt <<'TEXTS'
; names and descriptions by language
{
ID: 4
name.de: "Hafen-Strecke"
name.ja: "港のコース"
name.pt-BR: "Pista do porto"
}
{
ID: 99
name.de: "Alt"
}
TEXTS
cp cat.txt studio.txt
run catalog pk --base-url http://127.0.0.1:1/updates -o studio.txt --texts texts.txt
expect_rc 0 "catalog --texts"
expect_err "texts.txt:10: no package has id 99: its texts are not used" "catalog --texts: unknown id"
tr -d '\r' <studio.txt >merged.txt
for line in 'name.de: "Hafen-Strecke"' 'desc.pt-BR: "Uma pista no porto"' 'name.pt-BR: "Pista do porto"'; do
    grep -Fxq "$line" merged.txt || fail "catalog --texts lacks $line: $(cat merged.txt)"
done
[ "$(grep -c '^name\.' merged.txt)" = 3 ] || fail "catalog --texts: one line per key: $(cat merged.txt)"
grep -q '^name.de: "Alt"' merged.txt && fail "catalog --texts took the texts of id 99"
run lint studio.txt --packages pk
expect_rc 0 "lint of a catalog made with --texts"
run lint studio.txt --texts texts.txt
expect_rc 1 "lint --texts with an id the catalog lacks"
expect_line "texts.txt:10: id 99 is in no entry of studio.txt: its texts are not used" "lint --texts: unknown id"
run catalog pk --base-url http://127.0.0.1:1/updates -o fresh.txt --texts studio.txt
expect_rc 0 "catalog -o a new file, texts of the old catalog"
cmp -s studio.txt fresh.txt || fail "a new catalog lost the old one's texts: $(cat fresh.txt)"
run entry pk/track.upd --url http://127.0.0.1:1/updates/track.upd --texts texts.txt
expect_rc 0 "entry --texts"
expect_line 'name.pt-BR: "Pista do porto"' "entry --texts"
run pack -o pk/track2.upd --file track.dat --name "Harbour track" --id 4 --texts texts.txt
expect_rc 0 "pack --texts"
expect_line "texts in texts.txt: de, ja, pt-BR" "pack --texts names the languages"
rm -f pk/track2.upd

# Texts a player would not see as written: lint finds each on its line, catalog and pack refuse.
# Rows: line|what the finding says.
printf '%s\n' 'name.de: "outside"' '{' 'ID: 4' 'name.de: ""' 'name.xx: "x"' 'desc.ru: "unclosed' \
    'name.en: "English"' 'name.fr: Piste du port' 'nmae.de: "typo"' 'url: "http://h/u/t.upd"' '}' '{' \
    'name.it: "no id"' '}' >badtexts.txt
printf '{\nID: 6\ndesc.ko: "\351t\351"\n}\n' >>badtexts.txt
run lint studio.txt --texts badtexts.txt
expect_rc 1 "lint of bad texts"
while IFS='|' read -r line text; do
    grep -F "badtexts.txt:$line: " out.txt | grep -Fq -- "$text" || fail "lint --texts line $line: no '$text'"
done <<'ROWS'
1|stands outside an entry
4|text is empty
5|no player sees the name.xx: text
6|no closing double quote
7|English players read name:
8|reads "Piste" and ignores "du port"
9|unknown key "nmae.de:"
12|the entry has no ID
17|not valid UTF-8
ROWS
[ "$(wc -l <out.txt)" = 9 ] || fail "lint --texts found more than the rows"
run catalog pk --base-url http://127.0.0.1:1/updates -o refused.txt --texts badtexts.txt
expect_rc 1 "catalog with bad texts"
expect_err "badtexts.txt:4: the name.de: text is empty" "catalog names the bad text"
[ ! -f refused.txt ] || fail "catalog wrote a catalog with bad texts"
run pack -o pk/track2.upd --file track.dat --name "Harbour track" --id 4 --texts badtexts.txt
expect_rc 1 "pack with bad texts"
grep -q 'badtexts.txt:17' err.txt && fail "pack named a problem of another id"
[ ! -f pk/track2.upd ] || fail "pack wrote a package with bad texts"

# updater in German: its texts and the catalog's German name; JSON stays English.
tool=$updater
settings="--download ${prefix}$work/dl/ --registry-key Software/MoxTest/LangScript --store-root ${prefix}$work/store"
MOXUPDATER_LANG=de run $settings --catalog "file://${prefix}$work/cat.txt" list
expect_rc 0 "updater list in German"
expect_line "4	Hafenstrecke	(10 bytes)	Nicht installiert" "German row"
expect_err "Es gibt 1 neues Update!" "German status"
MOXUPDATER_LANG=de run $settings --catalog "file://${prefix}$work/cat.txt" list --json
grep -q '"name": "Harbour track"' out.txt || fail "JSON took the German name"
grep -q '"statusText": "Not Installed"' out.txt || fail "JSON status text not English"
grep -q "There's 1 new update available!" err.txt ||
    fail "status lines beside JSON not English"
# No setting and an English system: exactly today's texts.
run $settings --catalog "file://${prefix}$work/cat.txt" list
expect_line "4	Harbour track	(10 bytes)	Not Installed" "English row"
expect_err "There's 1 new update available!" "English status"
MOXUPDATER_LANG=pt-BR run $settings --catalog "file://${prefix}$work/studio.txt" list
grep -q '^4	Pista do porto	' out.txt || fail "the texts file's Portuguese name is not the row's"
MOXUPDATER_LANG=pt-BR run $settings --catalog "file://${prefix}$work/nothing.txt" list
expect_err "updater: não foi possível obter a lista de atualizações" "Portuguese failure"

# Installed in German: the store keeps the package's own name; the row shows the list's German
# name while the list names it, the stored name once it does not. The package lies downloaded.
# A key of its own: the Wine prefix's registry outlives the test.
mkdir -p dl game && cp pk/track.upd dl/
installed="--download ${prefix}$work/dl/ --registry-key Software/MoxTest/LangInstalled$$.$(date +%s) --store-root ${prefix}$work/store"
MOXUPDATER_LANG=de run $installed --install "${prefix}$work/game/" --catalog "file://${prefix}$work/cat.txt" install 4
expect_rc 0 "updater install in German"
MOXUPDATER_LANG=de run $installed --catalog "file://${prefix}$work/cat.txt" list
expect_line "4	Hafenstrecke	(10 bytes)	Installiert!" "German installed row"
MOXUPDATER_LANG=de run $installed --catalog "file://${prefix}$work/cat.txt" list --json
grep -q '"name": "Harbour track"' out.txt || fail "JSON took the German name of an installed update"
MOXUPDATER_LANG=de run $installed list
expect_line "4	Harbour track		Installiert!" "installed row without a list"

[ "$failures" = 0 ] && echo "catalog-lang-tests: all passed"
exit "$failures"
