#!/usr/bin/env bash
# Lists the functions of the executable and the window module that a window start runs, in the
# order a profile of that start first records them, into startup_functions.txt beside this
# script: the links of both lay those functions out together (CMakeLists.txt), so the pages the
# start faults in hold what it runs and little else.
#
# The start is the product's own, in a fresh home (no profile, telemetry off), under callgrind on
# a private display and session bus, ended SECONDS after it began (default 120: long enough under
# callgrind for the start page to paint and the start-up's background work to run).
#   startup_functions.sh [BUILD_DIR [SECONDS]]      (BUILD_DIR defaults to build/release)
#
# Rerun it when the start-up code changes much. A stale list costs only layout: a name no longer
# in a binary is skipped by the linker, and a function missing from the list goes after the listed
# ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
seconds=${2:-120}
program=$build/src/main/keldrane-deriz-oreviro
module=$build/src/main/keldrane-deriz-oreviro-window.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

config=$work/home/config/com.orvaneovx.keldrane.dadudiv
mkdir -p "$config" "$work/home/cache" "$work/home/data"
echo '{"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false}' >"$config/settings.json"

# SIGTERM ends the start; callgrind writes its profile as the process goes.
env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" \
  "$top/scripts/with-display" timeout --preserve-status -s TERM "$seconds" \
  valgrind --tool=callgrind --vgdb=no --separate-recs=1 --demangle=no --compress-strings=no --compress-pos=no \
  --callgrind-out-file="$work/profile" "$program" >"$work/log" 2>&1 || true
if [[ ! -s $work/profile ]]; then
  cat "$work/log" >&2
  echo "startup_functions.sh: no profile was written" >&2
  exit 1
fi

# "ob=" names the object of the "fn=" lines after it (a caller's; "cob="/"cfn=" name callees).
awk -v program="$program" -v module="$module" '
  /^ob=/ { object = substr($0, 4) }
  /^fn=/ {
    name = substr($0, 4)
    if ((object == program || object == module) && !(name in seen)) { seen[name] = 1; print name }
  }' "$work/profile" >"$work/list"
count=$(wc -l <"$work/list")
if ((count < 100)); then
  echo "startup_functions.sh: only $count functions recorded; the window did not start" >&2
  exit 1
fi
{
  echo "# The functions a window start runs, in first-recorded order: written by startup_functions.sh."
  cat "$work/list"
} >"$here/startup_functions.txt"
echo "startup_functions.sh: $count functions"
