#!/usr/bin/env python3
"""A browser stand-in for sign-in tests: GETs a URL and follows its redirects like a browser.

scripted_browser.py [--map ORIGIN=REPLACEMENT]... URL

Each --map sends requests for URLs under ORIGIN (scheme://host) to REPLACEMENT (http://host:port)
instead, as a browser's host mapping would, so an https address of a service reaches its loopback
fake. Redirects (301, 302, 303, 307, 308) are followed up to ten times. Prints one JSON line: the
status, the headers and the body of the last answer and every URL visited. Loopback only; only
the standard library, never its ssl, hashlib or hmac modules.
"""

import sys

for _banned in ("ssl", "_ssl", "hashlib", "_hashlib", "hmac"):
    sys.modules[_banned] = None

import json
import socket
from urllib.parse import urljoin, urlsplit


def fetch(url):
    parts = urlsplit(url)
    if parts.scheme != "http" or parts.hostname != "127.0.0.1":
        raise SystemExit("refusing to leave loopback: " + url)
    target = parts.path or "/"
    if parts.query:
        target += "?" + parts.query
    with socket.create_connection((parts.hostname, parts.port or 80), timeout=10) as s:
        head = "GET {} HTTP/1.1\r\nHost: {}\r\nAccept: text/html\r\nConnection: close\r\n\r\n".format(target, parts.netloc)
        s.sendall(head.encode("latin-1"))
        data = b""
        # Read by Content-Length: a server may keep the connection open despite "close".
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        raw_head, _, body = data.partition(b"\r\n\r\n")
        lines = raw_head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    return status, headers, body.decode("utf-8", "replace")


def main(argv):
    maps = []
    args = argv[1:]
    while args and args[0] == "--map":
        origin, _, replacement = args[1].partition("=")
        maps.append((origin, replacement))
        args = args[2:]
    url = args[0]
    visited = []
    for _ in range(11):
        for origin, replacement in maps:
            if url.startswith(origin + "/") or url == origin:
                url = replacement + url[len(origin):]
        visited.append(url)
        status, headers, body = fetch(url)
        if status in (301, 302, 303, 307, 308) and "location" in headers:
            url = urljoin(url, headers["location"])
            continue
        break
    print(json.dumps({"status": status, "headers": headers, "body": body, "visited": visited}))


if __name__ == "__main__":
    main(sys.argv)
