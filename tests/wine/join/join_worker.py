"""Runs join_worker_test.exe (the join worker with scripted answers, real
files and the real joining dialog) under the harness, with a tiny tmpfs
mapped as drive J: for the free-space and full-disk cases. The mount needs
root; it is unmounted again whatever happens."""
import os
import subprocess
import sys
import tempfile

import winetest

SPARE_LETTER = "J"
SPARE_SIZE = "256k"
READONLY_LETTER = "K"  # a read-only file system holding a.txt: no one, root included, replaces it
READONLY_CONTENT = b"ooooo"


def run(exe, args, locale):
    """One run of the test program; its exit code and what it printed."""
    log_path = os.path.join(winetest.artifacts_dir(), "%s.%s.log" % (winetest.test_name(), os.path.basename(exe)))
    start = os.path.getsize(log_path) if os.path.exists(log_path) else 0
    program = winetest.start(exe, args, locale=locale)
    try:
        code = program.wait(timeout=540)
    finally:
        program.kill()
    with open(program.log_path, "rb") as log:
        log.seek(start)
        output = log.read().decode("utf-8", errors="replace")
    print(output)
    return code, output


def main():
    exe = sys.argv[1]
    mount_point = tempfile.mkdtemp(prefix="mendrel-join-spare-")
    readonly_point = tempfile.mkdtemp(prefix="mendrel-join-readonly-")
    mounted = []
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + SPARE_SIZE, "mendrel-join-spare", mount_point],
                       check=True, stdin=subprocess.DEVNULL)
        mounted.append(mount_point)
        winetest.map_drive(SPARE_LETTER, mount_point)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "mendrel-join-readonly", readonly_point],
                       check=True, stdin=subprocess.DEVNULL)
        mounted.append(readonly_point)
        with open(os.path.join(readonly_point, "a.txt"), "wb") as f:
            f.write(READONLY_CONTENT)
        subprocess.run(["mount", "-o", "remount,ro", readonly_point], check=True, stdin=subprocess.DEVNULL)
        winetest.map_drive(READONLY_LETTER, readonly_point)
        log_path = os.path.join(winetest.artifacts_dir(), "%s.%s.log" % (winetest.test_name(), os.path.basename(exe)))
        if os.path.exists(log_path):
            os.unlink(log_path)  # the log is appended to: start afresh
        code, output = run(exe, ["--spare-drive", SPARE_LETTER + ":", "--readonly-drive", READONLY_LETTER + ":"],
                           winetest.DEFAULT_LOCALE)
        # Code page 932 comes with a Japanese locale: its own run of its own case.
        dbcs_code, dbcs_output = run(exe, ["dbcs"], "ja_JP.UTF-8")
        code = code or dbcs_code
        output += dbcs_output
        with open(os.path.join(readonly_point, "a.txt"), "rb") as f:
            if f.read() != READONLY_CONTENT or os.listdir(readonly_point) != ["a.txt"]:
                print("the read-only drive changed")
                return 1
        left = os.listdir(mount_point)
        if left:
            print("files left on the spare drive: %r" % left)
            return 1
        if "SKIP" in output:
            print("a case was skipped")
            return 1
        return code
    finally:
        winetest.unmap_drive(SPARE_LETTER)
        winetest.unmap_drive(READONLY_LETTER)
        for point in mounted:
            subprocess.run(["umount", point], check=False)
        os.rmdir(mount_point)
        os.rmdir(readonly_point)


if __name__ == "__main__":
    sys.exit(main())
