#!/bin/sh
# Helpers the updtool test scripts share; the caller sets tool, runner and failures=0 first.

# Runs the tool with standard input from the file in $input (default: none); leaves its exit
# status in $rc, its output (without CRs) in out.txt and err.txt.
run() {
    $runner "$tool" "$@" <"${input:-/dev/null}" >out.raw 2>err.raw
    rc=$?
    tr -d '\r' <out.raw >out.txt
    tr -d '\r' <err.raw >err.txt
}
fail() {
    echo "FAIL: $*"
    echo "--- stdout"; cat out.txt; echo "--- stderr"; cat err.txt
    failures=$((failures + 1))
}
expect_rc() {   # expect_rc N what
    [ "$rc" = "$1" ] || fail "$2: exit $rc, expected $1"
}
expect_line() {   # expect_line TEXT what: a whole line of stdout
    grep -Fxq -- "$1" out.txt || fail "$2: no line '$1'"
}
expect_err() {   # expect_err TEXT what: part of stderr
    grep -Fq -- "$1" err.txt || fail "$2: stderr lacks '$1'"
}
