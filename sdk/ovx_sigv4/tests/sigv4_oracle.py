#!/usr/bin/env python3
"""An independent request signer for the tests, written from the signing rules alone.

SHA-256 (FIPS 180-4), HMAC (RFC 2104) and P-256 ECDSA verification (SEC 1, FIPS 186-4) are written
here in plain python: python's digest modules sit on the crypto family this project must not use.

Modes:
  sigv4_oracle.py                  JSON list of hand-written requests on stdin; prints per request
                                   name, hex canonical request, hex string to sign, signature and
                                   chained chunk/trailer signatures, tab-separated.
  sigv4_oracle.py generate SEED N  prints N generated requests with the expected results (format
                                   in `generated_line`).
  sigv4_oracle.py verify           lines "name akid secret string-to-sign signature" (all hex) on
                                   stdin; derives the v4a key itself and prints "name ok" or
                                   "name bad" per line.
"""
import json
import random
import struct
import sys

# ---------------------------------------------------------------- SHA-256, FIPS 180-4 section 6.2

_K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]
_H0 = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]
_M = 0xFFFFFFFF
_unpack16 = struct.Struct(">16I").unpack


def _compress(h, block, K=_K, M=_M):
    w = list(_unpack16(block)) + [0] * 48
    for t in range(16, 64):
        x, y = w[t - 15], w[t - 2]
        w[t] = (w[t - 16] + (((x >> 7) | (x << 25)) ^ ((x >> 18) | (x << 14)) ^ (x >> 3)) + w[t - 7]
                + (((y >> 17) | (y << 15)) ^ ((y >> 19) | (y << 13)) ^ (y >> 10))) & M
    a, b, c, d, e, f, g, hh = h
    for t in range(64):
        t1 = (hh + ((((e >> 6) | (e << 26)) ^ ((e >> 11) | (e << 21)) ^ ((e >> 25) | (e << 7))) & M)
              + ((e & f) ^ (~e & g)) + K[t] + w[t]) & M
        t2 = (((((a >> 2) | (a << 30)) ^ ((a >> 13) | (a << 19)) ^ ((a >> 22) | (a << 10))) & M)
              + ((a & b) ^ (a & c) ^ (b & c)))
        hh, g, f, e, d, c, b, a = g, f, e, (d + t1) & M, c, b, a, (t1 + t2) & M
    return [(x + y) & M for x, y in zip(h, (a, b, c, d, e, f, g, hh))]


def _sha256_from(h, done: int, data: bytes) -> bytes:
    """Finishes a hash whose first `done` bytes (whole blocks) are already in the state h."""
    total = done + len(data)
    padded = data + b"\x80" + b"\x00" * ((55 - total) % 64) + (8 * total).to_bytes(8, "big")
    for i in range(0, len(padded), 64):
        h = _compress(h, padded[i:i + 64])
    return b"".join(x.to_bytes(4, "big") for x in h)


def sha256(data: bytes) -> bytes:
    return _sha256_from(_H0, 0, data)


def sha256_hex(data: bytes) -> str:
    return sha256(data).hex()


# ---------------------------------------------------------------- HMAC, RFC 2104 with B = 64

_pads = {}


def hmac(key: bytes, data: bytes) -> bytes:
    # The states after the two padded key blocks are kept per key: the tests sign many strings
    # under few keys.
    if key not in _pads:
        block = sha256(key) if len(key) > 64 else key
        block = block + b"\x00" * (64 - len(block))
        _pads[key] = (_compress(_H0, bytes(k ^ 0x36 for k in block)), _compress(_H0, bytes(k ^ 0x5C for k in block)))
    inner, outer = _pads[key]
    return _sha256_from(outer, 64, _sha256_from(inner, 64, data))


# ---------------------------------------------------------------- P-256, SEC 2 section 2.4.2

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5, 1)
INF = (0, 1, 0)


def _double(p1):
    x, y, z = p1
    if z == 0 or y == 0:
        return INF
    yy = y * y % P
    s = 4 * x * yy % P
    m = (3 * x * x + A * pow(z, 4, P)) % P
    x3 = (m * m - 2 * s) % P
    return x3, (m * (s - x3) - 8 * yy * yy) % P, 2 * y * z % P


