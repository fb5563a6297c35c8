#!/bin/sh
# Counts the instructions callgrind sees inside the P-384 and P-521 kernel scalar multiplications
# for the scalars 0, 1 and two random ones; constant time means the four counts are equal.
# Usage: scalarmul_callgrind.sh VALGRIND CONSTTIME_BINARY
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
count() {
  "$1" --tool=callgrind --toggle-collect='*::p384_montjscalarmul_*' --toggle-collect='*::p521_jscalarmul_*' --callgrind-out-file="$dir/out" "$2" --scalarmul "$3" \
    >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$dir/out"
}
first=""
for seed in 0 1 7 0xdeadbeef; do
  n=$(count "$1" "$2" "$seed")
  echo "scalar seed $seed: $n instructions"
  [ -n "$n" ] || exit 1
  if [ -z "$first" ]; then first=$n; elif [ "$n" != "$first" ]; then echo "counts differ"; exit 1; fi
done
