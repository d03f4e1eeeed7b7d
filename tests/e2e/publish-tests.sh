#!/bin/sh
# The publisher's road end to end: updtool catalog over a folder of packages, lint against the
# packages, nginx serving them, updater installing with --json and --log (under Wine for the
# Windows builds), the JSON read by Python's json module.
# usage: publish-tests.sh UPDTOOL UPDATER PAYLOAD_FAIL HTTP_DIR WORK PATH_PREFIX [RUNNER...]
updtool=$1 updater=$2 payload_fail=$3 http=$4 work=$5 prefix=$6
shift 6
runner="$*"
failures=0
port=$(cat "$http/port")
base="http://127.0.0.1:$port/publish"
root="$http/root/publish"

rm -rf "$work" "$root" && mkdir -p "$work" "$root" && cd "$work" || exit 1

fail() {
    echo "FAIL: $*"
    [ -f out.txt ] && { echo "--- stdout"; cat out.txt; }
    [ -f err.txt ] && { echo "--- stderr"; cat err.txt; }
    failures=$((failures + 1))
}
tool() { $runner "$updtool" "$@" >out.txt 2>err.txt; rc=$?; }
# updater with its own folders and store below WORK/$1; the rest are its arguments.
updater() {
    name=$1
    shift
    mkdir -p "$work/$name"
    $runner "$updater" --program Publish --download "$prefix$work/$name/dl/" --install "$prefix$work/$name/game/" \
        --store-root "$prefix$work/$name/store" --registry-key "Software/MoxPublishTest$$-$name" --no "$@" \
        >out.raw 2>err.raw
    rc=$?
    tr -d '\r' <out.raw >out.txt
    tr -d '\r' <err.raw >err.txt
}
# Python checks the JSON on stdout: the expression is evaluated with the document as d.
json_check() {   # json_check EXPRESSION what
    python3 -c 'import json, sys; d = json.load(open("out.txt")); sys.exit(0 if eval(sys.argv[1]) else 1)' "$1" \
        || fail "$2: JSON check $1"
}

# A folder of packages: a level, a skin pack in a folder with a space that requires it, a
# failing run payload, an archive of maps.
printf 'level two\n' >level.dat
printf 'skins\n' >skins.dat
mkdir -p "$root/extra packs"
tool pack -o "$prefix$root/level.upd" --file level.dat --name "Level 2" --id 1 --dest "<INSTALLDIR>/levels"
tool pack -o "$prefix$root/extra packs/skins.upd" --file skins.dat --name "Skin pack" --id 2 --requires 1
cp "$payload_fail" "$work/$(basename "$payload_fail")"
tool pack -o "$prefix$root/fails.upd" --file "$(basename "$payload_fail")" --name "Fails" --id 3 --type run
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("maps/one.map", "one\n")
    z.writestr("maps/two.map", "two\n")' maps.zip
tool pack -o "$prefix$root/maps.upd" --file maps.zip --name "Maps" --id 4 --type unzip
tool catalog "$prefix$root" --base-url "$base" -o "$prefix$root/catalog.txt"
[ "$rc" = 0 ] || fail "catalog: exit $rc"
tool lint "$prefix$root/catalog.txt" --packages "$prefix$root"
[ "$rc" = 0 ] || fail "lint --packages of the made catalog: exit $rc"

# list and install as JSON; the plain list stays as it was.
updater a --catalog "$base/catalog.txt" list --json
[ "$rc" = 0 ] || fail "list --json: exit $rc"
json_check 'd["catalogFetched"] and not d["catalogRefused"] and sorted(u["id"] for u in d["updates"]) == [1, 2, 3, 4]' "list --json"
json_check '[u["status"] for u in d["updates"]] == ["available"] * 4 and d["updates"][1]["requires"] == [1]' "list --json"
json_check 'd["reason"] == "There are 4 new updates available!"' "list --json reason"
json_check 'd["updates"][0]["name"] == "Level 2" and d["updates"][0]["size"] == "(10 bytes)"' "list --json"
updater a --catalog "$base/catalog.txt" list
printf '1\tLevel 2\t(10 bytes)\tNot Installed\n' >expected.txt
head -n 1 out.txt | cmp -s - expected.txt || fail "plain list changed"

