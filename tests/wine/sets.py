"""Sets of pieces for the Wine tests: written by the native `mendrel split`
with the x86_64 stub in front, or, for payloads the tool never writes (a
wrong magic, a bad name, another program's image in front), by the one
header writer of the tests (tests/formats.py)."""
import os
import random
import subprocess
import sys

import winetest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import formats  # noqa: E402

COUNTED_MAGIC, SIZED_MAGIC = formats.COUNTED, formats.SIZED
header = formats.header


def tool():
    path = os.environ.get("MENDREL_TOOL") or os.path.join(
        os.environ["MENDREL_HOST_TOOLS_DIR"], os.pardir, "src", "cli", "mendrel")
    path = os.path.normpath(path)
    assert os.access(path, os.X_OK), "the mendrel tool is not built: %s" % path
    return path


def data(size, seed):
    """size bytes with no two 1 KiB blocks alike (a prime-length pattern)."""
    block = random.Random(seed).randbytes(65521)
    return (block * (size // len(block) + 1))[:size]


def split(original, out_dir, *args, stub=None):
    """`mendrel split` with the x86_64 stub (or another build of it) in
    front; returns the files written."""
    os.makedirs(out_dir, exist_ok=True)
    before = set(os.listdir(out_dir))
    subprocess.run([tool(), "split", original, "--stub", stub or winetest.stub(), "-o", out_dir, "-q"] + list(args),
                   check=True, stdin=subprocess.DEVNULL)
    return sorted(set(os.listdir(out_dir)) - before)


def write_counted(folder, name, content, sizes, image):
    """A counted set with long names (name.1.exe, name.2.vrk, ...) of
    content cut into pieces of the given sizes, image in front of the
    first; returns the paths."""
    assert sum(sizes) == len(content)
    os.makedirs(folder, exist_ok=True)
    paths, offset = [], 0
    for i, size in enumerate(sizes):
        body = header(COUNTED_MAGIC, i + 1, name.encode("ascii"), len(content), len(sizes))
        path = os.path.join(folder, "%s.1.exe" % name if i == 0 else "%s.%d.vrk" % (name, i + 1))
        with open(path, "wb") as f:
            f.write((image if i == 0 else b"") + body + content[offset:offset + size])
        offset += size
        paths.append(path)
    return paths
