#!/bin/sh
# run.sh EXPECTED COMMAND...: runs the harness command, passing its output
# through, and fails unless it exits with 0 and its output (the engine's own
# lines included) has a line equal to EXPECTED.
expected=$1
shift
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
[ $status -eq 0 ] || exit $status
printf '%s\n' "$out" | grep -qxF -- "$expected" || { echo "FAIL: no line <$expected>"; exit 1; }
