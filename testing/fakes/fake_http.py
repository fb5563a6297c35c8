#!/usr/bin/env python3
"""Scriptable loopback HTTP fakes for tests: origin servers, a CONNECT proxy, stalling listeners.

Usage: fake_http.py CONFIG.json [LOG.jsonl]

CONFIG describes the listeners (see README.md). When every listener is bound, one JSON line naming
each listener's port is printed on standard output, e.g. {"origin": 40123, "proxy": 40124}. Each
request, tunnel request and accepted connection is appended to LOG as one JSON line before it is
answered, so a test that got its answer can read what the fake saw.

Only the standard library, and never its ssl, hashlib or hmac modules: they sit on a crypto
library this project must not use. The guard below makes any import of them fail loudly.
"""

import sys

for _banned in ("ssl", "_ssl", "hashlib", "_hashlib", "hmac"):
    sys.modules[_banned] = None  # an import of a None entry raises ImportError

import ipaddress
import json
import socket
import struct
import threading
import time

LOOPBACK_ONLY = "the fakes talk to loopback only"


class Log:
    def __init__(self, path):
        self._file = open(path, "a", buffering=1) if path else None
        self._lock = threading.Lock()

    def write(self, record):
        if self._file is None:
            return
        with self._lock:
            self._file.write(json.dumps(record) + "\n")
            self._file.flush()


class Conn:
    """A socket with a read buffer; raises EOFError when the peer closed."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buf += data

    def read_until(self, marker, limit=1 << 20):
        while marker not in self.buf:
            if len(self.buf) > limit:
                raise ValueError("head too large")
            self.fill()
        head, self.buf = self.buf.split(marker, 1)
        return head

    def read_exact(self, n):
        while len(self.buf) < n:
            self.fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data


def read_request(conn):
    head = conn.read_until(b"\r\n\r\n").decode("latin-1")
    lines = head.split("\r\n")
    method, target, version = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    lookup = {k.lower(): v for k, v in headers}
    body = b""
    if lookup.get("transfer-encoding", "").lower() == "chunked":
        while True:
            size = int(conn.read_until(b"\r\n").split(b";")[0], 16)
            if size == 0:
                conn.read_until(b"\r\n")  # no trailers are sent by the clients under test
                break
            body += conn.read_exact(size)
            conn.read_exact(2)
    elif "content-length" in lookup:
        body = conn.read_exact(int(lookup["content-length"]))
    return {"method": method, "target": target, "version": version, "headers": headers,
            "body": body.decode("latin-1")}, lookup


def route_path(target):
    if target.startswith("http://") or target.startswith("https://"):
        rest = target.split("://", 1)[1]
        target = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
    return target.split("?", 1)[0]


def abort(sock):
    """Closes with a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Sequences:
    """Scripted answers: a list is played in order and its last entry repeats."""

    def __init__(self, table):
        self._table = table
        self._count = {}
        self._lock = threading.Lock()

    def next(self, key):
        script = self._table.get(key)
        if script is None:
            return None
        if not isinstance(script, list):
            return script
        with self._lock:
            i = self._count.get(key, 0)
            self._count[key] = i + 1
        return script[min(i, len(script) - 1)]


def pairs(fields):
    """Header fields given as [[name, value], ...] or as {name: value}."""
    return list(fields.items()) if isinstance(fields, dict) else [tuple(f) for f in fields]


def encode_answer(answer):
    """The head and body bytes of a scripted answer, and whether to close afterwards."""
    if "raw" in answer:
        return answer["raw"].encode("latin-1"), b"", answer.get("close", True)
    status = answer.get("status", 200)
    reason = answer.get("reason", "OK")
    framing = answer.get("framing", "length")
    body = answer.get("body", "").encode("latin-1")
    headers = pairs(answer.get("headers", []))
    payload = body
    if framing == "length":
        headers.append(("Content-Length", str(len(body))))
    elif framing == "chunked":
        headers.append(("Transfer-Encoding", "chunked"))
        payload = b""
        for chunk in answer.get("chunks", [body.decode("latin-1")] if body else []):
            data = chunk.encode("latin-1")
            payload += b"%x\r\n%s\r\n" % (len(data), data)
        payload += b"0\r\n"
        for name, value in pairs(answer.get("trailers", [])):
            payload += ("%s: %s\r\n" % (name, value)).encode("latin-1")
        payload += b"\r\n"
    close = answer.get("close", framing == "close")
    if close and framing != "close":
        headers.append(("Connection", "close"))
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % (k, v) for k, v in headers) + "\r\n"
    return head.encode("latin-1"), payload, close


