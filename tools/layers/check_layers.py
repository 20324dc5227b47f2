#!/usr/bin/env python3
"""Checks that the #include lines of our C++ sources run one way.

Every file under core/, account/ and app/ belongs to one layer; a layer may include
only itself and the layers listed as below it. A file that no layer claims
is a fault too, so a new folder is placed here on purpose.

Within a layer the folders (the files of one layer in one folder) include
each other one way as well: a folder whose files include another's, which
reaches back to the first through its own includes, is an include loop.
Files of one folder may lean on each other.

Usage: check_layers.py SOURCE_DIR    (one line per fault, exit 1 on any)
"""
import fnmatch
import re
import sys

import source_tree

# (layer, the path patterns it claims, the layers it may include).
# The most specific pattern claims a file ("app/shell/host.h" over
# "app/shell/*", "app/dispatch.*" over "app/*").
LAYERS = [
    ("core", ["core/*"], []),
    ("platform", ["platform/*"], ["core"]),
    ("shell interface", ["app/shell/host.h", "app/shell/assets.h", "app/shell/window_options.h",
                         "app/shell/window_module.h"], ["core"]),
    ("store", ["app/store/*"], ["core", "platform"]),
    ("devices", ["app/devices/*"], ["core", "platform"]),
    ("account", ["account/*"], ["core", "platform"]),
    ("subjects", ["app/*", "app/analysis/*", "app/data/*", "app/ai/*", "app/notes/*", "app/advisor/*",
                  "app/cloud/*", "app/sync/*", "app/updates/*", "app/planning/*",
                  "app/ai_tasks/*", "app/secrets/*"],
     ["core", "platform", "shell interface", "store", "devices", "account"]),
    ("shell", ["app/shell/*"], ["core", "platform", "shell interface"]),
    ("commands", ["app/dispatch.*", "app/commands/*"],
     ["core", "platform", "shell interface", "store", "devices", "account", "subjects"]),
    ("start-up", ["app/startup.*", "app/main.cpp"],
     ["core", "platform", "shell interface", "store", "devices", "account", "subjects", "shell", "commands"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:app|core|account|platform)/[^"]+)"', re.M)


def layer_of(rel):
    best = None
    for name, patterns, below in LAYERS:
        for pat in patterns:
            # A folder pattern ("app/*") claims only the files directly in it.
            if not fnmatch.fnmatchcase(rel, pat) or rel.count("/") != pat.count("/"):
                continue
            weight = len(pat.replace("*", ""))
            if best is None or weight > best[0]:
                best = (weight, name, below)
    return None if best is None else (best[1], best[2])


def room_of(rel, layer):
    return (layer, rel.rsplit("/", 1)[0])


def loop_through(start, edges):
    """The shortest way from `start` back to itself along `edges`, or None."""
    parent = {start: None}
    frontier = [start]
    while frontier:
        step = []
        for room in frontier:
            for nxt in sorted(edges.get(room, {})):
                if nxt == start:
                    path = [room]
                    while parent[path[-1]] is not None:
                        path.append(parent[path[-1]])
                    return path[::-1] + [start]
                if nxt not in parent:
                    parent[nxt] = room
                    step.append(nxt)
        frontier = step
    return None


def loop_faults(edges):
    faults, seen = [], set()
    for start in sorted(edges):
        if start in seen:
            continue
        path = loop_through(start, edges)
        if path is None:
            continue
        seen.update(path)
        steps = "; ".join(edges[a][b] for a, b in zip(path, path[1:]))
        rooms = " -> ".join(room[1] for room in path)
        faults.append(f"include loop in {start[0]}: {rooms} ({steps})")
    return faults


def faults_in(root):
    faults = []
    # (layer, folder) -> (layer, folder) -> the first include that makes the step
    edges = {}
    for rel, text in source_tree.sources(root):
        mine = layer_of(rel)
        if mine is None:
            faults.append(f"{rel}: in no layer")
            continue
        for inc in INCLUDE.findall(text):
            theirs = layer_of(inc)
            if theirs is None:
                faults.append(f"{rel}: includes {inc}, which is in no layer")
            elif theirs[0] != mine[0] and theirs[0] not in mine[1]:
                faults.append(f"{rel} ({mine[0]}) includes {inc} ({theirs[0]})")
            elif theirs[0] == mine[0] and room_of(rel, mine[0]) != room_of(inc, mine[0]):
                edges.setdefault(room_of(rel, mine[0]), {}).setdefault(room_of(inc, mine[0]),
                                                                       f"{rel} includes {inc}")
    return faults + loop_faults(edges)


def main():
    return source_tree.run(faults_in, "include faults", "includes run one way")


if __name__ == "__main__":
    sys.exit(main())
