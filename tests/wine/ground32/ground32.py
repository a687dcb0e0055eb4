#!/usr/bin/python3
"""The 32-bit Wine ground: the shipped i686 build run under Wine on a kernel
that refuses i386 code.

    ground32.py setup   <dir>          prepares the ground, then the harness
    ground32.py cleanup <dir>
    ground32.py run     <dir> CMD...   runs CMD with the ground's /usr/lib/wine

Native 64-bit Wine owns the prefix, the wineserver, explorer and the
automation program. wine64 starts a 32-bit program by running
/usr/lib/wine/wine; in a private mount namespace that path is a script that
runs Debian's i386 loader under qemu-i386 user-mode emulation. So only the
32-bit loader and the program it runs are emulated, and the machine's own
Wine is never changed:

- download: scripts/fetch-wine32 caches wine32:i386 (at the installed
  wine64's version) and qemu-user-static as .deb files, installing nothing;
- unpack: dpkg -x of every cached package into <dir>/root, with its own
  library cache, the MinGW zlib1.dll that Debian's package scripts would have
  added, and wine64 beside the i386 loader (a 32-bit process that starts
  explorer runs the wine64 found there);
- wrapper: <dir>/lib-wine, the real /usr/lib/wine plus that `wine` script,
  which preloads <dir>/own-segments.so (own_segments.c) into the loader: qemu
  keeps one GDT for all threads, so no thread may keep its %fs or %gs there;
- namespace: unshare --mount --propagation private, and <dir>/lib-wine bound
  over /usr/lib/wine; no binfmt rule is ever registered;
- prefix: harness.py setup run inside the namespace (a prefix made by wine64
  outside it has an empty syswow64), with a private HOME. Its persistent
  wineserver keeps the namespace, and every test joins it (nsenter).

A stage that cannot be made fails with a message naming it.
"""
import concurrent.futures
import glob
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import harness  # noqa: E402

SOURCE_DIR = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir, os.pardir))
FETCH = os.path.join(SOURCE_DIR, "scripts", "fetch-wine32")
SYSTEM_WINE_DIR = "/usr/lib/wine"
MINGW_ZLIB = "/usr/i686-w64-mingw32/lib/zlib1.dll"  # package libz-mingw-w64
# qemu's default reservation for a 32-bit guest costs about 70 s a process;
# 0x80000000 leaves no room for Wine's shared user data.
QEMU_RESERVED_VA = "0x81000000"
UNPACK_LAYOUT = 2  # a root unpacked otherwise is made again


class StageError(Exception):
    def __init__(self, stage, message):
        super().__init__("stage %s: %s" % (stage, message))


def log(msg):
    print("wine32-ground: " + msg, flush=True)


def paths(ground):
    return dict(root=os.path.join(ground, "root"), wrapper=os.path.join(ground, "lib-wine"),
                home=os.path.join(ground, "home"), stamp=os.path.join(ground, "root.stamp"),
                preload=os.path.join(ground, "own-segments.so"))


def download():
    """The cache folder of .deb files (scripts/fetch-wine32 downloads once)."""
    try:
        r = subprocess.run([FETCH], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=1800)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise StageError("download", "%s: %s" % (FETCH, e))
    sys.stderr.write(r.stderr)
    lines = r.stdout.split()
    if r.returncode != 0 or not lines or not os.path.isfile(os.path.join(lines[-1], "complete")):
        raise StageError("download", "%s failed (exit %d): %s" % (FETCH, r.returncode, r.stderr.strip()[-500:]))
    return lines[-1]


def mark_builtin(source, target):
    """Copies a MinGW DLL as a Wine builtin, as Debian's libwine package
    scripts do for zlib1.dll (Wine's user32 imports it): the prefix set-up
    then copies it into syswow64 like the other builtins."""
    with open(source, "rb") as f:
        image = f.read()
    with open(target, "wb") as f:
        f.write(image[:64] + b"Wine builtin DLL" + b"\0" * 16 + image[96:])


