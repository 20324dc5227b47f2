"""The real program served headless for the Python benchmarks: started on a
data folder, signed in with its one-time address, stopped in order."""
import contextlib
import http.client
import signal
import subprocess


def status_kb(pid, key):
    """A figure of /proc/PID/status in kB (VmRSS, VmHWM, VmPeak…), 0 when absent."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def stop(proc, patience=30):
    """Ends a process we started in order (SIGTERM), killing it if it does not
    end within `patience` seconds."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=patience)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@contextlib.contextmanager
def served(program, env):
    """Yields (process, port, cookie): the program serving, its key cookie taken
    from the one-time address it printed first. Stopped with SIGTERM after."""
    proc = subprocess.Popen([program, "--serve"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        url = proc.stdout.readline().strip()
        port = int(url.split(":")[2].split("/")[0])
        conn = http.client.HTTPConnection("127.0.0.1", port)
        conn.request("GET", url[url.index("/?k="):], headers={"Host": f"127.0.0.1:{port}"})
        cookie = conn.getresponse().getheader("Set-Cookie").split(";")[0]
        conn.close()
        yield proc, port, cookie
    finally:
        stop(proc)
