#!/usr/bin/env bash
# Lists, as linker options, the symbols that the window module's own archives use and do not
# define: the executable is linked with them as undefined, so it takes in every object of its
# libraries that the module needs and exports it (the module has no copy of those libraries).
# Symbols of the toolkit and the C and C++ runtimes stay undefined in the executable without any
# reference, so they change nothing there.
#   window_module_needs.sh OUTPUT ARCHIVE...
set -euo pipefail
out=$1
shift
nm --format=posix "$@" | awk '$2 == "U" { print $1 }' | sort -u >"$out.undefined"
nm --format=posix --defined-only --extern-only "$@" | awk 'NF >= 2 && $2 != "U" { print $1 }' | sort -u >"$out.defined"
comm -23 "$out.undefined" "$out.defined" | sed 's/^/--undefined=/' >"$out.tmp"
rm -f "$out.undefined" "$out.defined"
mv "$out.tmp" "$out"
