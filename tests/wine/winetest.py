"""Helpers for the Wine tests (Python standard library only).

A test registered with mendrel_wine_test() runs with the harness set up: one
Xvfb, one Wine prefix and one wineserver for the whole test run. This module
gives a test the environment, starts Windows programs under a chosen locale,
maps paths between Unix and Windows, takes screenshots and talks to the
automation program (automate.exe). See tests/wine/README.md.
"""
import atexit
import json
import os
import queue
import struct
import subprocess
import sys
import threading
import zlib

import harness  # the fixture's own state-file reader

WINE = "/usr/lib/wine/wine64"
DEFAULT_LOCALE = "en_US.UTF-8"

# Windows processes this test started: ended when the test ends, however it
# ends, so that no window outlives its test and confuses the next one.
_started = []
_programs = []


def _end_started():
    for proc in _started:
        if proc.poll() is None:
            proc.kill()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                pass


atexit.register(_end_started)


def _excepthook(kind, value, tb):
    """A failing test leaves a picture of the screen as it failed, and shows
    what the Windows programs it started and Wine itself said meanwhile."""
    try:
        print("screen at the failure: %s" % screenshot("%s.failure" % test_name()), file=sys.stderr)
    except Exception:
        pass
    for program in _programs:
        if not program.log_shown:
            program.show_log()
    sys.__excepthook__(kind, value, tb)


sys.excepthook = _excepthook


class HarnessError(Exception):
    pass


def _state():
    path = os.environ.get("MENDREL_WINE_STATE")
    if not path:
        raise HarnessError("MENDREL_WINE_STATE is not set: run Wine tests through ctest")
    if not os.path.exists(path):
        raise HarnessError("the Wine harness is not set up (%s missing)" % path)
    state = harness.read_state(path)
    if "WINEPREFIX" not in state:
        raise HarnessError("the Wine harness set-up did not finish (%s)" % path)
    return state


_STATE = None


def state():
    global _STATE
    if _STATE is None:
        _STATE = _state()
    return _STATE


def prefix():
    return state()["WINEPREFIX"]


def display():
    return state()["DISPLAY"]


def stub():
    """The x86_64 stub (build/win64/mendrel-stub.exe)."""
    return os.environ["MENDREL_STUB"]


def automate_exe():
    return os.environ["MENDREL_AUTOMATE"]


def source_dir():
    return os.environ["MENDREL_SOURCE_DIR"]


def artifacts_dir():
    """build/artifacts, made on demand."""
    path = os.environ["MENDREL_ARTIFACTS"]
    os.makedirs(path, exist_ok=True)
    return path


def test_name():
    return os.environ.get("MENDREL_TEST_NAME", "wine_test")


def wine_env(locale=DEFAULT_LOCALE, extra=None):
    """Environment of a Windows program: the harness's prefix and display, and
    the locale (Wine takes the user locale from LANG/LC_ALL; fr_FR.UTF-8 gives
    LCID 0x40C)."""
    st = state()
    env = dict(os.environ)
    env.update(WINEPREFIX=st["WINEPREFIX"], DISPLAY=st["DISPLAY"],
               WINEDEBUG=st.get("WINEDEBUG", "-all"),
               WINEDLLOVERRIDES=st.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
    if locale:
        env["LANG"] = env["LC_ALL"] = locale
        env.pop("LANGUAGE", None)
    if extra:
        env.update(extra)
    return env


# --- paths ---------------------------------------------------------------

def drive_c():
    return os.path.join(prefix(), "drive_c")


def drives():
    """{letter: unix folder} of the prefix's drives."""
    d = os.path.join(prefix(), "dosdevices")
    out = {}
    for name in os.listdir(d):
        if len(name) == 2 and name[1] == ":" and name[0].isalpha():
            out[name[0].upper()] = os.path.realpath(os.path.join(d, name))
    return out


def map_drive(letter, unix_dir):
    """Maps drive letter (e.g. "M") to unix_dir via <prefix>/dosdevices.
    Wine resolves the link on every access, so running programs see it."""
    letter = letter.upper().rstrip(":")
    if letter in ("C", "Z") or len(letter) != 1 or not letter.isalpha():
        raise ValueError("cannot map drive %r" % letter)
    os.makedirs(unix_dir, exist_ok=True)
    link = os.path.join(prefix(), "dosdevices", letter.lower() + ":")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.path.abspath(unix_dir), link)
    return letter + ":\\"