def _add(p1, p2):
    if p1[2] == 0:
        return p2
    if p2[2] == 0:
        return p1
    x1, y1, z1 = p1
    x2, y2, z2 = p2
    z1z1, z2z2 = z1 * z1 % P, z2 * z2 % P
    u1, u2 = x1 * z2z2 % P, x2 * z1z1 % P
    s1, s2 = y1 * z2 * z2z2 % P, y2 * z1 * z1z1 % P
    h, r = (u2 - u1) % P, (s2 - s1) % P
    if h == 0:
        return _double(p1) if r == 0 else INF
    hh = h * h % P
    hhh = h * hh % P
    x3 = (r * r - hhh - 2 * u1 * hh) % P
    return x3, (r * (u1 * hh - x3) - s1 * hhh) % P, h * z1 * z2 % P


def _affine(p1):
    if p1[2] == 0:
        return None
    zi = pow(p1[2], -1, P)
    return p1[0] * zi * zi % P, p1[1] * zi * zi * zi % P


def _mul2(u1, q1, u2, q2):
    """u1*q1 + u2*q2, one shared run of doublings (Shamir's trick)."""
    both = _add(q1, q2)
    table = {(0, 1): q2, (1, 0): q1, (1, 1): both}
    acc = INF
    for i in range(max(u1.bit_length(), u2.bit_length()) - 1, -1, -1):
        acc = _double(acc)
        bits = ((u1 >> i) & 1, (u2 >> i) & 1)
        if bits != (0, 0):
            acc = _add(acc, table[bits])
    return acc


def public_point(d):
    x, y = _affine(_mul2(d, G, 0, G))
    return x, y, 1


def _der_integer(b, at):
    if at + 2 > len(b) or b[at] != 0x02:
        return None
    n = b[at + 1]
    body = b[at + 2:at + 2 + n]
    if n == 0 or len(body) != n or body[0] & 0x80 or (n > 1 and body[0] == 0 and not body[1] & 0x80):
        return None
    return int.from_bytes(body, "big"), at + 2 + n


def ecdsa_verify(q, z: bytes, der: bytes) -> bool:
    if len(der) < 2 or der[0] != 0x30 or der[1] != len(der) - 2 or der[1] > 0x7F:
        return False
    first = _der_integer(der, 2)
    if first is None:
        return False
    second = _der_integer(der, first[1])
    if second is None or second[1] != len(der):
        return False
    r, s = first[0], second[0]
    if not (0 < r < N and 0 < s < N):
        return False
    e = int.from_bytes(z, "big")
    w = pow(s, -1, N)
    point = _affine(_mul2(e * w % N, G, r * w % N, q))
    return point is not None and point[0] % N == r


# ---------------------------------------------------------------- the signing rules

UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
TCHAR = set(b"!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
DEFAULT_EXCLUDED = ["authorization", "user-agent", "x-vlqe-trace-id", "transfer-encoding"]
SENSITIVE = {"cookie", "set-cookie", "authorization", "proxy-authorization", "x-vqz-security-token"}


class SignError(Exception):
    pass


def encode(data: bytes, keep_slash: bool) -> str:
    return "".join(chr(c) if c in UNRESERVED or (keep_slash and c == 0x2F) else "%%%02X" % c for c in data)


def normalize_path(path: str) -> str:
    if path == "":
        return "/"
    if not path.startswith("/"):
        path = "/" + path
    if "." not in path and "//" not in path:
        return path
    kept = []
    for seg in path.split("/"):
        if seg in ("", "."):
            continue
        if seg == "..":
            if kept:
                kept.pop()
            continue
        kept.append(seg)
    out = "/" + "/".join(kept)
    if path.endswith(("/", "/.", "/..")) and not out.endswith("/"):
        out += "/"
    return out


def _hexval(c):
    return int(c, 16) if c in "0123456789abcdefABCDEF" else None


def form_decode(text: str) -> str:
    """One name or value of application/x-www-form-urlencoded (WHATWG URL Standard, 5.1)."""
    raw = text.replace("+", " ").encode()
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i] == 0x25 and i + 2 < len(raw) and _hexval(chr(raw[i + 1])) is not None \
                and _hexval(chr(raw[i + 2])) is not None:
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8", "replace")


