#!/bin/sh
# Usage: ec_callgrind_count.sh <valgrind> <ovx_lc_ec_callgrind_count>
# Counts the instructions of each scalar multiplication under callgrind and fails when two scalars
# of the same routine differ.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$1" --tool=callgrind --instr-atstart=no --callgrind-out-file="$dir/cg.out" "$2" >"$dir/log" 2>&1 || {
  cat "$dir/log"
  exit 1
}
for f in "$dir"/cg.out.*; do
  label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  total=$(sed -n 's/^totals: //p' "$f")
  echo "$label $total"
done | sort >"$dir/counts"
cat "$dir/counts"
awk '{ split($1, part, "/"); r = part[1]
       if (r in first && first[r] != $2) { print "instruction count depends on the scalar: " $0 " vs " first[r]; bad = 1 }
       if (!(r in first)) first[r] = $2; n[r]++ }
     END { for (r in n) if (n[r] < 2) bad = 1; exit bad }' "$dir/counts"
