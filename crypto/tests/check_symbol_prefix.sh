#!/bin/sh
# Lists every strong global symbol the library archive defines and fails on any that lacks the
# library prefix: plain names must start with it, C++ names must live in its namespace. Symbols a
# sanitizer adds for its own bookkeeping (__odr_asan.<name> and the like) are not ours.
set -eu
archive=$1
bad=$(nm --defined-only -g "$archive" | awk 'NF == 3 && $2 ~ /^[TDBRC]$/ { print $3 }' |
  grep -v -E '^ovx_lc_0_46_0_|^_Z[A-Z]*N?K?14ovx_lc_0_46_0_|^__(odr_asan|asan|tsan|ubsan|sancov)' || true)
if [ -n "$bad" ]; then
  echo "symbols without the ovx_lc_0_46_0_ prefix:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "all strong symbols of $(basename "$archive") carry the prefix"
