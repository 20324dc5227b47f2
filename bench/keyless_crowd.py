#!/usr/bin/env python3
"""Programs side by side under a crowd of connections without the page's key.

For each PROGRAM (e.g. the build before a change and the one after), on an
empty data folder of its own:
  silent   CROWD connections that send nothing (one the program ends is
           opened again, so the crowd stays as large);
  trickle  CROWD connections that send a request head a byte a second;
while the crowd is there, the page makes 96 calls (live_params): 48 each on
a new connection, 48 on four kept-alive ones. Prints each call's time to its
answer in ms (median, 99th percentile, worst), the calls lost (no answer within
CALL_WAIT, or not 200) and the program's peak resident memory during the
crowd. Then, on a fresh run under a silent crowd, the time from opening the
printed address (the token's answer, the document, the bridge) to the page's
first call answered.

usage: keyless_crowd.py PROGRAM [PROGRAM...] [--crowd 1500]
"""
import argparse
import errno
import http.client
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from served_program import status_kb, stop

CALL_WAIT = 30
FIRST_PAGE_WAIT = 30


class Crowd:
    """Connections without the key, kept open (reopened when ended)."""

    def __init__(self, port, size, trickle):
        self.port, self.trickle = port, trickle
        self.head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: {'s' * 64}\r\n\r\n".encode()
        self.socks = [None] * size
        self.sent = [0] * size
        self.stop = threading.Event()
        for i in range(size):
            self.open(i)
        self.thread = threading.Thread(target=self.keep_up, daemon=True)
        self.thread.start()

    def open(self, i):
        s = socket.socket()
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", self.port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            s = None
        if self.socks[i] is not None:
            self.socks[i].close()
        self.socks[i], self.sent[i] = s, 0

    def ended(self, s):
        try:
            return s.recv(1, socket.MSG_PEEK) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    def keep_up(self):
        last_byte = time.monotonic()
        while not self.stop.is_set():
            byte_due = self.trickle and time.monotonic() - last_byte >= 1
            for i, s in enumerate(self.socks):
                if s is None or self.ended(s):
                    self.open(i)
                    continue
                if byte_due:
                    try:
                        s.send(self.head[self.sent[i] % len(self.head):][:1])
                        self.sent[i] += 1
                    except (BlockingIOError, OSError):
                        pass
            if byte_due:
                last_byte = time.monotonic()
            self.stop.wait(0.25)

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.socks:
            if s is not None:
                s.close()


def start(program, home):
    env = dict(os.environ, XDG_DATA_HOME=home)
    proc = subprocess.Popen([program, "--serve"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    url = proc.stdout.readline().strip()
    port = int(url.split(":")[2].split("/")[0])
    return proc, port, url[url.index("/?k="):]


def sign_in(port, target, timeout=CALL_WAIT):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("GET", target, headers={"Host": f"127.0.0.1:{port}"})
    reply = conn.getresponse()
    reply.read()
    conn.close()
    cookie = reply.getheader("Set-Cookie")
    return cookie.split(";")[0] if cookie else None


def call(conn, port, cookie, tag):
    headers = {"Host": f"127.0.0.1:{port}", "Cookie": cookie, "X-Zuvod-Ipc": tag,
               "Content-Type": "application/json"}
    conn.request("POST", "/ipc/live_params", body="{}", headers=headers)
    reply = conn.getresponse()
    reply.read()
    return reply.status


def page_calls(port, cookie):
    """96 calls as the page makes them; (seconds of each answered, lost)."""
    times, lost = [], 0
    kept = [http.client.HTTPConnection("127.0.0.1", port, timeout=CALL_WAIT) for _ in range(4)]
    for n in range(1, 49):
        for kind in ("new", "kept"):
            conn = (http.client.HTTPConnection("127.0.0.1", port, timeout=CALL_WAIT) if kind == "new"
                    else kept[n % 4])
            tag = f"bnew.{n}" if kind == "new" else f"bkept{n % 4}.{(n - 1) // 4 + 1}"
            began = time.monotonic()
            try:
                status = call(conn, port, cookie, tag)
                if status == 200:
                    times.append(time.monotonic() - began)
                else:
                    lost += 1
            except (OSError, http.client.HTTPException):
                lost += 1
                if kind == "kept":
                    kept[n % 4] = http.client.HTTPConnection("127.0.0.1", port, timeout=CALL_WAIT)
            if kind == "new":
                conn.close()
    for conn in kept:
        conn.close()
    return times, lost


class PeakRss:
    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, status_kb(self.pid, "VmRSS"))
            self.stop.wait(0.1)

    def close(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def crowd_figures(program, size, trickle):
    with tempfile.TemporaryDirectory() as home:
        proc, port, token = start(program, home)
        try:
            cookie = sign_in(port, token)
            crowd = Crowd(port, size, trickle)
            time.sleep(2)  # the crowd in place
            rss = PeakRss(proc.pid)
            times, lost = page_calls(port, cookie)
            peak = rss.close()
            crowd.close()
        finally:
            stop(proc)
    ms = [t * 1000 for t in times]
    return {"median": statistics.median(ms) if ms else float("nan"), "p99": percentile(ms, 0.99),
            "worst": max(ms) if ms else float("nan"), "lost": lost, "rss_mib": peak / 1024}


def first_page(program, size):
    """Seconds from opening the printed address to the first call answered."""
    with tempfile.TemporaryDirectory() as home:
        proc, port, token = start(program, home)
        try:
            crowd = Crowd(port, size, False)
            time.sleep(2)
            began = time.monotonic()
            try:
                cookie = sign_in(port, token, FIRST_PAGE_WAIT)
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=FIRST_PAGE_WAIT)
                for target in ("/", "/__shell/bridge.js"):
                    conn.request("GET", target, headers={"Host": f"127.0.0.1:{port}", "Cookie": cookie or ""})
                    conn.getresponse().read()
                status = call(conn, port, cookie or "", "first.1")
                conn.close()
                seconds = time.monotonic() - began if cookie and status == 200 else None
            except (OSError, http.client.HTTPException):
                seconds = None
            crowd.close()
        finally:
            stop(proc)
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--crowd", type=int, default=1500)
    args = parser.parse_args()
    rows = {}
    for program in args.programs:
        figures = {}
        for name, trickle in (("silent", False), ("trickle", True)):
            figures[name] = crowd_figures(program, args.crowd, trickle)
        figures["first_page_s"] = first_page(program, args.crowd)
        rows[program] = figures
        print(f"== {program}", file=sys.stderr)
    print(f"{args.crowd} connections without the key; 96 page calls each")
    header = "".join(f"{p[-40:]:>42}" for p in args.programs)
    print(f"{'':28}{header}")
    for crowd in ("silent", "trickle"):
        for key, unit in (("median", "ms"), ("p99", "ms"), ("worst", "ms"), ("lost", ""), ("rss_mib", "MiB")):
            cells = "".join(f"{rows[p][crowd][key]:>42.1f}" if key != "lost" else f"{rows[p][crowd][key]:>42d}"
                            for p in args.programs)
            print(f"{crowd + ' ' + key + (' (' + unit + ')' if unit else ''):28}{cells}")
    cells = "".join(f"{rows[p]['first_page_s']:>42.3f}" if rows[p]["first_page_s"] is not None
                    else f"{'not within ' + str(FIRST_PAGE_WAIT) + ' s':>42}" for p in args.programs)
    print(f"{'first page, silent (s)':28}{cells}")


if __name__ == "__main__":
    main()