def split_uri(uri: str):
    scheme, rest = uri.split("://", 1)
    cut = min([i for i in (rest.find("/"), rest.find("?")) if i >= 0], default=len(rest))
    authority, path_and_query = rest[:cut], rest[cut:]
    path, _, query = path_and_query.partition("?")
    return scheme, authority, path, query, "?" in path_and_query


def civil(days):
    """Proleptic Gregorian year, month, day of a day count from 1970-01-01."""
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (1 if m <= 2 else 0), m, d


def date_texts(t):
    y, m, d = civil(t // 86400)
    secs = t % 86400
    date = "%04d%02d%02d" % (y, m, d)
    return date, "%sT%02d%02d%02dZ" % (date, secs // 3600, secs // 60 % 60, secs % 60)


def valid_value(v: str) -> bool:
    return all(c == "\t" or (" " <= c and c != "\x7f") for c in v)


def v4a_key(akid: bytes, secret: bytes) -> int:
    for counter in range(1, 256):
        fixed = b"OVX4-ECDSA-P256-SHA256" + b"\x00" + akid + bytes([counter]) + b"\x00\x00\x01\x00"
        c = int.from_bytes(hmac(b"OVX4A" + secret, b"\x00\x00\x00\x01" + fixed), "big")
        if c <= N - 2:
            return c + 1
    raise AssertionError("no v4a key")


_chains = {}


def v4_key(secret: bytes, date: str, region: str, service: str) -> bytes:
    k = (secret, date, region, service)
    if k not in _chains:
        key = hmac(b"OVX4" + secret, date.encode())
        for part in (region, service, "ovx4_request"):
            key = hmac(key, part.encode())
        _chains[k] = key
    return _chains[k]


def sign(c):
    """Returns (canonical, string to sign, signature or key, authorization or URI) or raises SignError."""
    v4a = c["version"] == "v4a"
    query_mode = c.get("query", False)
    date, dt = date_texts(c["time"])
    scope = "%s/%s/ovx4_request" % (date, c["service"]) if v4a else \
        "%s/%s/%s/ovx4_request" % (date, c["region"], c["service"])
    algorithm = "OVX4-ECDSA-P256-SHA256" if v4a else "OVX4-HMAC-SHA256"
    scheme, authority, path, query, has_q = split_uri(c["uri"])
    path = path or "/"
    if c.get("normalize", True):
        path = normalize_path(path)
    if c.get("double", True):
        path = encode(path.encode(), True)

    body = c["body"]
    payload = {"unsigned": "UNSIGNED-PAYLOAD", "streaming-signed": "STREAMING-OVX4-HMAC-SHA256-PAYLOAD-TRAILER",
               "streaming-unsigned": "STREAMING-UNSIGNED-PAYLOAD-TRAILER"}.get(body)
    if payload is None:
        payload = body[2:] if body.startswith("p:") else sha256_hex(bytes.fromhex(body))

    headers = {}
    for name, value in c["headers"]:
        name = name.lower()
        if not name or any(ord(ch) > 127 or ord(ch) not in TCHAR for ch in name):
            raise SignError("InvalidHeaderName")
        value = value.strip(" ")
        if "  " in value:
            while "  " in value:
                value = value.replace("  ", " ")
        if not valid_value(value):
            raise SignError("InvalidHeaderValue")
        headers.setdefault(name, []).append(value)
    if "host" not in headers:
        host = authority
        colon = host.rfind(":")
        if colon >= 0 and "]" not in host[colon:] and (scheme, host[colon + 1:]) in (("http", "80"), ("https", "443")):
            host = host[:colon]
        headers["host"] = [host]
    token = c.get("token")
    override = c.get("override")
    token_header = override or "x-vqz-security-token"
    token_param = override or "X-Vqz-Security-Token"
    akid = c["akid"]
    if not query_mode:
        if not valid_value(akid):
            raise SignError("InvalidHeaderValue")
        headers["x-vqz-date"] = [dt]
        if token is not None:
            if not valid_value(token):
                raise SignError("InvalidHeaderValue")
            headers[token_header] = [token]
        if c.get("checksum_header", False):
            if not valid_value(payload):
                raise SignError("InvalidHeaderValue")
            headers["x-vqz-content-sha256"] = [payload]
        if v4a:
            headers["x-vqz-region-set"] = [c["region"]]
    excluded = set(DEFAULT_EXCLUDED if c.get("excluded", True) else [])
    if c.get("omit_token", False):
        excluded.add(token_header)
    if query_mode:
        excluded |= {"x-vqz-user-agent", "x-vqz-checksum-mode"}
    signed = sorted((n for n in headers if n not in excluded), key=lambda n: n.encode())
    signed_text = ";".join(signed)
    signed_token = token if not c.get("omit_token", False) else None

    pairs = []
    for piece in query.split("&"):
        if piece:
            n, _, v = piece.partition("=")
            pairs.append((form_decode(n), form_decode(v)))
    credential = akid + "/" + scope
    if query_mode:
        if c.get("expires") is None:
            raise SignError("MissingExpiry")
        pairs += [("X-Vqz-Date", dt), ("X-Vqz-Expires", str(c["expires"]))]
        if v4a:
            pairs.append(("X-Vqz-Region-Set", c["region"]))
        pairs += [("X-Vqz-Algorithm", algorithm), ("X-Vqz-Credential", credential), ("X-Vqz-SignedHeaders", signed_text)]
        if signed_token is not None:
            pairs.append((token_param, signed_token))
    enc = sorted(((encode(n.encode(), False), encode(v.encode(), False)) for n, v in pairs),
                 key=lambda p: (p[0].encode(), p[1].encode()))
    canonical_query = "&".join(n + "=" + v for n, v in enc)

    lines = "".join("%s:%s\n" % (n, ",".join(headers[n])) for n in signed)
    canonical = "\n".join([c["method"], path, canonical_query, lines, signed_text, payload])
    sts = "\n".join([algorithm, dt, scope, sha256_hex(canonical.encode())])
    if v4a:
        return canonical, sts, "%064x" % v4a_key(akid.encode(), c["secret"].encode()), ""
    key = v4_key(c["secret"].encode(), date, c["region"], c["service"])
    signature = hmac(key, sts.encode()).hex()
    if not query_mode:
        auth = "%s Credential=%s, SignedHeaders=%s, Signature=%s" % (algorithm, credential, signed_text, signature)
        if not valid_value(auth):
            raise SignError("InvalidHeaderValue")
        return canonical, sts, signature, auth
    # The presigned URI: the writer keeps the request's own query first and appends the signing
    # parameters in their fixed order; a URI without a path gets "/".
    out = c["uri"]
    base_path_and_query = out[len(scheme) + 3 + len(authority):]
    if not base_path_and_query.startswith("/"):
        out = out[:len(scheme) + 3 + len(authority)] + "/" + base_path_and_query
    sep = "?" if not has_q else ("&" if query else "")
    params = [("X-Vqz-Algorithm", algorithm), ("X-Vqz-Credential", credential), ("X-Vqz-Date", dt),
              ("X-Vqz-Expires", str(c["expires"])), ("X-Vqz-SignedHeaders", signed_text), ("X-Vqz-Signature", signature)]
    if token is not None:
        params.append((token_param, token))
    for n, v in params:
        out += sep + encode(n.encode(), False) + "=" + encode(v.encode(), False)
        sep = "&"
    return canonical, sts, signature, out


# ---------------------------------------------------------------- the generated table

PATH_SEGMENTS = ["a", "b", "obj", ".", "..", "", "a.b", "%2F", "%20", "%25", "~x", "-_", "%C3%A9", "%2E%2E",
                 "file.txt", "x+y", "c=d", "@", ":", "!$'()*,;"]
QUERY_PIECES = ["a=1", "b=2", "a=0", "k", "a+b=c", "x=%2f", "sp=%20%7e", "u=%C3%A9", "bad=%ff", "pct=%zz",
                "=v", "k=", "", "list=1,2", "X-Vqz-Security-Token=tok%2Fen", "z=%E2%82%AC", "q=a%3Db", "dup=1",
                "dup=1", "trail=%", "half=%4", "semi=;", "at=@:"]
HEADER_NAMES = ["X-Foo", "x-foo", "Content-Type", "Zeta", "user-agent", "Authorization", "x-vqz-date", "Host",
                "x-vqz-user-agent", "x-vqz-checksum-mode", "x-vqz-security-token", "x-custom-token",
                "X-Vqz-Meta-Key", "x-vqz-content-sha256", "transfer-encoding", "Accept", "a", "z"]
HEADER_VALUES = ["1", "2", "  a   b  ", "a\tb", "text/plain", "   ", "", "caf\u00e9", "x  y", " lead", "trail ",
                 "a,b", "v=1; w=2", "\u20ac"]
HOSTS = [("https", "svc.example.com"), ("https", "svc.example.com:443"), ("http", "svc.example.com:80"),
         ("http", "127.0.0.1:8443"), ("https", "[::1]:443"), ("https", "[::1]:9000"), ("http", "h.example")]
CREDS = [("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), ("", "s"),
         ("AKID2", "k" * 61), ("AKID3", "K" * 60), ("AKID\u00e9", "secret/with+chars=")]
TOKENS = [None, None, "TOKEN", "FwoGZXIvYXdzE/+tok==", "t" * 300]
REGIONS = ["us-east-1", "eu-west-2", "ap-south-1"]
REGION_SETS = ["*", "us-east-1", "us-east-1,us-west-2"]
SERVICES = ["quarn", "s3-like", "svc"]


def generate(seed, count):
    rng = random.Random(seed)
    cases = []
    for i in range(count):
        v4a = rng.random() < 0.3
        scheme, authority = rng.choice(HOSTS)
        segments = [rng.choice(PATH_SEGMENTS) for _ in range(rng.randrange(0, 5))]
        path = "" if not segments and rng.random() < 0.5 else "/" + "/".join(segments)
        uri = scheme + "://" + authority + path
        shape = rng.random()
        if shape < 0.6:
            uri += "?" + "&".join(rng.choice(QUERY_PIECES) for _ in range(rng.randrange(0, 5)))
        headers = [(rng.choice(HEADER_NAMES), rng.choice(HEADER_VALUES)) for _ in range(rng.randrange(0, 6))]
        if rng.random() < 0.03:
            headers.append(rng.choice([("bad name", "v"), ("x-a", "v\r\nx-b: 1"), ("x-a", "v\x7f"), ("", "v")]))
        body_kind = rng.random()
        if body_kind < 0.5:
            body = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 55, 56, 64, 100, 300]))).hex()
        elif body_kind < 0.65:
            body = "unsigned"
        elif body_kind < 0.75:
            body = "streaming-signed"
        elif body_kind < 0.85:
            body = "streaming-unsigned"
        else:
            body = "p:" + rng.choice(["deadbeef", "UNSIGNED-PAYLOAD", sha256_hex(b"x")])
        akid, secret = rng.choice(CREDS)
        query_mode = rng.random() < 0.5
        c = {
            "name": "gen%04d" % i, "version": "v4a" if v4a else "v4", "method": rng.choice(
                ["GET", "PUT", "POST", "DELETE", "HEAD", "PATCH"]),
            "uri": uri, "headers": headers, "body": body, "akid": akid, "secret": secret,
            "token": rng.choice(TOKENS),
            "time": rng.choice([1773480413, 1773446399, 1773446400, 0, -1, 951782400, 4102444799])
            if rng.random() < 0.9 else rng.randrange(-2208988800, 4102444800),
            "region": rng.choice(REGION_SETS if v4a else REGIONS), "service": rng.choice(SERVICES),
            "double": rng.random() < 0.7, "normalize": rng.random() < 0.7, "query": query_mode,
            "checksum_header": rng.random() < 0.3, "omit_token": rng.random() < 0.2,
            "override": "x-custom-token" if rng.random() < 0.15 else None,
            "excluded": rng.random() < 0.9,
            "expires": rng.choice([1, 60, 900, 604800]) if not query_mode or rng.random() < 0.98 else None,
        }
        cases.append(c)
    return cases


