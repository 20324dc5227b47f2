#!/usr/bin/env python3
"""Checks that the calls into the operating system are made in platform/.

Every .h and .cpp file under core/, account/ and app/ is read with its comments,
string and character literals blanked out, and searched for the calls listed
in CALLS. A call found outside platform/ is a fault unless an entry of
ALLOWED names its file and its kind, with the reason the call lives there.

What is found is what the patterns spell out: a POSIX name common enough to
be one of our own (open, read, write, close, stat, rename, bind, kill, ...)
is counted only when called from the global namespace (`::open(`); a
std::filesystem call only through `std::filesystem::`, `filesystem::` or a
namespace alias of it declared in the file (`fs::`).

Usage: check_os_calls.py SOURCE_DIR    (one line per fault, exit 1 on any)
"""
import fnmatch
import re
import sys

import source_tree

# A name called as itself, from the global namespace or from std, never as a
# member or from another namespace of ours.
def _free_call(names):
    return r"(?<![\w.>:])(?:std::|::)?(?:" + "|".join(names) + r")\s*\("


# A name common enough to be our own: only the global one counts.
def _global_call(names):
    return r"(?<![\w.>:])::(?:" + "|".join(names) + r")\s*\("


FS_CALLS = [
    "canonical", "weakly_canonical", "relative", "proximate", "copy", "copy_file", "copy_symlink",
    "create_directory", "create_directories", "create_hard_link", "create_symlink",
    "create_directory_symlink", "current_path", "equivalent", "exists", "file_size", "hard_link_count",
    "is_block_file", "is_character_file", "is_directory", "is_empty", "is_fifo", "is_other",
    "is_regular_file", "is_socket", "is_symlink", "last_write_time", "permissions", "read_symlink",
    "remove", "remove_all", "rename", "resize_file", "space", "status", "symlink_status",
    "temp_directory_path", "directory_iterator", "recursive_directory_iterator",
]

# (kind, pattern). The kinds are what ALLOWED grants.
CALLS = [
    ("environment", _free_call(["getenv", "secure_getenv", "setenv", "unsetenv", "putenv", "clearenv"])
     + r"|(?<![\w.>:])environ\b"),
    ("thread", r"\bstd::j?thread\s*[({]|\bstd::j?thread\s+\w+\s*[({]|\bstd::async\s*\("
     + "|" + _free_call(["pthread_create"])),
    ("libcurl", r"(?<![\w.>:])curl_\w+\s*\(|#\s*include\s*<curl/"),
    ("file stream", r"\bstd::(?:i|o)?fstream\b|\bstd::filebuf\b"
     + "|" + _free_call(["fopen", "freopen", "fdopen", "tmpfile", "mkstemp", "mkdtemp", "opendir"])),
    ("file", _global_call(["open", "openat", "creat", "close", "read", "write", "pread", "pwrite", "lseek",
                           "fsync", "fdatasync", "ftruncate", "truncate", "unlink", "unlinkat", "rename",
                           "renameat", "renameat2", "mkdir", "rmdir", "chmod", "fchmod", "chown", "stat",
                           "lstat", "fstat", "access", "readlink", "symlink", "link", "dup", "dup2", "dup3",
                           "pipe", "pipe2", "ioctl", "poll", "select", "mmap", "flock", "fcntl"])
     + "|" + _free_call(["chmod", "fchmod", "fstat", "lstat", "unlinkat", "pipe2", "ioctl", "fcntl"])),
    ("file system", None),  # built per file: the std::filesystem calls, through the file's aliases
    ("process", _free_call(["fork", "vfork", "execv", "execvp", "execvpe", "execve", "execl", "execlp",
                            "execle", "fexecve", "posix_spawn", "posix_spawnp", "popen", "waitpid",
                            "waitid", "getpid", "getppid", "setsid", "setpgid", "prctl"])
     + "|" + _global_call(["kill", "system", "wait", "exit", "_exit"])
     + r"|\bstd::system\s*\("),
    ("signal", _free_call(["sigaction", "sigprocmask", "pthread_sigmask", "raise"]) + "|" + _global_call(["signal"])),
    ("socket", _free_call(["socket", "socketpair", "getsockname", "getpeername", "setsockopt", "getsockopt",
                           "getaddrinfo", "accept4", "recvfrom", "sendto", "recvmsg", "sendmsg"])
     + "|" + _global_call(["bind", "connect", "listen", "accept", "send", "recv", "shutdown"])),
    ("shared object", _free_call(["dlopen", "dlsym", "dlclose", "dlerror", "dlmopen"])),
]
KINDS = [kind for kind, _ in CALLS]

# (path pattern, the kinds it may call, why the calls live there rather than
# behind platform/).
ALLOWED = [
    ("app/shell/window.cpp", KINDS,
     "the native window is platform code of its own: the GTK module zadid-ize-window.so, built apart "
     "from the app library, so the program links without GTK"),
    ("app/shell/window_entry.cpp", KINDS,
     "the window module's entry point, built into that module with the window"),
    ("app/shell/origin*.cpp", ["socket"],
     "the loopback origin's own sockets (its server, app/shell/origin_server.cpp, on Boost.Asio), "
     "which hand each request its connection"),
]

ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?std::filesystem\s*;")


def blank(text):
    """The text with comments, string and character literals blanked out,
    lines kept where they were."""
    out = []
    i, n = 0, len(text)

    def keep_lines(s):
        return re.sub(r"[^\n]", " ", s)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(keep_lines(text[i:end]))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(keep_lines(text[i:end]))
            i = end
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
                                                          or text[i - 1] in "8uUL"):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            out.append(keep_lines(text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(keep_lines(text[i:end]))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def allowed_kinds(rel):
    kinds = set()
    for pattern, granted, _why in ALLOWED:
        if fnmatch.fnmatchcase(rel, pattern) and rel.count("/") == pattern.count("/"):
            kinds.update(granted)
    return kinds


def patterns_for(code):
    aliases = ["std::filesystem", "filesystem"] + ALIAS.findall(code)
    fs_pattern = (r"(?<![\w:])(?:" + "|".join(re.escape(a) for a in aliases) + r")::(?:"
                  + "|".join(FS_CALLS) + r")\b")
    return [(kind, re.compile(fs_pattern if pattern is None else pattern)) for kind, pattern in CALLS]


def faults_in_file(rel, text):
    code = blank(text)
    allowed = allowed_kinds(rel)
    patterns = patterns_for(code)
    faults = []
    for number, line in enumerate(code.split("\n"), start=1):
        for kind, pattern in patterns:
            if kind in allowed:
                continue
            for m in pattern.finditer(line):
                faults.append(f"{rel}:{number}: {kind}: {m.group(0).strip()}")
    return faults


def faults_in(root):
    # platform/ is where these calls belong: it is not read.
    faults = []
    for rel, text in source_tree.sources(root, ("core", "account", "app")):
        faults.extend(faults_in_file(rel, text))
    return faults


def main():
    return source_tree.run(faults_in, "OS calls outside platform/", "OS calls only in platform/")


if __name__ == "__main__":
    sys.exit(main())
