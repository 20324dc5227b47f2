#!/usr/bin/env python3
"""Time and peak memory of the real program for each command that reads or
changes one long imported roast, beside get_roast (what opening it costs).

Writes one generated roast log (bench/import_memory.py's, one sample a
second), and for each PROGRAM: starts it on a fresh data home, saves a bean
the log's name matches, and imports the log, so the roast is that bean's.
Then each command is called in the program started anew on a copy of that
store (so no call finds memory an earlier one freed, nor a change an
earlier one made), with the peak reset just before it through
/proc/PID/clear_refs (the process is ours). It prints the time taken, how
far the resident size rose above where it stood before the call, and the
answer's status: several commands are expected to refuse (no AI gateway
is set up, the roast has no plan), after having read what they read.

`sync` signs in with a password at the stand-in account service
(build/fake_account, started here on 127.0.0.1 for that call alone and
stopped by its pid) and waits until the sync pass it starts has sent the
roast. Its time is mostly the stand-in's, which decodes what it is sent.

Programs are run alternately, so two builds compare on the same machine at
the same load; the last lines give each command's figures of the first
program as a multiple of the second's.

usage: roast_commands.py PROGRAM [PROGRAM ...] [--samples 1370000]
                         [--calls get,link,...] [--fake-account build/fake_account]
                         [--rounds 1] [--keep DIR]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from import_memory import log_text
from roast_open_export import call, ratio_line, reset_peak
from served_program import served, status_kb, stop

BEAN = "Long log"  # the name the generated log's roast carries
PROPOSAL = {"state": "proposed", "diagnosis": "", "effects": [], "changes": [], "deferred": [], "notes": []}

# name -> (command, arguments from (roast id, bean id))
CALLS = {
    "get": ("get_roast", lambda r, b: {"id": r}),
    "link": ("link_roast_bean", lambda r, b: {"id": r, "beanId": b}),
    "outcome": ("save_outcome", lambda r, b: {"id": r, "outcome": {"roasted_g": 170}}),
    "cupping": ("save_cupping", lambda r, b: {"id": r, "cupping": {"overall": 8, "text": "甜"}}),
    "add_roasted": ("add_roasted", lambda r, b: {"roastId": r, "roastedG": 168}),
    "save_cal": ("save_calibration", lambda r, b: {"roastId": r, "proposal": PROPOSAL}),
    "phrases": ("note_phrases", lambda r, b: {"field": "roast_note", "roastId": r, "onScreen": None}),
    "plan": ("generate_plan", lambda r, b: {"req": {"bean_id": b, "flavor": {"style": "balanced"},
                                                   "batch_g": 200, "mode": "rules", "request_id": "bench"}}),
    "complete": ("ai_complete", lambda r, b: {"req": {"field": "roast_note", "text": "入豆温度偏高",
                                                      "roast_id": r, "extra": None}}),
    "calibrate": ("calibrate", lambda r, b: {"roastId": r, "requestId": "bench"}),
    "adopt": ("adopt_calibration", lambda r, b: {"roastId": r, "proposal": PROPOSAL}),
}


def checked(status, body, what):
    if status != 200:
        raise RuntimeError(f"{what} failed: {status} {body[:300]}")
    return json.loads(body)


def prepare(program, log_path, home):
    env = dict(os.environ, XDG_DATA_HOME=home, ZUVOD_DIALOG_SCRIPT=os.path.join(home, "dialogs.txt"))
    with open(env["ZUVOD_DIALOG_SCRIPT"], "w") as f:
        f.write(os.path.dirname(os.path.abspath(log_path)) + "\n")
    with served(program, env) as (proc, port, cookie):
        checked(*call(port, cookie, 1, "save_bean", {"id": None, "info": {"name": BEAN}}), "save_bean")
        imported = checked(*call(port, cookie, 2, "import_artisan", {"what": "folder"}), "import")
        if imported["imported"] != 1:
            raise RuntimeError(f"import failed: {imported}")


def synced(port, cookie):
    """Signs in and waits for the sync pass to have sent every roast."""
    checked(*call(port, cookie, 2, "account_password_sign_in", {"email": "a@b.c", "password": "secret-1"}),
            "sign-in")
    seq = 3
    while True:
        status = checked(*call(port, cookie, seq, "sync_status", {}), "sync_status")
        seq += 1
        if status.get("error"):
            return 400, status["error"].encode()
        if status["signed_in"] and status["roasts"] >= 1 and not status["running"] and not status["waiting"]:
            return 200, b""
        time.sleep(0.05)


def run_one(program, log_path, calls, work, fake_account):
    """{call: (seconds, growth MB, status)} of each call in a program started
    anew on a copy of one imported store."""
    base = os.path.join(work, "base")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    prepare(program, log_path, base)
    figures = {}
    for c in calls:
        account, account_url = start_account(fake_account) if c == "sync" else (None, None)
        try:
            figures[c] = run_call(program, c, base, work, account_url)
        finally:
            if account:
                stop(account, patience=60)
    return figures


def run_call(program, c, base, work, account_url):
    """(seconds, growth MB, status, answer) of one call in a program started
    anew on a copy of the imported store."""
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    shutil.copytree(base, home)
    env = dict(os.environ, XDG_DATA_HOME=home)
    if account_url:
        env["TAVRO_CLOUD_URL"] = account_url
    with served(program, env) as (proc, port, cookie):
        rows = checked(*call(port, cookie, 1, "list_roasts", {"beanId": None}), "list_roasts")
        rid, bean = rows[0]["id"], rows[0]["bean_id"]
        rss = status_kb(proc.pid, "VmRSS")
        reset_peak(proc.pid)
        started = time.monotonic()
        if c == "sync":
            status, body = synced(port, cookie)
        else:
            name, args = CALLS[c]
            status, body = call(port, cookie, 2, name, args(rid, bean))
        took = time.monotonic() - started
        grew = (status_kb(proc.pid, "VmHWM") - rss) / 1024
    shutil.rmtree(home, ignore_errors=True)
    return took, grew, status, body[:120]


def start_account(program):
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, proc.stdout.readline().strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--samples", type=int, default=1_370_000)
    parser.add_argument("--calls", default=",".join(list(CALLS) + ["sync"]))
    parser.add_argument("--fake-account", default=os.path.join(os.path.dirname(__file__), "..", "build",
                                                               "fake_account"))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--keep", help="write the log here once and reuse it")
    args = parser.parse_args()
    calls = args.calls.split(",")

    work = tempfile.mkdtemp(prefix="zuvod-roast-commands-")
    results = {}  # (program index, call) -> [(seconds, MB)]
    try:
        logs = args.keep or os.path.join(work, "logs")
        log_dir = os.path.join(logs, str(args.samples))
        log_path = os.path.join(log_dir, f"long-{args.samples}.alog")
        if not os.path.exists(log_path):
            os.makedirs(log_dir, exist_ok=True)
            with open(log_path, "w") as f:
                f.write(log_text(f"long-{args.samples}", 1709280000, args.samples))
        for _ in range(args.rounds):
            for p, program in enumerate(args.programs):
                figures = run_one(program, log_path, calls, os.path.join(work, f"p{p}"), args.fake_account)
                for c, (took, grew, status, body) in figures.items():
                    results.setdefault((p, c), []).append((took, grew))
                    refusal = "" if status == 200 else f"  {status} {body.decode(errors='replace')}"
                    print(f"program {p}  {c:<11} {took:8.2f} s  peak +{grew:8.1f} MB{refusal}", flush=True)
        if len(args.programs) > 1:
            print(f"\n{args.samples} samples, program 0 / program 1 (best of the rounds):")
            for c in calls:
                a, b = results.get((0, c)), results.get((1, c))
                if not a or not b:
                    continue
                print(ratio_line(f"{c:<11}", a, b))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
