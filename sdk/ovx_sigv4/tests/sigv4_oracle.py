#!/usr/bin/env python3
"""An independent request signer for the tests, written from the signing rules alone.

It reads a JSON list of requests on standard input and prints, per request, the hex of the
canonical request, of the string to sign, and the signature, one tab-separated line each. SHA-256
and HMAC come from nettle through the small tool named by argv[1] (python's own digest modules are
not used), and chunk signatures are chained the same way.
"""
import json
import subprocess
import sys
import urllib.parse

TOOL = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def ask(line):
    TOOL.stdin.write(line + "\n")
    TOOL.stdin.flush()
    return TOOL.stdout.readline().strip()


def h(b):
    return b.hex() if b else "-"


def sha256(data: bytes) -> str:
    return ask("sha256 " + h(data))


def hmac(key: bytes, data: bytes) -> bytes:
    return bytes.fromhex(ask("hmac %s %s" % (h(key), h(data))))


UNRESERVED = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"


def encode(text: str, keep_slash: bool) -> str:
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in UNRESERVED or (keep_slash and ch == "/"):
            out.append(ch)
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


def normalize_path(path: str) -> str:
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


def date_time(t):
    import time
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(t))


def sign(case):
    t = case["time"]
    dt = date_time(t)
    date = dt[:8]
    scope = "%s/%s/%s/ovx4_request" % (date, case["region"], case["service"])
    query_mode = case.get("query", False)
    parts = urllib.parse.urlsplit(case["uri"])
    path = parts.path or "/"
    if case.get("normalize", True):
        path = normalize_path(path)
    if case.get("double", True):
        path = encode(path, True)

    body = case["body"]
    if body == "unsigned":
        payload = "UNSIGNED-PAYLOAD"
    elif body == "streaming-signed":
        payload = "STREAMING-OVX4-HMAC-SHA256-PAYLOAD-TRAILER"
    elif body == "streaming-unsigned":
        payload = "STREAMING-UNSIGNED-PAYLOAD-TRAILER"
    else:
        payload = sha256(bytes.fromhex(body))

    headers = {}
    for name, value in case["headers"]:
        value = value.strip(" ")
        while "  " in value:
            value = value.replace("  ", " ")
        headers.setdefault(name.lower(), []).append(value)
    if "host" not in headers:
        host = parts.netloc
        if (parts.scheme, parts.port) in (("http", 80), ("https", 443)):
            host = parts.hostname
        headers["host"] = [host]
    token = case.get("token")
    omit_token = case.get("omit_token", False)
    if not query_mode:
        headers["x-vqz-date"] = [dt]
        if token:
            headers["x-vqz-security-token"] = [token]
        if case.get("checksum_header", False):
            headers["x-vqz-content-sha256"] = [payload]
    excluded = {"authorization", "user-agent", "x-vlqe-trace-id", "transfer-encoding"}
    if omit_token:
        excluded.add("x-vqz-security-token")
    if query_mode:
        excluded |= {"x-vqz-user-agent", "x-vqz-checksum-mode"}
    signed = sorted(n for n in headers if n not in excluded)
    signed_text = ";".join(signed)

    pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, errors="replace")
    if query_mode:
        pairs += [("X-Vqz-Date", dt), ("X-Vqz-Expires", str(case["expires"])),
                  ("X-Vqz-Algorithm", "OVX4-HMAC-SHA256"),
                  ("X-Vqz-Credential", case["akid"] + "/" + scope),
                  ("X-Vqz-SignedHeaders", signed_text)]
        if token and not omit_token:
            pairs.append(("X-Vqz-Security-Token", token))
    enc = sorted((encode(n, False), encode(v, False)) for n, v in pairs)
    query = "&".join(n + "=" + v for n, v in enc)

    lines = "".join("%s:%s\n" % (n, ",".join(headers[n])) for n in signed)
    canonical = "\n".join([case["method"], path, query, lines, signed_text, payload])
    sts = "\n".join(["OVX4-HMAC-SHA256", dt, scope, sha256(canonical.encode())])
    key = hmac(b"OVX4" + case["secret"].encode(), date.encode())
    for part in (case["region"], case["service"], "ovx4_request"):
        key = hmac(key, part.encode())
    signature = hmac(key, sts.encode()).hex()
    out = [canonical.encode().hex(), sts.encode().hex(), signature]

    # Chunks chained on the request's signature, then the trailer.
    running = signature
    empty = sha256(b"")
    for chunk in case.get("chunks", []):
        s = "\n".join(["OVX4-HMAC-SHA256-PAYLOAD", dt, scope, running, empty, sha256(bytes.fromhex(chunk))])
        running = hmac(key, s.encode()).hex()
        out.append(running)
    if "trailers" in case:
        items = sorted(((n.lower(), v.strip()) for n, v in case["trailers"]), key=lambda p: p[0])
        text = "".join("%s:%s\n" % p for p in items)
        s = "\n".join(["OVX4-HMAC-SHA256-TRAILER", dt, scope, running, sha256(text.encode())])
        out.append(hmac(key, s.encode()).hex())
    return out


def main():
    for case in json.load(sys.stdin):
        print("\t".join([case["name"]] + sign(case)))
    TOOL.stdin.close()
    TOOL.wait()
    # The oracle must stay independent of the digest modules python builds on the forbidden family.
    loaded = [m for m in ("hashlib", "hmac", "ssl", "_hashlib", "_ssl") if m in sys.modules]
    if loaded:
        sys.exit("digest modules were loaded: %s" % loaded)


main()