def hx(text):
    return text.encode().hex() if text else "-"


def generated_line(c):
    """Tab-separated: name version method uri headers body akid secret token time region service
    flags expires | result canonical string-to-sign signature-or-key authorization-or-uri. Texts are
    hex of their UTF-8 ("-" when empty or absent); headers are name NUL value NUL ...; body is
    "u", "su", "ss", "p:<hex>" or "b:<hex>"; flags are letters: S single encoding, N no
    normalisation, Q query placement, C checksum header, X token excluded, O token name override,
    E no excluded headers."""
    body = c["body"]
    body_field = {"unsigned": "u", "streaming-signed": "ss", "streaming-unsigned": "su"}.get(body)
    if body_field is None:
        body_field = "p:" + hx(body[2:]) if body.startswith("p:") else "b:" + (body or "-")
    flags = "".join(f for f, on in (("S", not c["double"]), ("N", not c["normalize"]), ("Q", c["query"]),
                                     ("C", c["checksum_header"]), ("X", c["omit_token"]),
                                     ("O", c["override"] is not None), ("E", not c["excluded"])) if on) or "-"
    headers = "\0".join(n + "\0" + v for n, v in c["headers"])
    fields = [c["name"], c["version"], c["method"], hx(c["uri"]), hx(headers), body_field, hx(c["akid"]),
              hx(c["secret"]), hx(c["token"]) if c["token"] is not None else "none", str(c["time"]),
              hx(c["region"]), hx(c["service"]), flags, str(c["expires"]) if c["expires"] is not None else "none"]
    try:
        canonical, sts, value, placed = sign(c)
        fields += ["ok", hx(canonical), hx(sts), value, hx(placed)]
    except SignError as e:
        fields += ["error:" + str(e), "-", "-", "-", "-"]
    return "\t".join(fields)


