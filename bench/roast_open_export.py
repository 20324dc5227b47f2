#!/usr/bin/env python3
"""Time and peak memory of the real program while it opens and exports one
long imported roast.

For each sample count, writes a generated roast log (one sample a second,
as bench/import_memory.py makes them), starts each PROGRAM in turn with a
fresh data home and a dialog script, imports the log as the page does, and
then calls, one after the other, export_roast as CSV, export_roast as JSON
and get_roast. For each call it prints the time taken and how far the
process's resident size rose above where it stood before the call. Each
call is made in the program started anew on the imported store, and the
peak is reset before it through /proc/PID/clear_refs (the process is ours). Programs are run alternately, so two builds compare on
the same machine at the same load; the last lines give each call's figures
of the first program as a multiple of the second's.

usage: roast_open_export.py PROGRAM [PROGRAM ...] [--samples 40000,160000,320000]
                            [--calls csv,json,get] [--skip PROGRAM:SAMPLES:CALL ...]
                            [--rounds 1] [--keep DIR]
"""
import argparse
import http.client
import json
import os
import shutil
import sys
import tempfile
import time

from import_memory import log_text
from served_program import served, status_kb

CALLS = {
    "csv": ("export_roast", lambda rid: {"id": rid, "format": "csv"}),
    "json": ("export_roast", lambda rid: {"id": rid, "format": "json"}),
    "get": ("get_roast", lambda rid: {"id": rid}),
}


def call(port, cookie, seq, name, args):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    conn.request("POST", f"/ipc/{name}", body=json.dumps(args), headers={
        "Host": f"127.0.0.1:{port}", "Cookie": cookie, "Content-Type": "application/json",
        "X-Zuvod-Ipc": f"p1.{seq}"})
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    return reply.status, body


def ratio_line(label, a, b):
    """One call's best figures of two programs, [(seconds, MB)] each, and
    the first's as a multiple of the second's."""
    ta, tb = min(x[0] for x in a), min(x[0] for x in b)
    ma, mb = min(x[1] for x in a), min(x[1] for x in b)
    return (f"  {label}  time {ta:8.2f} s / {tb:6.2f} s = {ta / max(tb, 0.001):7.1f} x"
            f"   peak +{ma:7.1f} MB / +{mb:6.1f} MB = {ma / max(mb, 0.1):6.1f} x")


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def run_one(program, log_path, calls, home):
    """Imports the log into a fresh home, then makes each call in a program
    started anew on that home, so no call finds memory an earlier one freed:
    {call: (seconds, growth MB, output bytes)}."""
    out = os.path.join(home, "out")
    os.makedirs(out, exist_ok=True)
    script = os.path.join(home, "dialogs.txt")
    env = dict(os.environ, XDG_DATA_HOME=home, ZUVOD_DIALOG_SCRIPT=script)
    with open(script, "w") as f:
        f.write(os.path.dirname(os.path.abspath(log_path)) + "\n")
    with served(program, env) as (proc, port, cookie):
        status, body = call(port, cookie, 1, "import_artisan", {"what": "folder"})
        if status != 200 or json.loads(body)["imported"] != 1:
            raise RuntimeError(f"import failed: {status} {body[:300]}")
    figures = {}
    for c in calls:
        with open(script, "w") as f:
            f.write(os.path.join(out, f"roast.{c}") + "\n")
        with served(program, env) as (proc, port, cookie):
            status, body = call(port, cookie, 1, "list_roasts", {"beanId": None})
            rid = json.loads(body)[0]["id"]
            name, args = CALLS[c]
            rss = status_kb(proc.pid, "VmRSS")
            reset_peak(proc.pid)
            started = time.monotonic()
            status, body = call(port, cookie, 2, name, args(rid))
            took = time.monotonic() - started
            if status != 200:
                raise RuntimeError(f"{c} failed: {status} {body[:300]}")
            size = len(body) if c == "get" else os.path.getsize(os.path.join(out, f"roast.{c}"))
            figures[c] = (took, (status_kb(proc.pid, "VmHWM") - rss) / 1024, size)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--samples", default="40000,160000,320000")
    parser.add_argument("--calls", default="csv,json,get")
    parser.add_argument("--skip", nargs="*", default=[],
                        help="PROGRAM_INDEX:SAMPLES:CALL left out (a call that would run for half an hour)")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--keep", help="write the logs here once and reuse them")
    args = parser.parse_args()
    calls = args.calls.split(",")
    skips = {tuple(s.split(":")) for s in args.skip}

    work = tempfile.mkdtemp(prefix="zuvod-roast-bench-")
    results = {}  # (program index, samples, call) -> [(seconds, MB)]
    try:
        logs = args.keep or os.path.join(work, "logs")
        for samples in [int(s) for s in args.samples.split(",")]:
            log_dir = os.path.join(logs, str(samples))
            log_path = os.path.join(log_dir, f"long-{samples}.alog")
            if not os.path.exists(log_path):
                os.makedirs(log_dir, exist_ok=True)
                with open(log_path, "w") as f:
                    f.write(log_text(f"long-{samples}", 1709280000, samples))
            for _ in range(args.rounds):
                for p, program in enumerate(args.programs):
                    chosen = [c for c in calls if (str(p), str(samples), c) not in skips]
                    home = os.path.join(work, f"home-{p}-{samples}")
                    shutil.rmtree(home, ignore_errors=True)
                    os.makedirs(home)
                    figures = run_one(program, log_path, chosen, home)
                    shutil.rmtree(home, ignore_errors=True)
                    for c, (took, grew, size) in figures.items():
                        results.setdefault((p, samples, c), []).append((took, grew))
                        print(f"program {p}  {samples:>8} samples  {c:<4}  {took:8.2f} s  "
                              f"peak +{grew:8.1f} MB  ({size / (1 << 20):.1f} MB out)", flush=True)
        if len(args.programs) > 1:
            print("\nprogram 0 / program 1 (best of the rounds):")
            for samples in [int(s) for s in args.samples.split(",")]:
                for c in calls:
                    a, b = results.get((0, samples, c)), results.get((1, samples, c))
                    if not a or not b:
                        continue
                    print(ratio_line(f"{samples:>8} samples  {c:<4}", a, b))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
