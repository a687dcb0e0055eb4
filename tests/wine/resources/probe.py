"""Runs resprobe.exe under Wine and reads its JSON answer."""
import json
import subprocess
import tempfile

import winetest


def run(probe, *args, locale=winetest.DEFAULT_LOCALE, timeout=60):
    stub = winetest.to_windows(winetest.stub())
    # Output goes to files, not pipes: a Wine helper process started on the
    # way inherits them and would hold a pipe open after the probe has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = subprocess.run([winetest.WINE, probe, args[0], stub] + [str(a) for a in args[1:]],
                           env=winetest.wine_env(locale), stdin=subprocess.DEVNULL,
                           stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    lines = [l for l in stdout.decode("ascii", "replace").splitlines() if l.startswith("{")]
    if r.returncode != 0 or not lines:
        raise AssertionError("resprobe %s failed (exit %d): %s %s" % (
            args, r.returncode, stdout[-2000:], stderr[-2000:]))
    return json.loads(lines[-1])


class Held:
    """resprobe dialog ... hold: the dialog stays on screen until close()."""

    def __init__(self, probe, dialog_id, locale):
        stub = winetest.to_windows(winetest.stub())
        self.proc = subprocess.Popen([winetest.WINE, probe, "dialog", stub, str(dialog_id), "hold"],
                                     env=winetest.wine_env(locale), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("resprobe ended before showing dialog %d" % dialog_id)
            if line.startswith(b"{"):
                self.info = json.loads(line.decode("ascii"))
                break

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"done\n")
                self.proc.stdin.flush()
                self.proc.wait(15)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def text(hexed):
    """A text from the probe: ANSI bytes in code page 1252."""
    return bytes.fromhex(hexed).decode("cp1252")