updater a --catalog "$base/catalog.txt" --log "$prefix$work/a.log" install 2 --json
[ "$rc" = 0 ] || fail "install 2 --json: exit $rc"
json_check 'd["installs"] == [{"id": 2, "outcome": "installed", "message": "Successfully installed update: Skin pack"}]' \
    "install --json"
json_check '[u["status"] for u in d["updates"]][:2] == ["installed", "installed"] and d["exitCode"] == 0' "install --json"
json_check 'd["updates"][1]["requires"] == [1]' "requirements after the install"
[ -f "$work/a/game/levels/level.dat" ] && [ -f "$work/a/game/skins.dat" ] || fail "install 2 did not install 1 and 2"
grep -q 'Z install 1 (Level 2)' a.log || fail "log: install line with its time"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12}Z ' a.log || fail "log: lines start with the time"

# Signed, the same catalog installs with the publisher's key.
tool keygen -p "$prefix$work/publisher.pub" -s "$prefix$work/publisher.key" -W
tool sign "$prefix$root/catalog.txt" -s "$prefix$work/publisher.key" --serial 1
[ "$rc" = 0 ] || fail "sign: exit $rc"
updater s --catalog "$base/catalog.txt" --public-key "$prefix$work/publisher.pub" install 1 --json
[ "$rc" = 0 ] || fail "install from the signed catalog: exit $rc"
json_check 'd["installs"][0]["outcome"] == "installed"' "install from the signed catalog"
# Saved as UTF-16 (with its mark, as Notepad saves it), the catalog's bytes are what a signature
# covers: the UTF-8 text's signature does not pass for it, its own does and the update installs.
iconv -f UTF-8 -t UTF-16 "$root/catalog.txt" >"$root/utf16.txt"
cp "$root/catalog.txt.minisig" "$root/utf16.txt.minisig"
updater u0 --catalog "$base/utf16.txt" --public-key "$prefix$work/publisher.pub" list --json
[ "$rc" = 1 ] || fail "list of UTF-16 with the UTF-8 text's signature: exit $rc"
json_check 'd["catalogRefused"]' "list of UTF-16 with the UTF-8 text's signature"
tool sign "$prefix$root/utf16.txt" -s "$prefix$work/publisher.key" --serial 1
updater u --catalog "$base/utf16.txt" --public-key "$prefix$work/publisher.pub" install 2 --json
[ "$rc" = 0 ] || fail "install from the signed UTF-16 catalog: exit $rc"
json_check '[i["outcome"] for i in d["installs"]] == ["installed"] and d["updates"][1]["name"] == "Skin pack"' \
    "install from the signed UTF-16 catalog"
tool keygen -p "$prefix$work/other.pub" -s "$prefix$work/other.key" -W
updater s2 --catalog "$base/catalog.txt" --public-key "$prefix$work/other.pub" list --json
[ "$rc" = 1 ] || fail "list with another publisher's key: exit $rc"
json_check 'd["catalogRefused"] and d["exitCode"] == 1' "list with another publisher's key"
json_check 'd["reason"].startswith("its signature ") and "signed with another key" in d["reason"]' \
    "list with another publisher's key: the cause"

# With --json standard output holds the document alone, also after an unzip install; the
# extractor's lines go to standard error with the status lines.
updater z --catalog "$base/catalog.txt" install 4 --json
[ "$rc" = 0 ] || fail "install 4 --json: exit $rc"
json_check 'd["installs"][0]["outcome"] == "installed"' "unzip install --json"
grep -q 'maps/one.map' err.txt || fail "the extractor's lines are not on standard error"
[ -f "$work/z/game/maps/two.map" ] || fail "install 4 did not unzip"

