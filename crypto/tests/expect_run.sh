#!/bin/bash
# expect_run.sh STATUS PATTERN... -- COMMAND...: runs COMMAND, prints its output, and succeeds only
# when it exits with STATUS and its output (stdout and stderr) matches every extended regular
# expression PATTERN. For runs that must fail in one particular way: a canary that must be caught
# by the check it plants, a tool that must report one particular condition.
set -u
want=$1
shift
patterns=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  patterns+=("$1")
  shift
done
[ "${1:-}" = "--" ] || { echo "usage: expect_run.sh STATUS PATTERN... -- COMMAND..." >&2; exit 2; }
shift
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
ok=0
if [ "$status" -ne "$want" ]; then
  echo "expect_run: exit status $status, expected $want"
  ok=1
fi
for pattern in "${patterns[@]}"; do
  if ! grep -Eq -- "$pattern" <<<"$output"; then
    echo "expect_run: output does not match: $pattern"
    ok=1
  fi
done
exit $ok
