#!/bin/sh
# updtool lint --public-key on both signature forms and its dates (expired: error; within 14
# days: warning, exit 0), lint of signature lines the updater refuses, and what sign --embed refuses.
# usage: signature-lint-tests.sh UPDTOOL SCRATCH-FOLDER [RUNNER...]
tool=$1
work=$2
shift 2
runner="$*"
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

. "$(dirname "$0")/../support/tool-checks.sh"

day() { date -u -d "$1 days" +%Y-%m-%d; }

digest=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
printf '{\nID: 1\nname: "One"\nurl: "http://h/one.upd"\nsha256: %s\n}\n' $digest >plain.txt
run keygen -p k.pub -s k.key -W
expect_rc 0 "keygen"
run keygen -p other.pub -s other.key -W

# Rows: days from today to the expiry | exit | what lint says (empty: nothing).
while IFS='|' read -r days code says; do
    for form in embedded separate; do
        cp plain.txt "$form.txt"
        rm -f "$form.txt.minisig"
        flag=""
        [ $form = embedded ] && flag=--embed
        run sign "$form.txt" -s k.key --serial 3 --expires "$(day "$days")" $flag
        run lint "$form.txt" --public-key k.pub
        expect_rc "$code" "$form, expiry in $days days"
        if [ -z "$says" ]; then
            [ -s out.txt ] && fail "$form, expiry in $days days: lint found something"
        else
            grep -Fq -- "$says" out.txt || fail "$form, expiry in $days days: no '$says'"
        fi
    done
done <<ROWS
-1|1|the signature expired on $(day -1): players refuse the list
0|0|warning: the signature expires on $(day 0) (today): players refuse the list from $(day 1)
13|0|warning: the signature expires on $(day 13) (in 13 days)
14|0|
ROWS
[ "$(grep -c ':7: warning' out.txt)" = 0 ] || fail "no warning for 14 days"
run sign embedded.txt -s k.key --serial 3 --expires "$(day 2)" --embed
run lint embedded.txt --public-key k.pub
expect_line "embedded.txt:7: warning: the signature expires on $(day 2) (in 2 days): players refuse the list from $(day 3); sign it again with a later --expires" \
    "the warning names the embedded signature's line"

# Signatures that do not hold, with the key; lines the updater refuses, without it.
run lint embedded.txt --public-key other.pub
expect_rc 1 "another key"
grep -Fq 'the signature does not hold: signed with another key' out.txt || fail "another key: no finding"
run lint plain.txt --public-key k.pub
expect_rc 1 "no signature"
grep -Fq 'no signature: the catalog carries none and plain.txt.minisig cannot be read' out.txt || fail "no signature"
cp embedded.txt after.txt
printf '{\nID: 2\nurl: "http://h/two.upd"\n}\n' >>after.txt
run lint after.txt
expect_rc 1 "an entry after the signature"
grep -Fq 'after.txt:7: the updater refuses the catalog: line 11 follows its embedded signature' out.txt ||
    fail "an entry after"
run lint embedded.txt --public-key none.pub
expect_rc 1 "an unreadable key"
expect_err "cannot read the public key none.pub" "an unreadable key"

# What sign --embed will not write: signature lines in a UTF-16 catalog, or into an overrun one.
printf '\377\376{\000\n\000' >utf16.txt
run sign utf16.txt -s k.key --serial 1 --embed
expect_rc 1 "sign --embed of UTF-16"
expect_err "a UTF-16 catalog cannot carry its signature" "sign --embed of UTF-16"
run sign after.txt -s k.key --serial 4 --embed
expect_rc 1 "sign --embed over text after the lines"
expect_err "follows its embedded signature" "sign --embed over text after the lines"
# A last line without its line end gets one before the signature lines.
printf '{\nID: 1' >open.txt
run sign open.txt -s k.key --serial 1 --embed
expect_rc 0 "sign --embed of a catalog without a last line end"
[ "$(sed -n 2p open.txt)" = "ID: 1" ] && [ "$(sed -n 3p open.txt | cut -c1-10)" = ";minisig: " ] ||
    fail "the signature lines start a line of their own"
run verify open.txt -p k.pub
expect_rc 0 "verify of the catalog given a last line end"

if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "signature lint: all checks passed"