# On a terminal, standard error shows a bar (natively, where script(1) gives a terminal).
if [ -z "$runner" ] && command -v script >/dev/null 2>&1; then
    mkdir -p "$work/t"
    script -qec "'$updater' --program Publish --catalog '$base/catalog.txt' --download '$work/t/dl/' \
        --install '$work/t/game/' --store-root '$work/t/store' --registry-key Software/MoxPublishTest$$-t \
        install 1" /dev/null </dev/null >tty.txt 2>&1
    grep -q '\] 100%' tty.txt || fail "no progress bar on a terminal: $(cat tty.txt)"
fi

# Causes the fixed texts hide: a run payload's exit code, an HTTP status, a refused
# certificate, a download folder that cannot be made. MOXUPDATER_LOG serves as well as --log.
MOXUPDATER_LOG="$prefix$work/b.log"
export MOXUPDATER_LOG
updater b --catalog "$base/catalog.txt" install 3 --json
unset MOXUPDATER_LOG
[ "$rc" = 1 ] || fail "install of a failing run payload: exit $rc"
json_check 'd["installs"][0]["outcome"] == "not installed" and d["exitCode"] == 1' "failed install --json"
grep -q 'exit code 1' b.log || fail "log: the run payload's exit code"

sed 's|skins.upd|gone.upd|' "$root/catalog.txt" >"$root/missing.txt"
updater c --catalog "$base/missing.txt" --log "$prefix$work/c.log" install 2 --json
[ "$rc" = 1 ] || fail "install of a missing package: exit $rc"
json_check 'd["installs"][0]["outcome"] == "not installed" and d["installs"][0]["message"] != ""' "missing package --json"
grep -q "HTTP status 404 for $base/extra%20packs/gone.upd" c.log || fail "log: the HTTP status and address"

# A package that is not what the list says: the install's reason names what was found and
# what the list says, and so does the event log.
zeros=0000000000000000000000000000000000000000000000000000000000000000
sed "s/^sha256: .*/sha256: $zeros/" "$root/catalog.txt" >"$root/wrongsum.txt"
grep -q "sha256: $zeros" "$root/wrongsum.txt" || fail "the catalog has no sha256: to change"
updater d --catalog "$base/wrongsum.txt" --log "$prefix$work/d.log" install 2 --json
[ "$rc" = 1 ] || fail "install of a package that fails its digest: exit $rc"
json_check '"its SHA-256 is" in d["installs"][0]["reason"] and "'$zeros'" in d["installs"][0]["reason"]' \
    "digest mismatch --json reason"
grep -q "the list says $zeros" d.log || fail "log: the digest found and the list's"

if [ -f "$http/sslport" ]; then
    updater d --catalog "https://127.0.0.1:$(cat "$http/sslport")/publish/catalog.txt" --log "$prefix$work/d.log" list
    [ "$rc" = 1 ] || fail "list from an untrusted https server: exit $rc"
    grep -q 'transfer of https://.* failed: ' d.log || fail "log: the refused certificate"
fi

printf 'a file, not a folder\n' >blocker
$runner "$updater" --program Publish --catalog "$base/catalog.txt" --download "$prefix$work/blocker/dl/" \
    --install "$prefix$work/e/game/" --store-root "$prefix$work/e/store" --registry-key "Software/MoxPublishTest$$-e" \
    --log "$prefix$work/e.log" list >out.txt 2>err.txt
grep -q 'User canceled download.' err.txt || fail "a download folder that cannot be made: the fixed text"
grep -q 'cannot write' e.log || fail "log: the download folder behind the fixed text"

# --help and --version, before and after the command.
for args in "--help" "list --help" "install --help" "--version" "list --version"; do
    # shellcheck disable=SC2086
    $runner "$updater" $args >out.raw 2>err.raw
    rc=$?
    tr -d '\r' <out.raw >out.txt
    [ "$rc" = 0 ] || fail "updater $args: exit $rc"
    case $args in
    *help) grep -q 'usage: updater' out.txt || fail "updater $args: no usage" ;;
    *) grep -Eq '^updater [0-9]+\.[0-9]+' out.txt || fail "updater $args: no version" ;;
    esac
done

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
cd / && rm -rf "$work" "$root"
echo "publish: all checks passed"
