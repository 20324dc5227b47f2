#!/usr/bin/env python3
"""Time and peak memory of the real program while it restores a backup
holding one long text: a roast whose cupping notes are SIZE MB.

For each size, PROGRAM writes a backup of an empty store (backup_database),
a roast with a cupping of that size is put into it with Python's sqlite3,
and each PROGRAM, started anew on a fresh data folder, restores it
(restore_database, the file named by a dialog script). Prints the reply
(restored or refused), the time taken and how far the process's resident
size rose above where it stood before the call (the peak reset through
/proc/PID/clear_refs; the process is ours). Programs are run alternately;
the last lines give the first program's figures as a multiple of the
second's.

usage: restore_memory.py PROGRAM [PROGRAM ...] [--sizes 5,60,100] [--rounds 1]
"""
import argparse
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time

from roast_open_export import call, ratio_line, reset_peak
from served_program import served, status_kb

SUMMARY = '{"total_time":600.0,"charge_bt":200.0,"deltas":[],"flags":[]}'


def dialog_env(home, answer):
    script = os.path.join(home, "dialogs.txt")
    with open(script, "w") as f:
        f.write(answer + "\n")
    return dict(os.environ, XDG_DATA_HOME=home, ZUVOD_DIALOG_SCRIPT=script)


def make_backup(program, work, mb):
    """A backup PROGRAM wrote, with one roast whose cupping is `mb` MB."""
    home = os.path.join(work, "maker")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    path = os.path.join(work, f"backup-{mb}.db")
    with served(program, dialog_env(home, path)) as (proc, port, cookie):
        status, body = call(port, cookie, 1, "backup_database", {})
        if status != 200:
            raise RuntimeError(f"backup failed: {status} {body[:300]}")
    shutil.rmtree(home, ignore_errors=True)
    # Words of a cupping note, as a person would write them, repeated.
    words = "花香 柑橘 回甘 干净 "
    notes = words * (mb * (1 << 20) // len(words.encode()))
    cupping = json.dumps({"notes": notes, "tags": ["花香"], "score": 86}, ensure_ascii=False)
    db = sqlite3.connect(path)
    db.execute(
        "INSERT INTO roasts(id,number,created_at,samples,events,controls,summary,cupping) "
        "VALUES('long-cupping',1,'2024-03-01T10:00:00Z','[]','[]','[]',?,?)", (SUMMARY, cupping))
    db.commit()
    db.close()
    return path


def restore_once(program, backup, home):
    """(seconds, growth MB, reply text) of one restore in a fresh program."""
    with served(program, dialog_env(home, backup)) as (proc, port, cookie):
        rss = status_kb(proc.pid, "VmRSS")
        reset_peak(proc.pid)
        started = time.monotonic()
        status, body = call(port, cookie, 1, "restore_database", {})
        took = time.monotonic() - started
        grew = (status_kb(proc.pid, "VmHWM") - rss) / 1024
    reply = "restored" if status == 200 else body.decode("utf-8", "replace")[:80]
    return took, grew, reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--sizes", default="5,60,100")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="zuvod-restore-bench-")
    results = {}  # (program index, size) -> [(seconds, MB)]
    try:
        for mb in sizes:
            backup = make_backup(args.programs[-1], work, mb)
            for _ in range(args.rounds):
                for p, program in enumerate(args.programs):
                    home = os.path.join(work, f"home-{p}")
                    shutil.rmtree(home, ignore_errors=True)
                    os.makedirs(home)
                    took, grew, reply = restore_once(program, backup, home)
                    shutil.rmtree(home, ignore_errors=True)
                    results.setdefault((p, mb), []).append((took, grew))
                    print(f"program {p}  cupping {mb:>4} MB  {took:7.2f} s  peak +{grew:8.1f} MB  {reply}",
                          flush=True)
            os.remove(backup)
        if len(args.programs) > 1:
            print("\nprogram 0 / program 1 (best of the rounds):")
            for mb in sizes:
                print(ratio_line(f"cupping {mb:>4} MB", results[(0, mb)], results[(1, mb)]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
