#!/usr/bin/env python3
"""Checks that the #include lines of our C++ sources run one way.

Every file under core/, account/ and app/ belongs to one layer; a layer may include
only itself and the layers listed as below it. A file that no layer claims
is a fault too, so a new folder is placed here on purpose.

Usage: check_layers.py SOURCE_DIR    (one line per fault, exit 1 on any)
"""
import fnmatch
import pathlib
import re
import sys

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
                  "app/cloud/*", "app/sync/*", "app/updates/*", "app/planning/*"],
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


def faults_in(root):
    faults = []
    for folder in ("core", "platform", "account", "app"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root).as_posix()
            mine = layer_of(rel)
            if mine is None:
                faults.append(f"{rel}: in no layer")
                continue
            for inc in INCLUDE.findall(path.read_text(encoding="utf-8")):
                theirs = layer_of(inc)
                if theirs is None:
                    faults.append(f"{rel}: includes {inc}, which is in no layer")
                elif theirs[0] != mine[0] and theirs[0] not in mine[1]:
                    faults.append(f"{rel} ({mine[0]}) includes {inc} ({theirs[0]})")
    return faults


def main():
    faults = faults_in(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "."))
    for f in faults:
        print(f)
    print(f"{len(faults)} include faults" if faults else "includes run one way")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