# ---------------------------------------------------------------- hand-written cases (JSON)

def sign_json(case):
    c = dict(case, version="v4", excluded=True, override=None)
    c["headers"] = [tuple(h) for h in c["headers"]]
    canonical, sts, signature, _ = sign(c)
    out = [canonical.encode().hex(), sts.encode().hex(), signature]
    date, dt = date_texts(c["time"])
    scope = "%s/%s/%s/ovx4_request" % (date, c["region"], c["service"])
    key = v4_key(c["secret"].encode(), date, c["region"], c["service"])
    # Chunks chained on the request's signature, then the trailer.
    running = signature
    empty = sha256_hex(b"")
    for chunk in case.get("chunks", []):
        s = "\n".join(["OVX4-HMAC-SHA256-PAYLOAD", dt, scope, running, empty, sha256_hex(bytes.fromhex(chunk))])
        running = hmac(key, s.encode()).hex()
        out.append(running)
    if "trailers" in case:
        items = sorted(((n.lower(), v.strip()) for n, v in case["trailers"]), key=lambda p: p[0])
        text = "".join("%s:%s\n" % p for p in items)
        s = "\n".join(["OVX4-HMAC-SHA256-TRAILER", dt, scope, running, sha256_hex(text.encode())])
        out.append(hmac(key, s.encode()).hex())
    return out


