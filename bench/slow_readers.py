#!/usr/bin/env python3
"""The real program under a crowd of slow readers without the page's key.

Starts zadid-ize --serve on an empty data folder; READERS clients connect,
all ask at once for the page's style sheet uncoded (Accept-Encoding:
identity), and read 8 KB of it every 2 s with a small receive buffer. While
they hang on, the page makes CALLS calls (live_params), each on a new
connection, one every 0.2 s. Prints the program's resident memory before
and at its peak, what the readers got, and each call's time to its answer.

usage: slow_readers.py PROGRAM [--readers 600] [--calls 32]
"""
import argparse
import collections
import os
import re
import socket
import statistics
import sys
import tempfile
import threading
import time

from served_program import served, status_kb


def exchange(port, text, timeout=30):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(text.encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--readers", type=int, default=600)
    parser.add_argument("--calls", type=int, default=32)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_DATA_HOME=home)
        with served(args.program, env) as (proc, port, cookie):
            host = f"Host: 127.0.0.1:{port}\r\n"
            page = exchange(port, f"GET / HTTP/1.1\r\n{host}Connection: close\r\n\r\n").decode("utf-8", "replace")
            sheet = re.search(r"/assets/[A-Za-z0-9._-]+\.css", page).group(0)
            before = status_kb(proc.pid, "VmHWM")

            go, stop = threading.Event(), threading.Event()
            firsts = collections.Counter()

            def reader():
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", port))
                go.wait()
                s.sendall(f"GET {sheet} HTTP/1.1\r\n{host}Accept-Encoding: identity\r\n\r\n".encode())
                s.settimeout(0.01)
                first = True
                while not stop.is_set():
                    try:
                        data = s.recv(8192)
                        if not data:
                            if first:
                                firsts["ended unanswered"] += 1
                            break
                        if first:
                            firsts[data[9:12].decode()] += 1
                            first = False
                    except OSError:
                        pass
                    stop.wait(2)
                s.close()

            readers = [threading.Thread(target=reader, daemon=True) for _ in range(args.readers)]
            for r in readers:
                r.start()
            time.sleep(3)  # all connected
            go.set()
            times, failed = [], []
            for seq in range(1, args.calls + 1):
                start = time.monotonic()
                try:
                    answer = exchange(port, f"POST /ipc/live_params HTTP/1.1\r\n{host}Cookie: {cookie}\r\n"
                                            f"X-Zuvod-Ipc: bench.{seq}\r\nContent-Type: application/json\r\n"
                                            "Content-Length: 2\r\nConnection: close\r\n\r\n{}")
                    if not answer.startswith(b"HTTP/1.1 200"):
                        failed.append(f"{seq}: {answer[:40]!r}")
                except OSError as e:
                    failed.append(f"{seq}: {e}")
                times.append(time.monotonic() - start)
                time.sleep(0.2)
            peak = status_kb(proc.pid, "VmHWM")
            stop.set()
            for r in readers:
                r.join()
    print(f"readers: {args.readers}, sheet {sheet}; first answers: {dict(firsts)}")
    print(f"peak resident: {before / 1024:.0f} MiB before, {peak / 1024:.0f} MiB under the readers")
    print(f"page calls: {len(times) - len(failed)} of {len(times)} answered 200; "
          f"median {statistics.median(times) * 1000:.0f} ms, slowest {max(times) * 1000:.0f} ms")
    for line in failed:
        print("  failed", line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
