#!/usr/bin/env python3
"""Resident memory of the real program around the heavy pages.

Starts zadid-ize --serve on (a link to) a generated store (a roasts-N-40.db of
bench_roast::StoreFolder, e.g. from analysis_bench with ZUVOD_BENCH_STORE),
then drives it over plain HTTP as the page does and prints the resident size
(VmRSS) after each step:

  start, one list_roasts, 8 concurrent list_roasts, analysis (all roasts),
  then every second of idle up to --idle seconds.

usage: memory_after_pages.py PROGRAM STORE_DB [--idle 12] [--maps]
"""
import argparse
import concurrent.futures
import http.client
import os
import shutil
import sys
import tempfile
import time

from served_program import served, status_kb


def rss_kb(pid):
    return status_kb(pid, "VmRSS")


def print_largest_mappings(pid, count=12):
    mappings, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                current = [0, line.strip()[:100]]
                mappings.append(current)
            elif fields[0] == "Rss:":
                current[0] = int(fields[1])
    for rss, name in sorted(mappings, reverse=True)[:count]:
        print(f"  {rss / 1024:7.1f} MB  {name}")


class Client:
    def __init__(self, port, cookie):
        self.port, self.cookie, self.seq = port, cookie, 0

    def call(self, name, body="{}"):
        self.seq += 1
        return self.call_as(name, body, self.seq)

    def call_as(self, name, body, seq):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        started = time.monotonic()
        conn.request("POST", f"/ipc/{name}", body=body, headers={
            "Host": f"127.0.0.1:{self.port}", "Cookie": self.cookie,
            "Content-Type": "application/json", "X-Zuvod-Ipc": f"p{seq}.1"})
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        if reply.status != 200:
            raise RuntimeError(f"{name}: {reply.status} {data[:200]!r}")
        return len(data), (time.monotonic() - started) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("store")
    parser.add_argument("--idle", type=int, default=12)
    parser.add_argument("--maps", action="store_true", help="print the largest resident mappings after the idle")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="zuvod-mem-")
    try:
        folder = os.path.join(home, "app.tavro.mvp")
        os.makedirs(folder, mode=0o700)
        # A store of thousands of roasts is gigabytes: linked, not copied, where it can be.
        try:
            os.link(args.store, os.path.join(folder, "roast.db"))
        except OSError:
            shutil.copy(args.store, os.path.join(folder, "roast.db"))
        env = dict(os.environ, XDG_DATA_HOME=home)
        with served(args.program, env) as (proc, port, cookie):
            client = Client(port, cookie)
            client.call("roast_snapshot")
            time.sleep(1)
            print(f"start           {rss_kb(proc.pid) / 1024:7.1f} MB")
            size, ms = client.call("list_roasts")
            print(f"list_roasts     {rss_kb(proc.pid) / 1024:7.1f} MB  ({size // 1000} kB in {ms:.0f} ms)")
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                list(pool.map(lambda i: client.call_as("list_roasts", "{}", 100 + i), range(8)))
            print(f"8 x list_roasts {rss_kb(proc.pid) / 1024:7.1f} MB")
            size, ms = client.call("analysis", '{"filter":{}}')
            print(f"analysis        {rss_kb(proc.pid) / 1024:7.1f} MB  ({size // 1000} kB in {ms:.0f} ms)")
            for second in range(1, args.idle + 1):
                time.sleep(1)
                print(f"idle {second:2d} s       {rss_kb(proc.pid) / 1024:7.1f} MB")
            if args.maps:
                print_largest_mappings(proc.pid)
            size, ms = client.call("list_roasts")
            print(f"list_roasts again after idle: {ms:.0f} ms")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