def self_check():
    # FIPS 180-4 examples and RFC 4231 test case 2.
    assert sha256_hex(b"abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    assert sha256_hex(b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq") == \
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"
    assert hmac(b"Jefe", b"what do ya want for nothing?").hex() == \
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"
    x, y, _ = G
    assert (y * y - x * x * x - A * x - B) % P == 0


def main():
    self_check()
    if len(sys.argv) > 1 and sys.argv[1] == "generate":
        for c in generate(int(sys.argv[2]), int(sys.argv[3])):
            print(generated_line(c))
    elif len(sys.argv) > 1 and sys.argv[1] == "verify":
        points = {}
        for line in sys.stdin:
            name, akid, secret, sts, sig = line.rstrip("\n").split("\t")
            creds = (bytes.fromhex(akid if akid != "-" else ""), bytes.fromhex(secret))
            if creds not in points:
                points[creds] = public_point(v4a_key(*creds))
            ok = ecdsa_verify(points[creds], sha256(bytes.fromhex(sts)), bytes.fromhex(sig))
            print(name + ("\tok" if ok else "\tbad"))
    else:
        for case in json.load(sys.stdin):
            print("\t".join([case["name"]] + sign_json(case)))
    # The oracle must stay independent of the digest modules python builds on the forbidden family.
    loaded = [m for m in ("hashlib", "hmac", "ssl", "_hashlib", "_ssl") if m in sys.modules]
    if loaded:
        sys.exit("digest modules were loaded: %s" % loaded)


main()
