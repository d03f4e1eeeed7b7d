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
