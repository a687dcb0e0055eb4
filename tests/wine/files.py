"""What lies in some folders, recorded before a program runs and compared
afterwards: the one snapshot of the Wine tests."""
import hashlib
import os


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def _entry(path, times, unread):
    st = os.stat(path)
    h = digest(path)
    if not times:
        return h
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))  # our own read does not count
    # The loader reads the program itself: its access time is left out.
    return st.st_size, st.st_mtime_ns, None if path in unread else st.st_atime_ns, h


def snapshot(root, depth=None, times=False, unread=()):
    """{full path: entry} of the files and folders under root, `depth`
    levels of folders deep (0: root's own entries; None: all). A folder's
    entry is "dir"; a file's is its sha256, or with times (size, mtime,
    atime, sha256), the access time put back after the read and left out
    for the paths in unread."""
    out = {}
    root = os.path.abspath(root)
    for base, dirs, names in os.walk(root):
        level = 0 if base == root else os.path.relpath(base, root).count(os.sep) + 1
        for d in dirs:
            out[os.path.join(base, d)] = "dir"
        if depth is not None and level >= depth:
            dirs[:] = []
        for n in names:
            p = os.path.join(base, n)
            if os.path.isfile(p):
                out[p] = _entry(p, times, unread)
    return out


def differences(before, after):
    """Paths added, removed or changed, sorted."""
    return sorted(set(before) ^ set(after) | {p for p in before if p in after and before[p] != after[p]})


def check_only_target(before, after, target=None, content=None, also_new=(), name="files"):
    """Every recorded entry unchanged but the target, and no new one but the
    target (None: nothing new at all) holding exactly content; also_new:
    paths the test itself made meanwhile."""
    for path, entry in before.items():
        if path != target:
            assert after.get(path) == entry, "%s: %s changed or removed" % (name, path)
    new = set(after) - set(before) - set(also_new)
    if target is None:
        assert not new, "%s: files written: %r" % (name, sorted(new))
        return
    assert new <= {target} and (target in new or target in before), \
        "%s: files written: %r, expected only %s" % (name, sorted(new), target)
    assert os.path.isfile(target), "%s: no rebuilt file %s" % (name, target)
    assert after[target] == hashlib.sha256(content).hexdigest(), \
        "%s: %s differs from the original (%d bytes, want %d)" % (name, target, os.path.getsize(target), len(content))