class Origin:
    """An HTTP/1.1 server whose routes answer from scripts; keeps connections alive."""

    def __init__(self, name, spec, log):
        self.name = name
        self.routes = Sequences(spec.get("routes", {}))
        self.log = log
        self.connections = 0
        self.lock = threading.Lock()

    def answer(self, request, lookup):
        path = route_path(request["target"])
        return (self.routes.next(request["method"] + " " + path) or self.routes.next(path)
                or {"status": 404, "reason": "Not Found"})

    def serve(self, sock):
        with self.lock:
            self.connections += 1
            conn_id = self.connections
        self.log.write({"server": self.name, "event": "connect", "conn": conn_id})
        conn = Conn(sock)
        try:
            while True:
                try:
                    request, lookup = read_request(conn)
                except (EOFError, ConnectionError, ValueError):
                    return
                request.update({"server": self.name, "event": "request", "conn": conn_id})
                self.log.write(request)
                answer = self.answer(request, lookup)
                if answer.get("reset"):
                    abort(sock)
                    return
                if answer.get("eof"):  # an orderly close instead of any answer
                    sock.close()
                    return
                time.sleep(answer.get("delay_ms", 0) / 1000)
                head, body, close = encode_answer(answer)
                if request["method"] == "HEAD":
                    body = b""
                if answer.get("head_byte_ms"):  # the head one byte at a time
                    for i in range(len(head)):
                        sock.sendall(head[i:i + 1])
                        time.sleep(answer["head_byte_ms"] / 1000)
                else:
                    sock.sendall(head)
                if answer.get("body_delay_ms"):
                    time.sleep(answer["body_delay_ms"] / 1000)
                if "truncate" in answer:
                    sock.sendall(body[: answer["truncate"]])
                    sock.close()
                    return
                sock.sendall(body)
                if answer.get("drop_after"):  # looks reusable, but the server is gone
                    return
                if close or lookup.get("connection", "").lower() == "close":
                    sock.shutdown(socket.SHUT_WR)
                    return
        finally:
            sock.close()


class Metadata(Origin):
    """The instance metadata service with its session-token protocol.

    PUT /latest/api/token needs the header x-ovx-zb7-metadata-token-ttl-seconds (a whole number of
    seconds, else 400) and answers a fresh token "token-N" with the TTL header: the requested TTL,
    or `ttl` when the listener gives one (a text, so tests can send a malformed or huge value). The
    listener's `token` list, when present, is played instead (scripted answers, as routes). Every other
    request must carry a token this fake issued, unexpired by the wall clock (else 401), and is
    then answered from `routes` like an origin's.
    """

    TOKEN_PATH = "/latest/api/token"

    def __init__(self, name, spec, log):
        super().__init__(name, spec, log)
        self.ttl = spec.get("ttl")
        self.token_script = Sequences({"token": spec["token"]}) if "token" in spec else None
        self.issued = {}
        self.count = 0

    def answer(self, request, lookup):
        if route_path(request["target"]) == self.TOKEN_PATH and request["method"] == "PUT":
            if self.token_script is not None:
                answer = self.token_script.next("token")
                if answer.get("status", 200) == 200:  # a scripted token is honoured like an issued one
                    with self.lock:
                        self.issued[answer.get("body", "")] = time.time() + 3600
                return answer
            asked = lookup.get("x-ovx-zb7-metadata-token-ttl-seconds", "")
            if not asked.isdigit():
                return {"status": 400, "reason": "Bad Request"}
            with self.lock:
                self.count += 1
                token = "token-%d" % self.count
                granted = self.ttl if self.ttl is not None else asked
                self.issued[token] = time.time() + (int(granted) if str(granted).isdigit() else 0)
            return {"status": 200, "headers": [["x-ovx-zb7-metadata-token-ttl-seconds", str(granted)]], "body": token}
        token = lookup.get("x-ovx-zb7-metadata-token")
        with self.lock:
            expiry = self.issued.get(token)
        if expiry is None or expiry <= time.time():
            return {"status": 401, "reason": "Unauthorized"}
        return super().answer(request, lookup)