def unpack(cache, p):
    """<dir>/root: every cached package unpacked, once per cache."""
    key = "%s|%s|%d" % (cache, open(os.path.join(cache, "complete")).read().strip(), UNPACK_LAYOUT)
    try:
        if open(p["stamp"]).read() == key and os.path.isfile(os.path.join(p["root"], "usr/lib/wine/wine")):
            return
    except FileNotFoundError:
        pass
    log("unpacking %s into %s (once)" % (cache, p["root"]))
    if os.path.exists(p["stamp"]):
        os.unlink(p["stamp"])
    shutil.rmtree(p["root"], ignore_errors=True)
    os.makedirs(p["root"])
    # The amd64 packages in the cache are the host's own libraries at the
    # versions apt wanted beside the i386 ones: the guest never loads them.
    debs = [d for d in sorted(glob.glob(os.path.join(cache, "*.deb"))) if not d.endswith("_amd64.deb")]
    qemu = glob.glob(os.path.join(cache, "qemu-user-static_*.deb"))
    if not debs or len(qemu) != 1:
        raise StageError("unpack", "no wine32 or qemu-user-static packages in %s" % cache)
    jobs = [["dpkg", "-x", deb, p["root"]] for deb in debs]
    # Of qemu's emulators, the i386 one only.
    jobs.append(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -x -C "$2" ./usr/bin/qemu-i386-static',
                 "unpack", qemu[0], p["root"]])
    jobs.sort(key=lambda cmd: -os.path.getsize(cmd[2] if cmd[0] == "dpkg" else cmd[5]))
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for cmd, r in zip(jobs, pool.map(lambda c: subprocess.run(c, capture_output=True, text=True), jobs)):
            if r.returncode != 0:
                raise StageError("unpack", "%s: %s" % (" ".join(cmd[:3]), r.stderr.strip()))
    root = p["root"]
    for need in ("usr/lib/wine/wine", "usr/bin/qemu-i386-static", "usr/lib/i386-linux-gnu/wine/i386-windows"):
        if not os.path.exists(os.path.join(root, need)):
            raise StageError("unpack", "%s missing in %s" % (need, root))
    if not os.path.isfile(MINGW_ZLIB):
        raise StageError("unpack", "%s missing (package libz-mingw-w64; scripts/setup installs it)" % MINGW_ZLIB)
    mark_builtin(MINGW_ZLIB, os.path.join(root, "usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"))
    os.symlink(os.path.join(SYSTEM_WINE_DIR, "wine64"), os.path.join(root, "usr/lib/wine/wine64"))
    # The guest must find its own i386 libraries, not the host's.
    r = subprocess.run(["ldconfig", "-r", root], capture_output=True, text=True)
    if r.returncode != 0:
        raise StageError("unpack", "ldconfig -r %s: %s" % (root, r.stderr.strip()))
    with open(p["stamp"], "w") as f:
        f.write(key)


def build_preload(p):
    """<dir>/own-segments.so: see own_segments.c. It declares the few C
    library functions it calls and links against the root's own i386 libc,
    so the host's compiler makes it without any i386 development package."""
    cmd = ["gcc", "-m32", "-O2", "-fPIC", "-fno-stack-protector", "-nostdlib", "-shared",
           "-o", p["preload"], os.path.join(HERE, "own_segments.c"),
           os.path.join(p["root"], "lib/i386-linux-gnu/libc.so.6")]
    try:
        r = subprocess.run(cmd, capture_output=True, text=True)
    except OSError as e:
        raise StageError("wrapper", "gcc: %s" % e)
    if r.returncode != 0:
        raise StageError("wrapper", "%s: %s" % (" ".join(cmd), r.stderr.strip()))


def make_wrapper(p):
    """<dir>/lib-wine: what /usr/lib/wine holds (copies: links would point back
    into the bound folder), and a `wine` that runs the i386 loader under qemu."""
    wrapper, root = p["wrapper"], p["root"]
    build_preload(p)
    shutil.rmtree(wrapper, ignore_errors=True)
    os.makedirs(wrapper)
    for name in os.listdir(SYSTEM_WINE_DIR):
        if name != "wine":
            shutil.copy2(os.path.join(SYSTEM_WINE_DIR, name), os.path.join(wrapper, name))
    script = """#!/bin/sh
# The i386 Wine loader, emulated. It must not re-exec itself, and qemu
# resolves the guest's own paths (its ld.so, its libraries) under the root.
export WINELOADERNOEXEC=1 QEMU_LD_PREFIX='{root}' QEMU_RESERVED_VA={va}
export WINEDLLPATH='{root}/usr/lib/i386-linux-gnu/wine'
# qemu shares one GDT among all threads: every thread's %fs and %gs get an
# LDT entry of their own instead (own_segments.c).
export LD_PRELOAD='{preload}'
exec '{root}/usr/bin/qemu-i386-static' '{root}/usr/lib/wine/wine' "$@"
""".format(root=root, va=QEMU_RESERVED_VA, preload=p["preload"])
    path = os.path.join(wrapper, "wine")
    with open(path, "w") as f:
        f.write(script)
    os.chmod(path, 0o755)


def prepare(ground):
    p = paths(ground)
    cache = download()
    for stage, step in (("unpack", lambda: unpack(cache, p)), ("wrapper", lambda: make_wrapper(p))):
        try:
            step()
        except OSError as e:
            raise StageError(stage, str(e))
    os.makedirs(p["home"], exist_ok=True)
    return p


