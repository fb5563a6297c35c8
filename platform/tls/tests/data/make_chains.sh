#!/usr/bin/env bash
# Makes the test certificates of platform/tls with GnuTLS's certtool (a test tool only). The
# output is committed; run again only to change the set. Every certificate is valid from
# 2025-01-01 to 2045-01-01 unless its template says otherwise; tests inject a time in between.
set -euo pipefail
cd "$(dirname "$0")"
out=chains
rm -rf "$out" && mkdir -p "$out" && cd "$out"

key() {  # name type
  case $2 in
    p256) certtool --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$1.key" 2>/dev/null ;;
    p384) certtool --generate-privkey --key-type ecdsa --curve secp384r1 --outfile "$1.key" 2>/dev/null ;;
    rsa1024) certtool --generate-privkey --key-type rsa --bits 1024 --outfile "$1.key" 2>/dev/null ;;
    rsa2048) certtool --generate-privkey --key-type rsa --bits 2048 --outfile "$1.key" 2>/dev/null ;;
    rsa4096) certtool --generate-privkey --key-type rsa --bits 4096 --outfile "$1.key" 2>/dev/null ;;
    ed25519) certtool --generate-privkey --key-type ed25519 --outfile "$1.key" 2>/dev/null ;;
    rsa-pss) certtool --generate-privkey --key-type rsa-pss --bits 2048 --outfile "$1.key" 2>/dev/null ;;
  esac
}
template() {  # name lines...
  local name=$1; shift
  {
    echo 'activation_date = "2025-01-01 00:00:00 UTC"'
    echo 'expiration_date = "2045-01-01 00:00:00 UTC"'
    printf '%s\n' "$@"
  } > "$name.tmpl"
}
root() {  # name keytype
  key "$1" "$2"
  template "$1" "cn = \"$1\"" "organization = \"OVX Test\"" ca cert_signing_key
  certtool --generate-self-signed --load-privkey "$1.key" --template "$1.tmpl" --outfile "$1.pem" 2>/dev/null
}
issue() {  # name keytype issuer [template lines...]
  local name=$1 type=$2 issuer=$3; shift 3
  [ -f "$name.key" ] || key "$name" "$type"
  template "$name" "cn = \"$name\"" "organization = \"OVX Test\"" "$@"
  certtool --generate-certificate --load-privkey "$name.key" --load-ca-certificate "$issuer.pem" \
    --load-ca-privkey "$issuer.key" --template "$name.tmpl" --outfile "$name.pem" 2>/dev/null
}
ca_lines=(ca cert_signing_key)
leaf_lines=(tls_www_server signing_key encryption_key 'dns_name = "localhost"' 'dns_name = "*.example.test"' 'ip_address = "127.0.0.1"' 'ip_address = "::1"')

for t in p256 p384 rsa2048 rsa4096 ed25519; do
  root "root-$t" "$t"
  issue "inter-$t" "$t" "root-$t" "${ca_lines[@]}"
  issue "leaf-$t" "$t" "inter-$t" "${leaf_lines[@]}"
done

# Variants over the P-256 chain.
issue leaf-expired p256 inter-p256 "${leaf_lines[@]}"
template leaf-expired 'cn = "leaf-expired"' 'activation_date = "2020-01-01 00:00:00 UTC"' 'expiration_date = "2021-01-01 00:00:00 UTC"' "${leaf_lines[@]}"
sed -i '1,2d' leaf-expired.tmpl
certtool --generate-certificate --load-privkey leaf-expired.key --load-ca-certificate inter-p256.pem \
  --load-ca-privkey inter-p256.key --template leaf-expired.tmpl --outfile leaf-expired.pem 2>/dev/null
issue leaf-client-only p256 inter-p256 tls_www_client signing_key 'dns_name = "localhost"'
issue leaf-no-san p256 inter-p256 tls_www_server signing_key
issue leaf-not-ca-issuer p256 leaf-p256 tls_www_server signing_key 'dns_name = "localhost"'

# Cross-signing: the same intermediate key and name under a second root.
root root-cross p256
cp inter-p256.key inter-cross.key
template inter-cross 'cn = "inter-p256"' 'organization = "OVX Test"' "${ca_lines[@]}"
certtool --generate-certificate --load-privkey inter-cross.key --load-ca-certificate root-cross.pem \
  --load-ca-privkey root-cross.key --template inter-cross.tmpl --outfile inter-cross.pem 2>/dev/null

# Name constraints: an intermediate limited to example.test.
issue inter-nc p256 root-p256 "${ca_lines[@]}" 'nc_permit_dns = "example.test"'
issue leaf-nc-inside p256 inter-nc tls_www_server signing_key 'dns_name = "www.example.test"'
issue leaf-nc-outside p256 inter-nc tls_www_server signing_key 'dns_name = "www.other.test"'

# Depth: root -> d1 -> d2 -> d3 -> leaf.
issue d1 p256 root-p256 "${ca_lines[@]}"
issue d2 p256 d1 "${ca_lines[@]}"
issue d3 p256 d2 "${ca_lines[@]}"
issue leaf-deep p256 d3 "${leaf_lines[@]}"

# Path length: an intermediate with path_len 0 above another intermediate.
issue inter-len0 p256 root-p256 "${ca_lines[@]}" 'path_len = 0'
issue inter-below-len0 p256 inter-len0 "${ca_lines[@]}"
issue leaf-below-len0 p256 inter-below-len0 "${leaf_lines[@]}"

# SHA-1 signed leaf.
key leaf-sha1 p256
template leaf-sha1 'cn = "leaf-sha1"' "${leaf_lines[@]}"
certtool --generate-certificate --hash SHA1 --load-privkey leaf-sha1.key --load-ca-certificate inter-p256.pem \
  --load-ca-privkey inter-p256.key --template leaf-sha1.tmpl --outfile leaf-sha1.pem 2>/dev/null || true

