#!/usr/bin/python3
"""Set-up and clean-up of the Wine test harness (ctest fixture wine_harness).

    harness.py setup   <state dir>
    harness.py cleanup <state dir>

setup starts an Xvfb on a free display (unless MENDREL_WINE_DISPLAY names a
display to use instead), makes a fresh Wine prefix for this test run from a
template prefix kept in the state dir (made once by wineboot), and starts a
persistent wineserver for it. It records what it started in <state dir>/state
(shell syntax: read by the emulator wrapper and winetest.py). cleanup stops
exactly those processes, by their own pids. A state file left by a crashed run
is cleaned up first, so it does no harm.
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# No Mono/Gecko install prompts, no desktop menu entries.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
SCREEN = "1024x768x24"
# Wine's errors, each with its time, process and thread: a run that Wine
# itself breaks (a loader error, a lost server) then leaves a trace. The
# fixme channel only says what Wine has not implemented.
WINEDEBUG = "fixme-all,+timestamp,+pid"
# A virtual desktop as big as the screen: Wine then draws the windows'
# captions and frames itself (there is no window manager), so screenshots
# show whole dialogs, and screen coordinates are the same inside and out.
REGISTRY = [
    ("HKCU\\Software\\Wine\\Explorer", "Desktop", "Default"),
    ("HKCU\\Software\\Wine\\Explorer\\Desktops", "Default", SCREEN.rsplit("x", 1)[0]),
]
# Wine draws the caption buttons, scroll arrows and check marks with its
# Marlett font. fonts-wine ships it in Wine's data folder, where this Wine
# looks for no font, so every close box showed the letter "r"; the prefix's
# own Fonts folder is searched. The other fonts there stay out: the layout
# tests measure with the fonts as found now.
FONTS = ["/usr/share/wine/fonts/marlett.ttf"]


def log(msg):
    print("wine-harness: " + msg, flush=True)


def base_env(prefix, display):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, DISPLAY=display, WINEDEBUG=WINEDEBUG,
               WINEDLLOVERRIDES=DLL_OVERRIDES, WINEARCH="win64")
    env.setdefault("LANG", "en_US.UTF-8")
    return env


def read_state(path):
    state = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    state[key] = (shlex.split(value) or [""])[0]
    except FileNotFoundError:
        pass
    return state


def write_state(path, state):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for key, value in state.items():
            f.write("%s=%s\n" % (key, shlex.quote(str(value))))
    os.replace(tmp, path)


def start_time(pid):
    """Kernel start time of pid (to tell it from a later process that reuses the pid)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in "ZX" else fields[19]  # a zombie has ended


def ours(pid, started):
    return pid > 0 and started and start_time(pid) == started


def stop_pid(pid, started, what, grace=5.0):
    """Stops our own process pid, if it is still the one we started."""
    if not ours(pid, started):
        return
    log("stopping %s (pid %d)" % (what, pid))
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 2.0)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        end = time.time() + wait
        while time.time() < end:
            if not ours(pid, started):
                return
            reap(pid)
            time.sleep(0.05)


def reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def cleanup(state_dir):
    state_path = os.path.join(state_dir, "state")
    st = read_state(state_path)
    if not st:
        return 0
    prefix = st.get("WINEPREFIX", "")
    ws_pid, ws_start = int(st.get("WINESERVER_PID") or 0), st.get("WINESERVER_START")
    if prefix and os.path.isdir(prefix):
        # The prefix is this harness's own: ending its server ends every Wine
        # process that tests left behind in it.
        env = base_env(prefix, st.get("DISPLAY", ""))
        subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)
    stop_pid(ws_pid, ws_start, "wineserver")
    stop_pid(int(st.get("XVFB_PID") or 0), st.get("XVFB_START"), "Xvfb")
    os.unlink(state_path)
    log("cleaned up")
    return 0


def start_xvfb(state_dir):
    """Xvfb picks a free display itself (-displayfd): no race with other runs."""
    r, w = os.pipe()
    logf = open(os.path.join(state_dir, "xvfb.log"), "wb")
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=logf, stderr=logf, start_new_session=True)
    os.close(w)
    number = b""
    end = time.time() + 15
    os.set_blocking(r, False)
    while time.time() < end and not number.endswith(b"\n"):
        try:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        except BlockingIOError:
            if proc.poll() is not None:
                break
            time.sleep(0.02)
    os.close(r)
    if not number.strip().isdigit():
        proc.kill()
        raise RuntimeError("Xvfb did not start (see %s/xvfb.log)" % state_dir)
    return ":" + number.strip().decode(), proc.pid


