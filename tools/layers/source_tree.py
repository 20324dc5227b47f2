"""What the source checks share: the C++ files they read and how they answer.

Both checks (check_layers.py, check_os_calls.py) read every .h and .cpp file
of the layered folders and print one line per fault, then a last line.
"""
import pathlib
import sys

FOLDERS = ("core", "platform", "account", "app")


def sources(root, folders=FOLDERS):
    """(path relative to root, text) of every C++ file under the folders, in order."""
    for folder in folders:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                yield path.relative_to(root).as_posix(), path.read_text(encoding="utf-8")


def report(faults, fault_count_text, clean_text):
    """Prints the faults and the last line; the exit code (1 on any fault)."""
    for f in faults:
        print(f)
    print(f"{len(faults)} {fault_count_text}" if faults else clean_text)
    return 1 if faults else 0


def run(faults_in, fault_count_text, clean_text):
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    return report(faults_in(root), fault_count_text, clean_text)
