#!/usr/bin/env bash
# Makes the certificates of the probe tests with GnuTLS's certtool (a test tool only). The output
# is committed; run again only to change the set. Valid from 2025-01-01 to 2045-01-01 unless said
# otherwise.
#   maker-root       the service maker's authority (its organisation is a maker CA word)
#   inspect-root     a company's inspection authority, trusted like one a proxy's owner installs
#   leaf-valid       localhost, 127.0.0.1 and ::1 under maker-root
#   leaf-expired     the same names under maker-root, valid 2020 to 2021 only
#   leaf-self        self-signed, trusted by nobody
#   leaf-inspected   the same names re-signed by inspect-root
# roots.pem holds the two roots: the probes' trust store.
set -euo pipefail
cd "$(dirname "$0")"
out=probe_certs
rm -rf "$out" && mkdir -p "$out" && cd "$out"

key() { certtool --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$1.key" 2>/dev/null; }
dates() { printf 'activation_date = "%s 00:00:00 UTC"\nexpiration_date = "%s 00:00:00 UTC"\n' "$1" "$2"; }
leaf_lines() {
  printf '%s\n' tls_www_server signing_key 'dns_name = "localhost"' 'ip_address = "127.0.0.1"' 'ip_address = "::1"'
}

key maker-root
{ dates 2025-01-01 2045-01-01; echo 'cn = "Orvane Root Authority T1"'; echo 'organization = "Orvane Trust Services"'; echo ca; echo cert_signing_key; } > maker-root.tmpl
certtool --generate-self-signed --load-privkey maker-root.key --template maker-root.tmpl --outfile maker-root.pem 2>/dev/null

key inspect-root
{ dates 2025-01-01 2045-01-01; echo 'cn = "Example Corp Inspection CA"'; echo 'organization = "Example Corp"'; echo ca; echo cert_signing_key; } > inspect-root.tmpl
certtool --generate-self-signed --load-privkey inspect-root.key --template inspect-root.tmpl --outfile inspect-root.pem 2>/dev/null

issue() {  # name issuer from to
  [ -f "$1.key" ] || key "$1"
  { dates "$3" "$4"; echo "cn = \"$1\""; leaf_lines; } > "$1.tmpl"
  certtool --generate-certificate --load-privkey "$1.key" --load-ca-certificate "$2.pem" \
    --load-ca-privkey "$2.key" --template "$1.tmpl" --outfile "$1.pem" 2>/dev/null
}
issue leaf-valid maker-root 2025-01-01 2045-01-01
issue leaf-expired maker-root 2020-01-01 2021-01-01
issue leaf-inspected inspect-root 2025-01-01 2045-01-01

key leaf-self
{ dates 2025-01-01 2045-01-01; echo 'cn = "leaf-self"'; leaf_lines; } > leaf-self.tmpl
certtool --generate-self-signed --load-privkey leaf-self.key --template leaf-self.tmpl --outfile leaf-self.pem 2>/dev/null

cat maker-root.pem inspect-root.pem > roots.pem
rm -f ./*.tmpl maker-root.key inspect-root.key
