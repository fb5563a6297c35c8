#!/usr/bin/env bash
# Lists what the window module takes from the executable, from the module's own archives:
#   - OPTIONS, linker options naming as undefined the symbols those archives use and do not define:
#     the executable is linked with them, so it takes in every object of its libraries that the
#     module needs (the module has no copy of those libraries). Symbols of the toolkit and the C
#     and C++ runtimes stay undefined in the executable without any reference, so they change
#     nothing there.
#   - DYNAMIC_LIST, the executable's exports: those same symbols, and the objects of vague linkage
#     (inline variables, static locals of inline functions, typeinfo, vtables) that the module
#     defines too, so that its references bind to the executable's copy and each has one in the
#     process (the C++ runtime's atomic-wait pool is one of them). Everything else of the
#     executable stays unexported: a full export (about 14,000 symbols) costs resident symbol
#     tables and a longer lookup for every symbol the module binds.
#   - MODULE_VERSIONS, the module's own exports: the entry the executable looks up and those
#     objects of vague linkage, so that they stay bound to the executable's copy; every other
#     symbol of the module binds within it, as nothing outside calls it.
#   window_module_needs.sh OPTIONS DYNAMIC_LIST MODULE_VERSIONS ARCHIVE...
set -euo pipefail
options=$1
dynamic_list=$2
module_versions=$3
shift 3
nm --format=posix "$@" | awk '$2 == "U" { print $1 }' | sort -u >"$options.undefined"
nm --format=posix --defined-only --extern-only "$@" | awk 'NF >= 2 && $2 != "U" { print $1 }' | sort -u >"$options.defined"
nm --format=posix --defined-only --extern-only "$@" | awk '$2 == "V" || $2 == "u" { print $1 }' | sort -u >"$options.vague"
comm -23 "$options.undefined" "$options.defined" >"$options.needed"
sed 's/^/--undefined=/' "$options.needed" >"$options.tmp"
{
  echo '{'
  sort -u "$options.needed" "$options.vague" | sed 's/.*/  "&";/'
  echo '};'
} >"$dynamic_list.tmp"
{
  echo '{'
  echo '  global:'
  echo '    "zarn_window_layer";'
  sed 's/.*/    "&";/' "$options.vague"
  echo '  local: *;'
  echo '};'
} >"$module_versions.tmp"
rm -f "$options.undefined" "$options.defined" "$options.vague" "$options.needed"
mv "$options.tmp" "$options"
mv "$dynamic_list.tmp" "$dynamic_list"
mv "$module_versions.tmp" "$module_versions"
