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


def main():
    exe = sys.argv[1]
    mount_point = tempfile.mkdtemp(prefix="mendrel-join-spare-")
    mounted = False
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + SPARE_SIZE, "mendrel-join-spare", mount_point],
                       check=True, stdin=subprocess.DEVNULL)
        mounted = True
        winetest.map_drive(SPARE_LETTER, mount_point)
        log_path = os.path.join(winetest.artifacts_dir(), "%s.%s.log" % (winetest.test_name(), os.path.basename(exe)))
        if os.path.exists(log_path):
            os.unlink(log_path)  # the log is appended to: start afresh
        program = winetest.start(exe, ["--spare-drive", SPARE_LETTER + ":"])
        try:
            code = program.wait(timeout=540)
        finally:
            program.kill()
        with open(program.log_path, encoding="utf-8", errors="replace") as log:
            output = log.read()
        print(output)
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
        if mounted:
            subprocess.run(["umount", mount_point], check=False)
        os.rmdir(mount_point)


if __name__ == "__main__":
    sys.exit(main())