def unmap_drive(letter):
    link = os.path.join(prefix(), "dosdevices", letter.lower().rstrip(":") + ":")
    if os.path.islink(link):
        os.unlink(link)


def to_windows(path):
    """Windows path of a unix path: the longest matching drive wins (C: is
    <prefix>/drive_c, Z: is /)."""
    path = os.path.abspath(path)
    best = None
    for letter, root in drives().items():
        if path == root or path.startswith(root.rstrip("/") + "/"):
            if best is None or len(root) > len(best[1]):
                best = (letter, root)
    if best is None:
        raise ValueError("no drive holds %s" % path)
    rest = path[len(best[1]):].lstrip("/")
    return best[0] + ":\\" + rest.replace("/", "\\")


def to_unix(win_path):
    letter, sep, rest = win_path.partition(":")
    if not sep or len(letter) != 1:
        raise ValueError("not a drive path: %r" % win_path)
    root = drives().get(letter.upper())
    if root is None:
        raise ValueError("drive %s: is not mapped" % letter)
    rest = rest.replace("\\", "/").lstrip("/")
    return os.path.join(root, rest) if rest else root


# --- programs ------------------------------------------------------------

class Program:
    """A Windows program started under Wine. The Unix process's exit status
    is the Windows exit code modulo 256; Automation.wait gives all 32 bits."""

    def __init__(self, argv, locale, cwd, log_path, extra_env):
        self.log_path = log_path
        self._log = open(log_path, "ab")
        self.log_start = self._log.tell()  # the log is appended to
        self.log_shown = False
        self.proc = subprocess.Popen([WINE] + list(argv), env=wine_env(locale, extra_env), cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        _started.append(self.proc)
        _programs.append(self)

    def show_log(self, lines=40):
        """Prints the end of what this run wrote and Wine said (its errors
        carry a time, a process and a thread)."""
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self.log_start)
                text = f.read().decode("utf-8", "replace").splitlines()[-lines:]
        except OSError:
            return
        self.log_shown = True
        code = self.proc.poll()
        print("--- %s (%s), %s:\n%s\n---" % (
            self.proc.args[1], self.log_path, "still running" if code is None else "exit status %d" % code,
            "\n".join(text) or "(nothing)"), file=sys.stderr, flush=True)

    def wait(self, timeout=20):
        """Exit code (0..255), or HarnessError when it still runs after timeout s."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("program %s still runs after %s s" % (self.proc.args[1], timeout))
        finally:
            if self.proc.returncode is not None:
                self._log.close()

    def running(self):
        return self.proc.poll() is None

    def kill(self):
        """Ends the program (our own process, by its pid)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


def start(exe, args=(), locale=DEFAULT_LOCALE, cwd=None, extra_env=None):
    """Starts a Windows program (a unix path or a Windows path) under Wine."""
    name = exe.replace("\\", "/").rsplit("/", 1)[-1]
    log_path = os.path.join(artifacts_dir(), "%s.%s.log" % (test_name(), name))
    return Program([exe] + list(args), locale, cwd, log_path, extra_env)


# --- the splitting tool's registry value ------------------------------------

QUENDLE_KEY = "HKCU\\SOFTWARE\\Tavrel Software\\Quendle"


