#!/bin/sh
# updtool keygen, sign and verify against the minisign program, both ways, with and without password,
# separate and embedded in the catalog.
# usage: minisign-interop.sh UPDTOOL MINISIGN SCRATCH-FOLDER [RUNNER...]
tool=$1
minisign=$2
work=$3
shift 3
runner="$*"
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

. "$(dirname "$0")/../support/tool-checks.sh"
# minisign reads its password from standard input when that is no terminal.
ms() { "$minisign" "$@" >out.txt 2>err.txt; rc=$?; }

printf '{\nID: 1\nname: "One"\nurl: "http://127.0.0.1/one.upd"\n}\n' >catalog.txt
printf 'secret words\nsecret words\n' >twice.txt
printf 'secret words\n' >once.txt
printf 'other words\n' >wrong.txt

# Ours, no password: minisign verifies the signature and shows our trusted comment.
run keygen -p ours.pub -s ours.key -W
expect_rc 0 "keygen -W"
run sign catalog.txt -s ours.key --serial 12 --expires 2099-12-31
expect_rc 0 "sign"
ms -V -p ours.pub -m catalog.txt
expect_rc 0 "minisign -V on updtool sign"
grep -q "serial:12	expires:2099-12-31" out.txt || fail "minisign shows the trusted comment"
run verify catalog.txt -p ours.pub
expect_rc 0 "updtool verify on its own signature"
grep -Fq "serial 12, expires 2099-12-31" out.txt || fail "verify names serial and expiry"
run keygen -p ours.pub -s ours.key -W
expect_rc 1 "keygen over existing files"
if [ -z "$runner" ]; then
    [ "$(stat -c %a ours.key)" = 600 ] || fail "the secret key is readable by its owner alone"
fi

# Ours with a password: minisign signs with our key, we verify; a wrong password is refused.
input=twice.txt run keygen -p locked.pub -s locked.key
expect_rc 0 "keygen with password"
"$minisign" -S -s locked.key -m catalog.txt -x locked.minisig -t "serial:3" <once.txt >out.txt 2>err.txt
rc=$?
expect_rc 0 "minisign -S with our password-protected key"
run verify catalog.txt -p locked.pub -x locked.minisig
expect_rc 0 "updtool verify on minisign's signature with our key"
input=wrong.txt run sign catalog.txt -s locked.key --serial 4 -x wrong.minisig
expect_rc 1 "sign with a wrong password"
expect_err "wrong password" "sign with a wrong password"

# Theirs with a password: we sign with minisign's key, minisign verifies.
"$minisign" -G -p theirs.pub -s theirs.key <twice.txt >out.txt 2>err.txt
rc=$?
expect_rc 0 "minisign -G"
input=once.txt run sign catalog.txt -s theirs.key --serial 9 -x theirs.minisig
expect_rc 0 "updtool sign with minisign's password-protected key"
ms -V -p theirs.pub -m catalog.txt -x theirs.minisig
expect_rc 0 "minisign -V with its own key, our signature"

# Theirs without password: minisign signs, we verify, and refuse what does not hold.
ms -G -W -p plain.pub -s plain.key
expect_rc 0 "minisign -G -W"
ms -S -s plain.key -m catalog.txt -x plain.minisig -t "serial:5	expires:2099-01-01"
run verify catalog.txt -p plain.pub -x plain.minisig
expect_rc 0 "updtool verify on minisign -S"
run verify catalog.txt -p ours.pub -x plain.minisig
expect_rc 1 "another key"
expect_err "another key" "another key"
ms -S -s plain.key -m catalog.txt -x bare.minisig
run verify catalog.txt -p plain.pub -x bare.minisig
expect_rc 1 "minisign's default comment has no serial"
expect_err "serial" "no serial"
ms -S -s plain.key -m catalog.txt -x old.minisig -t "serial:5 expires:2020-01-01"
run verify catalog.txt -p plain.pub -x old.minisig
expect_rc 1 "expired"
expect_err "expired on 2020-01-01" "expired"
cp catalog.txt changed.txt
printf '; one more line\n' >>changed.txt
run verify changed.txt -p plain.pub -x plain.minisig
expect_rc 1 "a catalog changed after signing"
ms -V -p plain.pub -m changed.txt -x plain.minisig
[ "$rc" != 0 ] || fail "minisign also refuses the changed catalog"
run sign catalog.txt -s plain.key --serial -1
expect_rc 2 "a negative serial"
run verify catalog.txt -p plain.pub -x missing.minisig
expect_rc 1 "no signature file"

# Embedded: the lines turned back into a .minisig, the catalog cut before them, and minisign
# verifies; minisign's own signature put into such lines verifies with updtool.
run sign catalog.txt -s ours.key --serial 13 --embed -x other.minisig
expect_rc 2 "--embed with -x"
cp catalog.txt embedded.txt
run sign embedded.txt -s ours.key --serial 13 --embed
expect_rc 0 "sign --embed"
run sign embedded.txt -s ours.key --serial 14 --embed
expect_rc 0 "sign --embed again"
[ "$(grep -c '^;minisig: untrusted comment: ' embedded.txt)" = 1 ] || fail "a second --embed replaces the lines"
grep -v '^;minisig: ' embedded.txt >cut.txt
sed -n 's/^;minisig: //p' embedded.txt >cut.minisig
cmp -s cut.txt catalog.txt || fail "the catalog cut before the lines is the one signed"
ms -V -p ours.pub -m cut.txt -x cut.minisig
expect_rc 0 "minisign -V on the embedded signature"
grep -q "serial:14" out.txt || fail "minisign shows the embedded trusted comment"
run verify embedded.txt -p ours.pub
expect_rc 0 "updtool verify of the embedded signature"
expect_line "embedded.txt: signed with key $(sed -n 's/.*key //p' ours.pub | head -1), serial 14 (embedded)" \
    "verify says the signature is embedded"
sed 's/^/;minisig: /' plain.minisig | cat catalog.txt - >theirs.txt
run verify theirs.txt -p plain.pub
expect_rc 0 "updtool verify of minisign's signature embedded"
# -x names a separate signature of the whole file, as updaters that predate the lines check it.
ms -S -s plain.key -m theirs.txt -x whole.minisig -t "serial:6"
run verify theirs.txt -p plain.pub -x whole.minisig
expect_rc 0 "verify -x of an embedded catalog's separate signature"
printf '{\nID: 2\n}\n' >>theirs.txt
run verify theirs.txt -p plain.pub
expect_rc 1 "an entry after the embedded signature"
expect_err "follows its embedded signature" "an entry after the embedded signature"

if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "minisign interop: all checks passed"
