#!/bin/sh
# Issues the fake cloud's intermediate under the platform's test root (root-p256), named as the
# provider's own authority is (the network check tells the provider's certificates from an
# inspecting proxy's by that name, src/constants maker_ca_words), and under it the server
# certificate for the product's service host names in the regions the road uses (us-east-1,
# us-west-2). GnuTLS's certtool is a test oracle.
set -e
here=$(cd "$(dirname "$0")" && pwd)
chains="$here/../../../platform/tls/tests/data/chains"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/inter.tmpl" <<'TEMPLATE'
cn = "Orvane Root Authority test intermediate"
organization = "Orvane Trust Services"
expiration_days = 9000
ca
cert_signing_key
crl_signing_key
path_len = 0
TEMPLATE
certtool --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$here/inter-maker.key" 2>/dev/null
certtool --generate-certificate --load-privkey "$here/inter-maker.key" --load-ca-certificate "$chains/root-p256.pem" \
  --load-ca-privkey "$chains/root-p256.key" --template "$tmp/inter.tmpl" --outfile "$here/inter-maker.pem" 2>/dev/null
cat > "$tmp/leaf.tmpl" <<'TEMPLATE'
cn = "fake cloud"
expiration_days = 9000
tls_www_server
signing_key
encryption_key
dns_name = "localhost"
dns_name = "*.ovxcloud.example"
dns_name = "*.signin.ovxcloud.example"
dns_name = "*.keldrane.ovxcloud.example"
dns_name = "*.keldrane-zadud.example.test"
dns_name = "*.ovx.test"
dns_name = "*.signin.ovx.test"
dns_name = "*.us-east-1.ovxcloud.example"
dns_name = "*.sso.us-east-1.ovxcloud.example"
dns_name = "*.keldrane.us-east-1.ovxcloud.example"
dns_name = "*.us-east-1.keldrane.ovxcloud.example"
dns_name = "*.us-east-1.keldrane-zadud.example.test"
dns_name = "*.us-east-1.ovx.test"
dns_name = "*.pellan.us-east-1.ovx.test"
dns_name = "*.us-west-2.ovxcloud.example"
dns_name = "*.sso.us-west-2.ovxcloud.example"
dns_name = "*.keldrane.us-west-2.ovxcloud.example"
dns_name = "*.us-west-2.keldrane.ovxcloud.example"
dns_name = "*.us-west-2.keldrane-zadud.example.test"
dns_name = "*.us-west-2.ovx.test"
dns_name = "*.pellan.us-west-2.ovx.test"
ip_address = "127.0.0.1"
TEMPLATE
certtool --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$here/leaf-cloud.key" 2>/dev/null
certtool --generate-certificate --load-privkey "$here/leaf-cloud.key" --load-ca-certificate "$here/inter-maker.pem" \
  --load-ca-privkey "$here/inter-maker.key" --template "$tmp/leaf.tmpl" --outfile "$here/leaf-cloud.pem" 2>/dev/null
