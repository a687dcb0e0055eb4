#!/usr/bin/python3
"""Runs a Windows program under a Wine harness's prefix and display.

    wine_run.py <state file> PROGRAM [ARGS...]

The program's standard input and output pass through untouched, and so does
its standard error (copied into the log too), but for Wine's own diagnostics
(its debug channels, the loader's and the client's messages): those go to
the test's Wine log,
<artifacts>/<test>.wine.log, one block per run with the command line and the
exit status, so that a test which checks the program's messages sees only
the program's, and a failure that Wine caused still leaves its trace.
The exit status is the program's (a signal that ended it gives 128 + its
number); with MENDREL_WINE_SHOW_LOG set, a status other than 0 also prints
the run's Wine log on standard error.
"""
import os
import re
import shlex
import subprocess
import sys
import threading
import time

import harness  # the state file's reader

WINE = "/usr/lib/wine/wine64"

# "513.341:0044:0048:err:module:import_dll ..." (with +timestamp and +pid, as
# the harness sets them), and the messages that Wine's loader, preloader and
# client print whatever WINEDEBUG says.
WINE_LINE = re.compile(rb"^(?:(?:\d+\.\d+:)?(?:[0-9a-f]{4,8}:)*(?:err|fixme|warn|trace):|wine(?:server|-preloader)?: |"
                       rb"wine client error|preloader: )")


def log_path(env=os.environ):
    """The Wine log of the test that env belongs to."""
    folder = env.get("MENDREL_ARTIFACTS") or os.path.dirname(env.get("MENDREL_WINE_STATE", "")) or "."
    return os.path.join(folder, "%s.wine.log" % env.get("MENDREL_TEST_NAME", "wine-run"))


def log_since(offset, path=None, lines=80):
    """The last `lines` lines that the Wine log got after byte offset: what a
    failing test prints beside its assertion."""
    path = path or log_path()
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return "\n".join(text.splitlines()[-lines:])


def log_size(path=None):
    try:
        return os.path.getsize(path or log_path())
    except OSError:
        return 0


def copy_output(source, target, written):
    """Passes the program's standard output on as it comes, counting it."""
    while True:
        chunk = os.read(source.fileno(), 65536)
        if not chunk:
            break
        written[0] += len(chunk)
        try:
            target.write(chunk)
            target.flush()
        except BrokenPipeError:
            pass  # the reader went away; the program goes on to its end


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    state = harness.read_state(argv[1])
    if "WINEPREFIX" not in state:
        print("wine-run: the Wine harness is not set up (%s missing); run the test through ctest" % argv[1],
              file=sys.stderr)
        return 125
    env = dict(os.environ)
    env.setdefault("MENDREL_WINE_STATE", argv[1])
    for key in ("DISPLAY", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"):
        if key in state:
            env[key] = state[key]
    path = log_path(env)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    log = open(path, "ab", buffering=0)
    start = log.tell()
    started = time.monotonic()
    log.write(("== %s wine-run %d: %s\n" % (time.strftime("%H:%M:%S"), os.getpid(),
                                            " ".join(shlex.quote(a) for a in argv[2:]))).encode())
    proc = subprocess.Popen([WINE] + argv[2:], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    written = [0]
    relay = threading.Thread(target=copy_output, args=(proc.stdout, sys.stdout.buffer, written))
    relay.start()
    pending = b""
    while True:
        chunk = os.read(proc.stderr.fileno(), 65536)
        pending += chunk
        # Whole lines (a progress bar's "\r" ends one too); a partial line
        # waits for its end, or for the end of the output.
        while True:
            ends = [i for i in (pending.find(b"\n"), pending.find(b"\r")) if i >= 0]
            if not ends and chunk:
                break
            cut = (min(ends) + 1) if ends else len(pending)
            line, pending = pending[:cut], pending[cut:]
            if not line:
                break
            if WINE_LINE.match(line):
                log.write(line if line.endswith(b"\n") else line + b"\n")
            else:
                sys.stderr.buffer.write(line)
                sys.stderr.buffer.flush()
                if line.strip():  # the program's own messages, beside Wine's
                    log.write(b"stderr| " + line.rstrip(b"\r\n") + b"\n")
        if not chunk:
            break
    relay.join()
    status = proc.wait()
    log.write(("== wine-run %d: exit %s after %.1f s, %d bytes on standard output\n" % (
        os.getpid(), status if status >= 0 else "by signal %d" % -status, time.monotonic() - started,
        written[0])).encode())
    if status and env.get("MENDREL_WINE_SHOW_LOG"):  # a test that judges only the program's output
        print("--- Wine during this run (%s):\n%s\n---" % (path, log_since(start, path)), file=sys.stderr)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
