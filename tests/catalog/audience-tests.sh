#!/bin/sh
# rollout: and channel: through the tools: updater lists an entry for its channel (--channel for
# one run) and keeps its rollout slot from run to run (--json gives it), and updtool lint checks
# both keys. Under Wine for the Windows builds, against the real registry.
# usage: audience-tests.sh UPDTOOL UPDATER SCRATCH-FOLDER [RUNNER...]
updtool=$1
updater=$2
work=$3
shift 3
runner="$*"
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
. "$(dirname "$0")/../support/tool-checks.sh"
prefix=""
[ -n "$runner" ] && prefix="Z:"

entry() {   # entry ID KEYS...
    id=$1
    shift
    printf '{\nID: %s\nname: "U%s"\nurl: "file://%s/u%s.upd"\n' "$id" "$id" "$prefix$work" "$id"
    for key in "$@"; do printf '%s\n' "$key"; done
    printf '}\n'
}
{ entry 1; entry 2 'channel: "Beta"'; } >plain.txt
{ entry 1; entry 3 'rollout: 100'; entry 4 'rollout: 0'; } >rolled.txt

# A fresh key each run: the Wine prefix's registry outlives the test.
key="Software/MoxTest/Audience$$.$(date +%s)"
settings="--download ${prefix}$work/dl/ --registry-key $key --store-root ${prefix}$work/store"
tool=$updater
ids() { tr -d ' \n' <out.txt | grep -o '"id":[0-9]*' | cut -d: -f2 | tr '\n' ' '; }
slot() { tr -d ' \n' <out.txt | sed -n 's/.*"rolloutSlot":\([^,}]*\).*/\1/p'; }

run $settings --catalog "file://${prefix}$work/plain.txt" --json list
expect_rc 0 "list without a channel"
[ "$(ids)" = "1 " ] || fail "without a channel: listed $(ids)"
[ "$(slot)" = "null" ] || fail "a slot drawn for a catalog without rollout: $(slot)"
run $settings --channel beta --catalog "file://${prefix}$work/plain.txt" --json list
[ "$(ids)" = "1 2 " ] || fail "--channel beta: listed $(ids)"
grep -q '"channel": "beta"' out.txt || fail "--json lacks the channel"

run $settings --catalog "file://${prefix}$work/rolled.txt" --json list
[ "$(ids)" = "1 3 " ] || fail "rollout 100 and 0: listed $(ids)"
first=$(slot)
case "$first" in [0-9] | [1-9][0-9]) ;; *) fail "no slot in --json: '$first'" ;; esac
run $settings --catalog "file://${prefix}$work/rolled.txt" --json list
[ "$(slot)" = "$first" ] || fail "the slot changed between runs: $first then $(slot)"

tool=$updtool
{ entry 5 'rollout: 101' 'channel: ""'; entry 6 'rollout: 0'; entry 7 'rollout: 25' 'channel: beta'; } >lint.txt
run lint lint.txt
grep -q '^lint.txt:[0-9]*: "101" is no whole percentage' out.txt || fail "lint passed rollout: 101"
grep -q '^lint.txt:[0-9]*: channel: without a name' out.txt || fail "lint passed an empty channel"
grep -q '^lint.txt:[0-9]*: warning: rollout: 0 offers the update to no player' out.txt ||
    fail "lint gave no warning for rollout: 0"
grep -q '^lint.txt:1[4-9]:.*\(rollout\|channel\)' out.txt && fail "lint flagged a good rollout: or channel:"

[ "$failures" = 0 ] || exit 1
echo "audience tests passed"