def is_loopback(host):
    host = host.strip("[]")
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Proxy:
    """A CONNECT proxy whose answers are scripted per tunnel request, in order.

    An answer is {"raw": bytes-as-text} sent as it stands (a list of texts: sent in pieces), then "after": "tunnel" (connect to the
    requested loopback destination and relay), "close" (the default) or "hold" (keep the
    connection open, send nothing more). {"eof": true} closes without answering, {"reset": true}
    resets the connection instead.
    """

    def __init__(self, name, spec, log):
        self.name = name
        self.answers = Sequences({"connect": spec.get("connect", [{"raw": "HTTP/1.1 200 OK\r\n\r\n", "after": "tunnel"}])})
        self.log = log

    def serve(self, sock):
        conn = Conn(sock)
        try:
            head = conn.read_until(b"\r\n\r\n").decode("latin-1") + "\r\n\r\n"
        except (EOFError, ConnectionError, ValueError):
            sock.close()
            return
        self.log.write({"server": self.name, "event": "connect-request", "raw": head})
        answer = self.answers.next("connect")
        if answer.get("eof"):
            sock.close()
            return
        if answer.get("reset"):
            abort(sock)
            return
        raw = answer["raw"]
        # A list is sent piece by piece with pauses, so the client reads it split at those points.
        for i, piece in enumerate(raw if isinstance(raw, list) else [raw]):
            if i:
                time.sleep(0.05)
            sock.sendall(piece.encode("latin-1"))
        after = answer.get("after", "close")
        if after == "hold":
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
            sock.close()
            return
        if after != "tunnel":
            sock.close()
            return
        authority = head.split(" ", 2)[1]
        host, _, port = authority.rpartition(":")
        if not is_loopback(host):
            sock.close()
            raise RuntimeError(LOOPBACK_ONLY)
        upstream = socket.create_connection((host.strip("[]"), int(port)))
        if conn.buf:
            upstream.sendall(conn.buf)
        threading.Thread(target=pipe, args=(upstream, sock), daemon=True).start()
        pipe(sock, upstream)


def listen(host="127.0.0.1", backlog=128):
    if not is_loopback(host):
        raise SystemExit(LOOPBACK_ONLY)
    sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, 0))
    sock.listen(backlog)
    return sock


def accept_loop(listener, handler):
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=handler, args=(sock,), daemon=True).start()


def full_backlog_listener():
    """A listener that never accepts and whose accept queue is already full, so the kernel drops
    further connection attempts: a connect to it hangs until the client's own limit."""
    listener = listen(backlog=0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(4):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        fillers.append(s)
    time.sleep(0.05)  # let the handshakes of the fillers land in the queue
    return listener, fillers


def main():
    config = json.load(open(sys.argv[1]))
    log = Log(sys.argv[2] if len(sys.argv) > 2 else None)
    ports = {}
    keep = []
    for name, spec in config.items():
        kind = spec.get("kind", "origin")
        if kind == "full-backlog":
            listener, fillers = full_backlog_listener()
            keep += [listener] + fillers
        else:
            listener = listen(spec.get("host", "127.0.0.1"))
            keep.append(listener)
            if kind == "origin":
                handler = Origin(name, spec, log).serve
            elif kind == "metadata":
                handler = Metadata(name, spec, log).serve
            elif kind == "proxy":
                handler = Proxy(name, spec, log).serve
            elif kind == "silent":  # accepts, reads and never answers
                handler = lambda sock: [None for _ in iter(lambda: sock.recv(65536), b"")]
            else:
                raise SystemExit("unknown listener kind " + kind)
            threading.Thread(target=accept_loop, args=(listener, handler), daemon=True).start()
        ports[name] = listener.getsockname()[1]
    print(json.dumps(ports), flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our standard input or exits
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
