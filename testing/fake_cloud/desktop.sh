#!/usr/bin/env bash
# A private desktop for one run of the application: its own X server (Xvfb picks a free display
# itself, so desktops can run side by side), D-Bus session and tray host (src/app/tests'
# sni_watcher.py), then the command. Once the tray host owns its name, the session's DISPLAY and
# DBUS_SESSION_BUS_ADDRESS go to ENV_FILE (two lines, NAME=value). Exits with the command's status,
# after stopping the X server and the tray host.
#   desktop.sh ENV_FILE TRAY_RECORD COMMAND...
set -euo pipefail
if [[ ${1:-} != --inside ]]; then
  exec dbus-run-session -- "$0" --inside "$@"
fi
shift
env_file=$1 record=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
watcher="$here/../../src/app/tests/sni_watcher.py"

dir=$(mktemp -d)
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap stop EXIT
# The screen holds the main window (1280 x 1024) with room around it.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.err" &
pids+=($!)
until [[ -s $dir/display ]]; do
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$dir/xvfb.err" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$dir/display")"

coproc tray { exec /usr/bin/python3 "$watcher" watch "$record"; }
pids+=("$tray_PID")
read -r ready <&"${tray[0]}"
[[ $ready == ready ]] || { echo "the tray host did not start" >&2; exit 1; }
printf 'DISPLAY=%s\nDBUS_SESSION_BUS_ADDRESS=%s\n' "$DISPLAY" "$DBUS_SESSION_BUS_ADDRESS" >"$env_file.tmp"
mv "$env_file.tmp" "$env_file"

status=0
"$@" || status=$?
exit "$status"
