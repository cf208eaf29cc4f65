#!/usr/bin/env python3
"""Peak memory of corvane for a router reply of many tiny rows.

A stand-in router on loopback answers every command with an empty "!done",
except /ip/hotspot/active/print, which it answers with ROWS rows of 10 bytes
on the wire ("!re", "=u=1", end of sentence): about 9 MB by default. corvane
connects to it, GET /api/hotspot/active asks for the list, and the script
prints the process's resident memory at rest and its peak (VmHWM) after the
answer, with what the answer was.

  bench/reply_memory.py build/release/corvane            # 900,000 rows
  ROWS=100000 bench/reply_memory.py build/release/corvane

Figures only; nothing here passes or fails on a number.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROWS = int(os.environ.get("ROWS", "900000"))


def length_prefix(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x4000:
        return (n | 0x8000).to_bytes(2, "big")
    if n < 0x200000:
        return (n | 0xC00000).to_bytes(3, "big")
    return (n | 0xE0000000).to_bytes(4, "big")


def sentence(words):
    out = b"".join(length_prefix(len(w)) + w for w in words)
    return out + b"\x00"


def read_sentence(conn, buf):
    words = []
    while True:
        while not buf:
            chunk = conn.recv(65536)
            if not chunk:
                return None, buf
            buf += chunk
        b0 = buf[0]
        if b0 < 0x80:
            size, n = 1, b0
        elif b0 < 0xC0:
            size = 2
        elif b0 < 0xE0:
            size = 3
        else:
            size = 4
        while len(buf) < size:
            chunk = conn.recv(65536)
            if not chunk:
                return None, buf
            buf += chunk
        if size > 1:
            n = int.from_bytes(buf[:size], "big") & ((1 << (8 * size - size)) - 1)
        while len(buf) < size + n:
            chunk = conn.recv(65536)
            if not chunk:
                return None, buf
            buf += chunk
        word = bytes(buf[size:size + n])
        del buf[:size + n]
        if n == 0:
            return words, buf
        words.append(word)


def serve_router(listener):
    tiny = sentence([b"!re", b"=u=1"])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_conn, args=(conn, tiny), daemon=True).start()


def serve_conn(conn, tiny):
    buf = bytearray()
    with conn:
        while True:
            words, buf = read_sentence(conn, buf)
            if words is None:
                return
            tag = [w for w in words if w.startswith(b".tag=")]
            done = sentence([b"!done"] + tag)
            if words and words[0] == b"/ip/hotspot/active/print" and b"=count-only=" not in words:
                row = sentence([b"!re", b"=u=1"] + tag) if tag else tiny
                batch = row * 10000
                left = ROWS
                try:
                    while left > 0:
                        n = min(left, 10000)
                        conn.sendall(batch if n == 10000 else row * n)
                        left -= n
                    conn.sendall(done)
                except OSError:
                    return
            else:
                try:
                    conn.sendall(done)
                except OSError:
                    return


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    router_port = listener.getsockname()[1]
    threading.Thread(target=serve_router, args=(listener,), daemon=True).start()

    home = tempfile.mkdtemp(prefix="corvane-reply-memory-")
    proc = subprocess.Popen([binary, "-open-browser=false", "-listen", "127.0.0.1"],
                            env={"HOME": home, "PATH": "/usr/bin:/bin"},
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    url = None
    for line in proc.stdout:
        if "Server starting on " in line:
            url = line.split("Server starting on ")[1].split()[0]
            break
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    try:
        def call(method, path, body=None):
            req = urllib.request.Request(url + path, method=method,
                                         data=json.dumps(body).encode() if body else None,
                                         headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(req, timeout=600) as r:
                    return r.status, r.read()
            except urllib.error.HTTPError as e:
                return e.code, e.read()

        status, body = call("POST", "/api/auth/connect",
                            {"host": "127.0.0.1", "port": router_port, "username": "admin",
                             "password": "x"})
        if status != 200:
            sys.exit(f"connect: {status} {body[:200]!r}")
        time.sleep(1)
        idle = status_kib(proc.pid, "VmRSS")
        wire = ROWS * len(sentence([b"!re", b"=u=1"]))
        started = time.monotonic()
        status, body = call("GET", "/api/hotspot/active")
        took = time.monotonic() - started
        peak = status_kib(proc.pid, "VmHWM")
        answer = body[:80].decode(errors="replace") if status != 200 else f"{len(body)} bytes of JSON"
        print(f"  reply: {ROWS} rows, {wire / 1e6:.1f} MB on the wire")
        print(f"  answer: {status} {answer} in {took:.1f} s")
        print(f"  idle RSS: {idle / 1024:.1f} MiB")
        print(f"  peak RSS: {peak / 1024:.1f} MiB")
        print(f"  bound (4 x reply + idle): {(4 * wire / 1024 + idle) / 1024:.1f} MiB")
    finally:
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    main()