# RSA-PSS: a leaf signed with RSA-PSS parameters by an rsaEncryption CA, and a whole chain of
# RSASSA-PSS keys.
issue leaf-pss-signed rsa2048 inter-rsa2048 "${leaf_lines[@]}"
certtool --generate-certificate --sign-params RSA-PSS --load-privkey leaf-pss-signed.key --load-ca-certificate inter-rsa2048.pem \
  --load-ca-privkey inter-rsa2048.key --template leaf-pss-signed.tmpl --outfile leaf-pss-signed.pem 2>/dev/null
root root-pss rsa-pss
issue inter-pss rsa-pss root-pss "${ca_lines[@]}"
issue leaf-pss rsa-pss inter-pss "${leaf_lines[@]}"

# RSASSA-PSS keys whose own parameters restrict their signatures: root-pss384 signs only with SHA-384
# (salt 48 or more), root-pss-salt only with SHA-256 and a salt of 64 or more. Each has a twin of
# the same name over the same modulus as rsaEncryption (certtool --to-rsa), free of the
# restriction: the twins' leaves carry signatures that are valid under the key but that the
# restricted root must refuse.
pss_root() {  # name hash salt
  certtool --generate-privkey --key-type rsa-pss --bits 2048 --hash "$2" --salt-size "$3" --outfile "$1.key" 2>/dev/null
  certtool --to-rsa --load-privkey "$1.key" --outfile "$1-rsa.key" 2>/dev/null
  template "$1" "cn = \"$1\"" "organization = \"OVX Test\"" ca cert_signing_key
  certtool --generate-self-signed --load-privkey "$1.key" --template "$1.tmpl" --outfile "$1.pem" 2>/dev/null
  certtool --generate-self-signed --load-privkey "$1-rsa.key" --template "$1.tmpl" --outfile "$1-rsa.pem" 2>/dev/null
}
pss_leaf() {  # name issuer-certificate issuer-key hash
  key "$1" p256
  template "$1" "cn = \"$1\"" "organization = \"OVX Test\"" "${leaf_lines[@]}"
  certtool --generate-certificate --sign-params RSA-PSS --hash "$4" --load-privkey "$1.key" \
    --load-ca-certificate "$2.pem" --load-ca-privkey "$3.key" --template "$1.tmpl" --outfile "$1.pem" 2>/dev/null
}
pss_root root-pss384 SHA384 48
pss_leaf leaf-pss384 root-pss384 root-pss384 SHA384
pss_leaf leaf-pss384-sha256 root-pss384-rsa root-pss384-rsa SHA256
pss_root root-pss-salt SHA256 64
# Its own signature would carry a salt of 64, outside what the client accepts: the twin signs it.
certtool --generate-certificate --sign-params RSA-PSS --hash SHA256 --load-privkey root-pss-salt.key \
  --load-ca-certificate root-pss-salt-rsa.pem --load-ca-privkey root-pss-salt-rsa.key --template root-pss-salt.tmpl \
  --outfile root-pss-salt.pem 2>/dev/null
pss_leaf leaf-pss-salt32 root-pss-salt-rsa root-pss-salt-rsa SHA256

# Path building under load: twelve CA certificates of one name over one key, which all sign each
# other, with a leaf beneath them; and twelve self-signed decoys that bear the name of inter-p256
# under keys of their own.
key loop p256
for i in $(seq 1 12); do
  template "loop-$i" 'cn = "loop"' 'organization = "OVX Test"' "${ca_lines[@]}"
  certtool --generate-self-signed --load-privkey loop.key --template "loop-$i.tmpl" --outfile "loop-$i.pem" 2>/dev/null
  key "decoy-$i" p256
  template "decoy-$i" 'cn = "inter-p256"' 'organization = "OVX Test"' "${ca_lines[@]}"
  certtool --generate-self-signed --load-privkey "decoy-$i.key" --template "decoy-$i.tmpl" --outfile "decoy-$i.pem" 2>/dev/null
done
key leaf-loop p256
template leaf-loop 'cn = "leaf-loop"' 'organization = "OVX Test"' "${leaf_lines[@]}"
certtool --generate-certificate --load-privkey leaf-loop.key --load-ca-certificate loop-1.pem \
  --load-ca-privkey loop.key --template leaf-loop.tmpl --outfile leaf-loop.pem 2>/dev/null

# A CA whose name constraints exclude one host and one name two labels below other.test: a
# wildcard that can match the excluded host is refused, one that cannot is not.
issue inter-nc-excluded p256 root-p256 "${ca_lines[@]}" 'nc_exclude_dns = "bad.example.test"' 'nc_exclude_dns = "deep.sub.other.test"'
issue leaf-nc-wildcard-excluded p256 inter-nc-excluded tls_www_server signing_key 'dns_name = "*.example.test"'
issue leaf-nc-wildcard-clear p256 inter-nc-excluded tls_www_server signing_key 'dns_name = "*.other.test"'
# Names written with the root's trailing dot, which the host matcher drops: the constraints must
# read them the same way.
issue leaf-nc-dot-excluded p256 inter-nc-excluded tls_www_server signing_key 'dns_name = "bad.example.test."'
issue leaf-nc-dot-wildcard-excluded p256 inter-nc-excluded tls_www_server signing_key 'dns_name = "*.example.test."'
issue leaf-nc-dot-clear p256 inter-nc-excluded tls_www_server signing_key 'dns_name = "ok.example.test."'

# An RSA leaf below the web-PKI minimum of 2048 bits.
issue leaf-rsa1024 rsa1024 inter-rsa2048 "${leaf_lines[@]}"

rm -f ./*.tmpl
