#!/usr/bin/env python3
"""Peak memory of the real program while it imports a folder of long logs.

Writes COUNT generated roast logs of about SIZE_MB each (one sample a second,
so none is thinned; the import takes files of up to 32 MB), starts
zadid-ize --serve with a fresh data home and a dialog script that chooses the
folder, calls import_artisan as the page does, and prints the report's
counts, the time taken and the process's peak resident size (VmHWM) and peak
address space (VmPeak).

With --roasts K only K roast ids are used: the other logs are copies of
them (as a folder of backups holds), read but not stored again. With
--samples N each log holds N samples whatever --size-mb says (1370000 makes
a log of about 31.7 MB, just under the limit).

usage: import_memory.py PROGRAM [--count 12] [--size-mb 13] [--samples N] [--roasts K] [--keep DIR]
"""
import argparse
import http.client
import json
import os
import shutil
import sys
import tempfile
import time

from served_program import served, status_kb




def log_text(uuid, epoch, samples):
    """A long roast log in °C: one sample a second, falling to a turning point,
    then climbing; yellowing at a third, first crack at a half, drop at the end."""
    timex, bt, et = [], [], []
    for i in range(samples):
        b = 200 - i * 1.6 if i < 60 else 104 + (i - 60) * (100.0 / samples)
        timex.append(f"{i}.0")
        bt.append(f"{b:.1f}")
        et.append(f"{230 + (i % 50) * 0.1:.1f}")
    return (f"{{'mode': 'C', 'roastUUID': '{uuid}', 'beans': 'Long log', 'roastisodate': '2024-03-01', "
            f"'roastepoch': {epoch}, 'weight': [200.0, 170.0, 'g'],\n"
            f" 'timex': [{', '.join(timex)}],\n 'temp1': [{', '.join(et)}],\n 'temp2': [{', '.join(bt)}],\n"
            f" 'timeindex': [0, {samples // 3}, {samples // 2}, 0, 0, 0, {samples - 1}, 0]}}\n")


def write_logs(folder, count, size_mb, roasts=None, samples=None):
    os.makedirs(folder, exist_ok=True)
    # About 21 bytes a sample in the three curves.
    samples = samples or int(size_mb * (1 << 20) / 21)
    for n in range(count):
        roast = n % roasts if roasts else n
        text = log_text(f"long-{roast}", 1709280000 + roast * 86400, samples)
        with open(os.path.join(folder, f"long-{n:03d}.alog"), "w") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--count", type=int, default=12)
    parser.add_argument("--size-mb", type=float, default=13)
    parser.add_argument("--samples", type=int, help="samples per log (default: as many as --size-mb holds)")
    parser.add_argument("--roasts", type=int, help="distinct roast ids among the logs (default: all)")
    parser.add_argument("--keep", help="generate the logs here once and reuse them")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="zuvod-import-mem-")
    try:
        logs = args.keep or os.path.join(home, "logs")
        if not (args.keep and os.path.isdir(logs) and os.listdir(logs)):
            write_logs(logs, args.count, args.size_mb, args.roasts, args.samples)
        script = os.path.join(home, "dialogs.txt")
        with open(script, "w") as f:
            f.write(os.path.abspath(logs) + "\n")
        env = dict(os.environ, XDG_DATA_HOME=home, ZUVOD_DIALOG_SCRIPT=script)
        with served(args.program, env) as (proc, port, cookie):
            before = status_kb(proc.pid, "VmHWM")
            size_before = status_kb(proc.pid, "VmSize")
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
            started = time.monotonic()
            conn.request("POST", "/ipc/import_artisan", body='{"what":"folder"}', headers={
                "Host": f"127.0.0.1:{port}", "Cookie": cookie, "Content-Type": "application/json",
                "X-Zuvod-Ipc": "p1.1"})
            reply = conn.getresponse()
            body = reply.read().decode()
            took = time.monotonic() - started
            if reply.status != 200:
                print(f"import failed: {reply.status} {body[:300]}")
                return 1
            report = json.loads(body)
            sizes = [os.path.getsize(os.path.join(logs, name)) for name in sorted(os.listdir(logs))]
            print(f"logs            {len(sizes)}, largest {max(sizes) / (1 << 20):.1f} MB")
            print(f"imported        {report['imported']}, duplicates {report['duplicates']}, "
                  f"failed {len(report['failed'])}")
            print(f"time            {took:.1f} s")
            peak = status_kb(proc.pid, 'VmHWM')
            print(f"peak resident   {peak / 1024:7.1f} MB (at start {before / 1024:.1f} MB)")
            print(f"peak growth     {(peak - before) / 1024:7.1f} MB, {(peak - before) * 1024 / max(sizes):.1f} x the largest log")
            print(f"peak address    {status_kb(proc.pid, 'VmPeak') / 1024:7.1f} MB (at start {size_before / 1024:.1f} MB)")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