def ground_env(ground):
    env = dict(os.environ)
    env["HOME"] = paths(ground)["home"]  # Wine's Desktop and Documents links stay out of the real home
    return env


def in_namespace(ground, argv, **kw):
    """Runs argv in a new private mount namespace with the ground's /usr/lib/wine."""
    p = paths(ground)
    if not os.path.isfile(os.path.join(p["wrapper"], "wine")):
        raise StageError("wrapper", "%s/wine missing: the ground is not set up" % p["wrapper"])
    cmd = ["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__),
           "enter", ground] + list(argv)
    try:
        return subprocess.run(cmd, env=ground_env(ground), **kw)
    except OSError as e:
        raise StageError("namespace", "unshare: %s" % e)


def enter(ground, argv):
    """Inside the new namespace: bind the wrapper folder, then become argv."""
    p = paths(ground)
    r = subprocess.run(["mount", "--bind", p["wrapper"], SYSTEM_WINE_DIR], capture_output=True, text=True)
    if r.returncode != 0 or not os.path.isfile(os.path.join(SYSTEM_WINE_DIR, "wine")):
        print("wine32-ground: stage namespace: mount --bind %s %s failed: %s" % (
            p["wrapper"], SYSTEM_WINE_DIR, r.stderr.strip()), file=sys.stderr, flush=True)
        return 1
    os.execvp(argv[0], argv)


def joined(argv):
    """Inside the ground's namespace (nsenter): check it, then become argv."""
    if not os.path.isfile(os.path.join(SYSTEM_WINE_DIR, "wine")):
        print("wine32-ground: stage namespace: %s/wine missing in the ground's namespace" % SYSTEM_WINE_DIR,
              file=sys.stderr, flush=True)
        return 1
    os.execvp(argv[0], argv)


def check_namespace():
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True, text=True)
    if r.returncode != 0:
        raise StageError("namespace", "unshare --mount --propagation private failed (root needed): %s"
                         % r.stderr.strip())


def setup(ground):
    os.makedirs(ground, exist_ok=True)
    try:
        harness.cleanup(ground)  # whatever a crashed earlier run left
        prepare(ground)
        check_namespace()
    except StageError as e:
        log("set-up failed: %s" % e)
        return 1
    r = in_namespace(ground, [sys.executable, harness.__file__, "setup", ground])
    if r.returncode != 0:
        log("set-up failed: stage prefix: harness.py setup inside the namespace exited %d (see %s/wine.log)"
            % (r.returncode, ground))
        return 1
    return 0


def pe_machine(path):
    """IMAGE_FILE_HEADER.Machine of a PE file (0x14C: i386), or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
        at = struct.unpack_from("<I", head, 0x3C)[0]
        if head[at:at + 4] != b"PE\0\0":
            return None
        return struct.unpack_from("<H", head, at + 4)[0]
    except (OSError, struct.error):
        return None


def run(ground, argv):
    """Runs argv in the namespace that the set-up made and its wineserver
    holds: the server opens the files that Wine programs create, so a
    folder a test mounts (a small tmpfs) must be in its namespace."""
    # This ground is for the shipped i686 build: a 64-bit stub here would
    # run natively and test nothing new.
    stub = os.environ.get("MENDREL_STUB")
    if stub and pe_machine(stub) != 0x14C:
        print("wine32-ground: stage stub: %s is not an i386 PE file" % stub, file=sys.stderr)
        return 1
    st = harness.read_state(os.path.join(ground, "state"))
    server, started = int(st.get("WINESERVER_PID") or 0), st.get("WINESERVER_START")
    if "WINEPREFIX" not in st or not harness.ours(server, started):
        print("wine32-ground: stage prefix: the ground is not set up (%s/state, wineserver %s): run the test "
              "through ctest (fixture wine32_ground)" % (ground, server or "none"), file=sys.stderr)
        return 1
    cmd = ["nsenter", "--mount=/proc/%d/ns/mnt" % server, "--", sys.executable, os.path.abspath(__file__),
           "joined", ground] + list(argv)
    try:
        return subprocess.run(cmd, env=ground_env(ground)).returncode
    except OSError as e:
        print("wine32-ground: stage namespace: nsenter: %s" % e, file=sys.stderr)
        return 1


def main(argv):
    if len(argv) >= 3 and argv[1] == "setup":
        return setup(os.path.abspath(argv[2]))
    if len(argv) >= 3 and argv[1] == "cleanup":
        return harness.cleanup(os.path.abspath(argv[2]))
    if len(argv) >= 4 and argv[1] == "run":
        return run(os.path.abspath(argv[2]), argv[3:])
    if len(argv) >= 4 and argv[1] == "enter":
        return enter(os.path.abspath(argv[2]), argv[3:])
    if len(argv) >= 4 and argv[1] == "joined":
        return joined(argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
