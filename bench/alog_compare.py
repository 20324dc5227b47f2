#!/usr/bin/python3
"""Compares the log reader with Python's ast.literal_eval on the same files.

Writes the log set (one ~400 KB log made by stretching a public sample's
curves, and 100 typical logs: the readable public samples, each with its own
id), times ast.literal_eval per file, runs the alog_bench program on the same
folder and prints the per-file times and ratios.

Usage: alog_compare.py ALOG_BENCH_BINARY [SAMPLES_DIR] [OUT_DIR]
"""
import ast
import glob
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
READABLE = ["21-02-09_2015_Haiti_Baptiste.alog", "1_Ethiopia Gerba Hechere_2026-02-06.alog"]
CURVES = ("timex", "temp1", "temp2", "extratemp1", "extratemp2")


def load(path):
    with open(path, encoding="utf-8") as f:
        return ast.literal_eval(f.read())


def stretched(log, target_bytes):
    """Repeats the curves, time still rising, until the text reaches the size."""
    base = {k: log[k] for k in CURVES if k in log}
    n = len(log["timex"])
    span = log["timex"][-1] - log["timex"][0] + 1
    copy = dict(log)
    rounds = 0
    while len(repr(copy)) < target_bytes:
        rounds += 1
        for k, v in base.items():
            if k == "timex":
                copy[k] = copy[k] + [t + rounds * span for t in v]
            elif k in ("extratemp1", "extratemp2"):
                copy[k] = [row + row[:n] for row in copy[k]]
            else:
                copy[k] = copy[k] + v
    copy.pop("extratimex", None)
    return copy


def make_logs(samples, out):
    os.makedirs(os.path.join(out, "large"), exist_ok=True)
    os.makedirs(os.path.join(out, "typical"), exist_ok=True)
    logs = [load(os.path.join(samples, name)) for name in READABLE]
    with open(os.path.join(out, "large", "large.alog"), "w", encoding="utf-8") as f:
        f.write(repr(stretched(logs[0], 400_000)))
    for i in range(100):
        log = dict(logs[i % len(logs)])
        log["roastUUID"] = "bench-%03d" % i
        with open(os.path.join(out, "typical", "log-%03d.alog" % i), "w", encoding="utf-8") as f:
            f.write(repr(log))


def literal_eval_us(paths, rounds=5):
    texts = []
    for p in paths:
        with open(p, encoding="utf-8") as f:
            texts.append(f.read())
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for t in texts:
            ast.literal_eval(t)
        best = min(best, time.perf_counter() - start)
    return best / len(texts) * 1e6, sum(len(t.encode()) for t in texts) // len(texts)


def ours_us(binary, out):
    env = dict(os.environ, ZUVOD_ALOG_BENCH_DIR=out)
    run = subprocess.run([binary, "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit("%s: %s" % (b["name"], b.get("error_message")))
        times[b["name"]] = b["real_time"] / b["files"]  # microseconds per file
    return times


def main():
    binary = sys.argv[1]
    samples = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "..", "shared", "alog-samples")
    out = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(os.path.abspath(binary)), "alog-bench")
    make_logs(samples, out)
    ours = ours_us(binary, out)
    for part in ("large", "typical"):
        paths = sorted(glob.glob(os.path.join(out, part, "*.alog")))
        py, size = literal_eval_us(paths)
        parse, read = ours["BM_pyliteral_" + part], ours["BM_read_with_" + part]
        print("%-7s %3d files, %6d bytes each: ast.literal_eval %9.1f us | pyliteral::parse %8.1f us (%5.1fx)"
              " | alog::read_with %8.1f us (%5.1fx)" % (part, len(paths), size, py, parse, py / parse, read, py / read))


if __name__ == "__main__":
    main()
