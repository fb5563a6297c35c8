#!/usr/bin/env bash
# scripts/run's standard output is the program's alone, so that `scripts/run get-credentials -p X`
# can stand as a credential process: the build's own output goes to standard error. A stand-in
# cmake that talks on standard output takes the build's place, so nothing is built here.
#   run_script_output.sh SOURCE_DIR
set -euo pipefail
top=$1
stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT
# It speaks only for the build; a configure does nothing (and leaves build/release.configure.log empty).
cat >"$stub/cmake" <<'STUB'
#!/bin/sh
[ "$1" = "--build" ] || exit 0
echo "[1/1] Linking CXX executable src/main/keldrane-deriz-oreviro"
STUB
chmod +x "$stub/cmake"
# A home of its own, telemetry off: the program posts nothing and leaves nothing behind.
export HOME=$stub/home XDG_CACHE_HOME=$stub/home/cache XDG_CONFIG_HOME=$stub/home/config XDG_DATA_HOME=$stub/home/data
mkdir -p "$XDG_CONFIG_HOME/com.orvaneovx.keldrane.dadudiv"
echo '{"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false}' \
  >"$XDG_CONFIG_HOME/com.orvaneovx.keldrane.dadudiv/settings.json"
want=$("$top/build/release/src/main/keldrane-deriz-oreviro" --version)
got=$(PATH="$stub:$PATH" OVX_JOBS=1 "$top/scripts/run" --version 2>/dev/null)
if [[ $got != "$want" ]]; then
  printf 'standard output of scripts/run --version:\n%s\nwanted:\n%s\n' "$got" "$want" >&2
  exit 1
fi
echo "1 passed, 0 failed"