def template_key():
    version = subprocess.run([WINE, "--version"], capture_output=True, text=True).stdout.strip()
    return "%s|%s|%s|%r|%r" % (version, DLL_OVERRIDES, os.path.getmtime(WINE), REGISTRY, FONTS)


def make_prefix(state_dir, display, logf):
    """A fresh prefix for this run, copied from a template made once by wineboot."""
    template = os.path.join(state_dir, "template")
    key_file = os.path.join(state_dir, "template.key")
    key = template_key()
    try:
        with open(key_file) as f:
            fresh = f.read() == key
    except FileNotFoundError:
        fresh = False
    if not fresh or not os.path.isfile(os.path.join(template, "system.reg")):
        log("making the template prefix (wineboot, once)")
        shutil.rmtree(template, ignore_errors=True)
        if os.path.exists(key_file):
            os.unlink(key_file)
        env = base_env(template, display)
        subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=logf, stderr=logf, timeout=180, check=True)
        for reg_key, name, value in REGISTRY:
            subprocess.run([WINE, "reg", "add", reg_key, "/v", name, "/d", value, "/f"], env=env,
                           stdin=subprocess.DEVNULL, stdout=logf, stderr=logf, timeout=60, check=True)
        # wineboot's own server lingers a few seconds; wait for it so the
        # template is complete and nothing writes to it while we copy.
        subprocess.run([WINESERVER, "-w"], env=env, stdout=logf, stderr=logf, timeout=60, check=False)
        for font in FONTS:
            shutil.copy(font, os.path.join(template, "drive_c", "windows", "Fonts"))
        with open(key_file, "w") as f:
            f.write(key)
    prefix = os.path.join(state_dir, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cp", "-a", template, prefix], check=True)
    return prefix


def setup(state_dir):
    # Without its preloader, about one Wine start in a thousand ends with
    # status 1 before the program runs (scripts/setup installs it).
    if not os.path.exists(WINE + "-preloader"):
        log("set-up failed: %s-preloader missing (Debian package wine64-preloader; scripts/setup installs it)" % WINE)
        return 1
    os.makedirs(state_dir, exist_ok=True)
    cleanup(state_dir)  # whatever a crashed earlier run left behind
    state_path = os.path.join(state_dir, "state")
    st = {}
    logf = open(os.path.join(state_dir, "wine.log"), "ab")
    try:
        display = os.environ.get("MENDREL_WINE_DISPLAY", "")
        if display:
            log("using display %s as told by MENDREL_WINE_DISPLAY" % display)
        else:
            display, pid = start_xvfb(state_dir)
            st.update(XVFB_PID=pid, XVFB_START=start_time(pid))
            log("Xvfb on display %s (pid %d)" % (display, pid))
        st["DISPLAY"] = display
        write_state(state_path, st)

        prefix = make_prefix(state_dir, display, logf)
        st["WINEPREFIX"] = prefix
        env = base_env(prefix, display)
        # Our own persistent server: Wine processes of the tests start faster,
        # and its pid is known for the clean-up.
        server = subprocess.Popen([WINESERVER, "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=logf, stderr=logf, start_new_session=True)
        st.update(WINESERVER_PID=server.pid, WINESERVER_START=start_time(server.pid))
        write_state(state_path, st)
        # Start Wine's own services now, with their output going to the log:
        # started later by a test, they would hold that test's output pipe open.
        subprocess.run([WINE, "wineboot"], env=env, stdin=subprocess.DEVNULL,
                       stdout=logf, stderr=logf, timeout=120, check=True)
        if server.poll() is not None:
            raise RuntimeError("wineserver ended early (see %s/wine.log)" % state_dir)
        for key in ("WINEDEBUG", "WINEDLLOVERRIDES"):
            st[key] = env[key]
        write_state(state_path, st)
        log("prefix %s ready" % prefix)
        return 0
    except Exception as e:  # leave nothing running behind a failed set-up
        log("set-up failed: %s" % e)
        cleanup(state_dir)
        return 1


def main(argv):
    if len(argv) != 3 or argv[1] not in ("setup", "cleanup"):
        print(__doc__, file=sys.stderr)
        return 2
    state_dir = os.path.abspath(argv[2])
    return setup(state_dir) if argv[1] == "setup" else cleanup(state_dir)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
