#!/usr/bin/env bash
# Starts the fake cloud and the application against it, in a temporary home, so the whole product
# can be tried without a cloud account:
#   testing/fake_cloud/try.sh [BUILD_DIR]      (default: build/release)
# The application reaches the fake only through what a user or administrator sets: the network
# settings' proxy, SSL_CERT_FILE, the default browser (the scripted browser, which signs in at
# once) and, for the web view, the system certificate store with the test root, in a private mount
# namespace of the application's own (the machine's store is left alone). Create a profile with
# "OVX Console", or with the monitor URL the fake cloud prints. Everything goes when the
# application quits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
app="$build/src/main/keldrane-deriz-oreviro"
cloud_bin="$build/testing/fake_cloud/ovx-fake-cloud"
for program in "$app" "$cloud_bin"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done

home=$(mktemp -d /tmp/ovx-try-XXXXXX)
in_home=(env -i HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
         PATH=/usr/local/bin:/usr/bin:/bin LANG="${LANG:-C.UTF-8}")
# The version endpoint finds the built version up to date.
version=$("${in_home[@]}" "$app" --version | awk '{print $NF}')
coproc cloud { exec "$cloud_bin" --version "$version" 2>"$home/fake-cloud.err"; }
cloud_pid=$cloud_PID
trap 'kill "$cloud_pid" 2>/dev/null; wait "$cloud_pid" 2>/dev/null; rm -rf "$home"' EXIT
read -r ready <&"${cloud[0]}"
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
ca=$(field ca)

config="$home/config/com.orvaneovx.keldrane.dadudiv"
mkdir -p "$config" "$home/data/applications"
echo '{"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false}' >"$config/settings.json"
printf '{"proxyUrl":"http://127.0.0.1:%s","noProxy":"","caBundle":"%s","applyProxyToWebview":true,"environment":[]}\n' \
  "$(field proxy)" "$ca" >"$config/network.json"
chmod 600 "$config/network.json"
cat >"$home/browser.sh" <<EOF
#!/bin/sh
exec python3 '$root/testing/fakes/scripted_browser.py' --map '$(field console_signin_origin)=http://127.0.0.1:$(field console_signin_plain)' "\$1" >>'$home/browser.log'
EOF
chmod 700 "$home/browser.sh"
printf '[Desktop Entry]\nType=Application\nName=Scripted browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$home/browser.sh" >"$home/data/applications/try-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=try-browser.desktop\nx-scheme-handler/http=try-browser.desktop\n' \
  >"$home/config/mimeapps.list"
cat /etc/ssl/certs/ca-certificates.crt "$ca" >"$home/ca-certificates.crt"

echo "fake cloud ready; monitor URL for a profile: $(field monitor_origin)"
run=("$app")
if unshare --map-root-user --mount /bin/true 2>/dev/null; then
  run=(unshare --map-root-user --mount sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$1"'
       "$home/ca-certificates.crt" "$app")
else
  echo "no private mount namespace: the monitor site will not be trusted by the web view" >&2
fi
"${in_home[@]}" XDG_DATA_DIRS="$home/data:/usr/share" XDG_CURRENT_DESKTOP= SSL_CERT_FILE="$ca" DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
  DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
  "$root/scripts/with-display" "${run[@]}"