def _reg(*args):
    r = subprocess.run([WINE, "reg"] + list(args), env=wine_env(), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    return r.returncode


def set_language_value(kind, data):
    """Sets the "Language" value that the stub reads before the locale:
    kind None removes the key; else a reg type ("REG_DWORD", "REG_BINARY")
    and its data as `reg add` takes it."""
    _reg("delete", QUENDLE_KEY, "/f")
    if kind is not None:
        rc = _reg("add", QUENDLE_KEY, "/v", "Language", "/t", kind, "/d", data, "/f")
        assert rc == 0, "reg add %s %s failed" % (kind, data)


def clear_language_value():
    _reg("delete", QUENDLE_KEY, "/f")


# --- screenshots ---------------------------------------------------------

def screenshot(name, x_display=None):
    """Saves the whole virtual screen (or another X display's) as
    build/artifacts/<name>.png; returns the path."""
    if not name.endswith(".png"):
        name += ".png"
    path = os.path.join(artifacts_dir(), name)
    subprocess.run(["import", "-display", x_display or display(), "-window", "root", "png24:" + path],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return path


class Image:
    """Decoded 8-bit PNG (as screenshot() writes them): pixel(x, y) -> (r, g, b)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("%s is not a PNG" % path)
        pos, idat, palette = 8, b"", None
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            chunk = data[pos + 8:pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                self.width, self.height, depth, self.ctype, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
                if depth != 8 or interlace:
                    raise ValueError("only 8-bit, non-interlaced PNG is read")
            elif kind == b"PLTE":
                palette = chunk
            elif kind == b"IDAT":
                idat += chunk
            elif kind == b"IEND":
                break
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[self.ctype]
        self._palette, self._channels = palette, channels
        raw = zlib.decompress(idat)
        stride = self.width * channels
        rows, prev = [], bytearray(stride)
        for y in range(self.height):
            base = y * (stride + 1)
            ftype, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                if ftype == 1:
                    line[i] = (line[i] + a) & 255
                elif ftype == 2:
                    line[i] = (line[i] + b) & 255
                elif ftype == 3:
                    line[i] = (line[i] + ((a + b) >> 1)) & 255
                elif ftype == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            rows.append(bytes(line))
            prev = line
        self._rows = rows

    def pixel(self, x, y):
        ch = self._channels
        v = self._rows[y][x * ch:(x + 1) * ch]
        if self.ctype == 3:
            i = v[0] * 3
            return tuple(self._palette[i:i + 3])
        if ch <= 2:
            return (v[0], v[0], v[0])
        return tuple(v[:3])

    def region_colors(self, rect):
        """Set of colours in rect = (left, top, right, bottom), right/bottom exclusive."""
        left, top, right, bottom = rect
        return {self.pixel(x, y) for y in range(max(top, 0), min(bottom, self.height))
                for x in range(max(left, 0), min(right, self.width))}


# --- automation program --------------------------------------------------

class AutomationError(Exception):
    pass


def _field(value):
    s = str(value)
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


class Automation:
    """Talks to automate.exe: one command line in, one JSON reply line out.

    Every reply is a dict; a failed command raises AutomationError with the
    program's message, and a reply that does not come within the timeout
    raises too (the program is then ended), so nothing hangs a test."""

    def __init__(self, locale=DEFAULT_LOCALE, timeout=20):
        self.timeout = timeout
        self._log = open(os.path.join(artifacts_dir(), "%s.automate.log" % test_name()), "ab")
        self.proc = subprocess.Popen([WINE, automate_exe()], env=wine_env(locale),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log)
        _started.append(self.proc)
        self._lines = queue.Queue()
        threading.Thread(target=self._reader, daemon=True).start()
        self.hello = self.call("ping", timeout=60)  # pid, lcid, uilang, acp, screen

    def _reader(self):
        for line in self.proc.stdout:
            self._lines.put(line)
        self._lines.put(None)

    def call(self, command, *args, timeout=None):
        line = "\t".join([command] + [_field("" if a is None else a) for a in args]) + "\n"
        try:
            self.proc.stdin.write(line.encode("utf-8"))
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise AutomationError("automate.exe is gone")
        try:
            reply = self._lines.get(timeout=timeout or self.timeout)
        except queue.Empty:
            self.close()
            raise AutomationError("no reply to %r within %s s" % (command, timeout or self.timeout))
        if reply is None:
            raise AutomationError("automate.exe ended (exit %s)" % self.proc.poll())
        result = json.loads(reply.decode("utf-8"))
        if not result.get("ok"):
            raise AutomationError("%s: %s" % (command, result.get("error")))
        return result

    # Windows: dicts with hwnd, id, class, text, style, exstyle, rect
    # [l, t, r, b] in screen pixels, client [w, h], visible, enabled, parent,
    # owner, foreground, pid, tid.
    def find(self, title=None, cls=None, pid=None, image=None, timeout=10.0, visible=True):
        """First top-level window that matches every given filter, polled
        until timeout s. image: an exe name or full Windows path of the owner."""
        ms = int(timeout * 1000)
        return self.call("find", title, cls, pid or 0, image, ms, 1 if visible else 0,
                         timeout=timeout + self.timeout)["window"]

    def windows(self, pid=None):
        return self.call("windows", pid or 0)["windows"]

    def info(self, hwnd):
        return self.call("info", hwnd)["window"]

    def children(self, hwnd):
        return self.call("children", hwnd)["children"]

    def children_if_alive(self, hwnd):
        """The descendants of a window, or None when it no longer exists: a
        window listed a moment ago may be destroyed before it is read (a
        dialog just answered, a program ending)."""
        try:
            return self.children(hwnd)
        except AutomationError as e:
            if "no such window" in str(e):
                return None
            raise

    def item(self, hwnd, control_id):
        return self.call("item", hwnd, control_id)["window"]

    def text(self, hwnd):
        return self.call("text", hwnd)["text"]

    def set_text(self, hwnd, text):
        self.call("settext", hwnd, text)

    def click(self, hwnd):
        """Posts BM_CLICK; refuses hidden or disabled buttons."""
        self.call("click", hwnd)

    def command(self, hwnd, control_id, code=0):
        self.call("command", hwnd, control_id, code)

    def post(self, hwnd, msg, wparam=0, lparam=0):
        self.call("post", hwnd, msg, wparam, lparam)

    def send(self, hwnd, msg, wparam=0, lparam=0):
        return self.call("send", hwnd, msg, wparam, lparam)["result"]

    def close_window(self, hwnd):
        self.call("close", hwnd)

    def key(self, hwnd, vk):
        """Posts WM_KEYDOWN/WM_KEYUP (VK_ESCAPE 0x1B, VK_RETURN 0x0D) to hwnd."""
        self.call("key", hwnd, vk)

    def send_keys(self, *vks):
        """SendInput of key presses to the focused window."""
        self.call("sendkeys", *vks)

    def foreground(self, hwnd):
        self.call("foreground", hwnd)

    def focus(self):
        """{"foreground", "active", "focus"}: windows of the foreground thread."""
        return self.call("focus")

    def mouse(self, x, y):
        self.call("mouse", x, y)

    def click_at(self, x, y, right=False):
        self.call("clickat", x, y, "right" if right else "")

    def cursor_at(self, x, y):
        """Moves the mouse to (x, y) and reports the cursor: cursor handle,
        system ("arrow", "hand", ... or None), hotspot, size."""
        return self.call("cursor", x, y)

    def font(self, hwnd):
        return self.call("font", hwnd)

    def image(self, hwnd):
        return self.call("image", hwnd)

    def gone(self, hwnd, timeout=5.0):
        self.call("gone", hwnd, int(timeout * 1000), timeout=timeout + self.timeout)

    def process_image(self, pid):
        return self.call("process", pid)["image"]

    def file(self, win_path):
        """{"exists", "directory", "size"} of a Windows path, as Windows programs see it."""
        return self.call("file", win_path)

    def start(self, command_line, directory=None):
        """CreateProcess from inside Wine; returns the Windows pid."""
        return self.call("start", command_line, directory)["pid"]

    def wait(self, pid, timeout=10.0):
        """Full 32-bit exit code of a process."""
        return self.call("wait", pid, int(timeout * 1000), timeout=timeout + self.timeout)["exit"]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.wait(5)
            except (BrokenPipeError, ValueError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(5)
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def center(window):
    left, top, right, bottom = window["rect"]
    return (left + right) // 2, (top + bottom) // 2
