#!/usr/bin/python3
"""Size of the shipped stub, and join throughput of the stub under Wine and of
`mendrel join`, each against `cat` of the same pieces, side by side in one run.

Size: the i686 build/win32/mendrel-stub.exe and the x86_64 one, each its
total and its total without the resource section (.rsrc, its size in the file
from the PE section table, as objdump -h lists the sections), against 112,640
bytes, and from the link map our code and data against the runtime's.

Throughput: a 64 MiB file (random bytes) split by `mendrel split` into a set
(the x86_64 stub in front, as the Wine tests run it). Each round times, in an
order that rotates from round to round, after an untimed clean-up and `sync`:

  cat           cat <every file of the set> > out.bin
  mendrel join  mendrel join <set> -o joined.bin
  mendrel join --no-verify   the same without checking the piece checksums
                (the copy as it was before the sums existed)
  stub (Wine)   the self-joining file under Wine and Xvfb, its welcome dialog
                and folder browser answered through the automation program;
                timed from the folder browser's OK to the program's end (the
                "total" also holds Wine's start-up and the dialogs); it checks
                the piece checksums as it copies
  stub unstamped (Wine)  the same set with the stub as built in front (its
                checksum record all zeros): the join as it was before
  stub large kind (Wine)  the same data split with --kind large (stored as
                large.bin): the large kind's 64 KiB copy with the bar moved
                by a thousandth of its range, sums checked
  stub large kind unstamped (Wine)  that set with the stub as built in front:
                the large kind's copy without the CRC-32s and the SHA-256

and checks every rebuilt file against the original. Prints medians and the
throughput ratios (cat's time / the other's time). Not a test.

    /usr/bin/python3 bench/stub_join.py [--mib 64] [--pieces 16] [--rounds 3] [--large-only]

--large-only leaves out the two classic stub rows (some 100 s a round at
64 MiB, for their 1 KiB copy).
"""
import argparse
import os
import shutil
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import demo  # noqa: E402  (WineSession, run_join, same_bytes)
import throughput  # noqa: E402  (release_tool, timed)
import stub_size as stubsize  # noqa: E402  (section_sizes, map_origins)

FORMAT_EXAMPLE = 112640  # the stub size of the format's own example


def cpu_seconds(pid):
    """User + system CPU seconds of a running process (0 when it is not there)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0.0


def stub_size():
    """Both stubs: total, resources, the rest, and (from the link map) how much
    of the rest is our code and data and how much the compiler's runtime."""
    shipped = None
    for tree, arch in (("win32", "i686, shipped"), ("win64", "x86_64, tested under Wine")):
        exe = os.path.join(throughput.BUILD, tree, "mendrel-stub.exe")
        total = os.path.getsize(exe)
        sections = stubsize.section_sizes(exe)
        rsrc = sum(size for name, size in sections if name == ".rsrc")
        print("Stub size (%s, %s)" % (os.path.relpath(exe, ROOT), arch))
        print("  total                  %8d bytes  (%5.1f %% of %d)" % (total, 100.0 * total / FORMAT_EXAMPLE,
                                                                        FORMAT_EXAMPLE))
        print("  .rsrc (resources)      %8d bytes  (3 dialogs x 3 languages, strings, icon, cursor,"
              " animation, 2 strip pictures)" % rsrc)
        print("  without resources      %8d bytes  (%5.1f %% of %d)" % (total - rsrc, 100.0 * (total - rsrc) / FORMAT_EXAMPLE,
                                                                        FORMAT_EXAMPLE))
        themap = os.path.join(throughput.BUILD, tree, "mendrel-stub.map")
        if os.path.exists(themap):
            ours, runtime = stubsize.map_origins(themap)
            print("    of which code and data: ours %d bytes, runtime (libgcc) %d bytes; the rest is the"
                  " headers, imports, relocations and padding" % (ours, runtime))
        print("  sections in the file: " + ", ".join("%s %d" % kv for kv in sections if kv[1]))
        print("  (sizes padded to the 512-byte file alignment; no C runtime is linked)")
        if shipped is None:
            shipped = (total, rsrc)
    return shipped


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--mib", type=int, default=64)
    ap.add_argument("--pieces", type=int, default=16)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-only", action="store_true", help="the stub size alone")
    ap.add_argument("--large-only", action="store_true", help="of the stub's rows, the large kind's alone")
    args = ap.parse_args()
    stub_size()
    if args.size_only:
        return
    print()

    mendrel = throughput.release_tool()
    wine_dir = os.path.join(throughput.BUILD, "bench-wine")
    os.makedirs(wine_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="work-", dir=wine_dir)
    try:
        data = os.path.join(work, "data.bin")
        with open(data, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        set_dir = os.path.join(wine_dir, "set")  # drive M: of the bench's Wine prefix
        shutil.rmtree(set_dir, ignore_errors=True)
        os.makedirs(set_dir)
        subprocess.run([mendrel, "split", data, "--pieces", str(args.pieces), "--stub", demo.STUB64,
                        "-o", set_dir, "-q"], check=True)
        pieces = sorted(os.listdir(set_dir), key=lambda n: (len(n), n))  # data.bin.1.exe, .2.vrk, ... in order
        self_name = "data.bin.1.exe"
        assert pieces[0] == self_name, pieces
        cat_cmd = "cat %s > out.bin" % " ".join(os.path.join(set_dir, p) for p in pieces)
        join_cmd = "%s join %s -o joined.bin -q" % (mendrel, os.path.join(set_dir, self_name))
        # The same piece 1 with the stub as built in front: a set that carries no sums.
        unstamped_name = "unstamped.1.exe"
        with open(demo.STUB64, "rb") as f:
            stub = f.read()
        with open(os.path.join(set_dir, self_name), "rb") as f:
            stamped = f.read()
        assert stamped[:len(stub)] != stub, "the set's stub copy is not stamped"
        with open(os.path.join(set_dir, unstamped_name), "wb") as f:
            f.write(stub + stamped[len(stub):])
        # The same data in the large kind, beside it under another stored name.
        subprocess.run([mendrel, "split", data, "--pieces", str(args.pieces), "--kind", "large", "--name", "large.bin",
                        "--stub", demo.STUB64, "-o", set_dir, "-q"], check=True)
        large_unstamped = "large-unstamped.1.exe"
        with open(os.path.join(set_dir, "large.bin.1.exe"), "rb") as f:
            stamped = f.read()
        with open(os.path.join(set_dir, large_unstamped), "wb") as f:
            f.write(stub + stamped[len(stub):])
        clean = "rm -f out.bin joined.bin %s %s" % (os.path.join(set_dir, "data.bin"), os.path.join(set_dir, "large.bin"))
        times = {"cat": [], "mendrel join": [], "mendrel join --no-verify": [], "stub (Wine)": [],
                 "stub unstamped (Wine)": [], "stub large kind (Wine)": [], "stub large kind unstamped (Wine)": []}
        totals = []
        cpu = {"stub and automation program": [], "Xvfb": [], "wineserver": []}

        with demo.WineSession(wine_dir, set_dir, name="bench") as session:
            st = session.wt.state()
            servers = {"Xvfb": int(st.get("XVFB_PID") or 0), "wineserver": int(st.get("WINESERVER_PID") or 0)}

            def run_stub(name, target="data.bin"):
                subprocess.run(clean, shell=True, check=True, cwd=work)
                os.sync()
                timing = {}
                before = {k: cpu_seconds(pid) for k, pid in servers.items()}
                children = resource.getrusage(resource.RUSAGE_CHILDREN)
                code = demo.run_join(session, set_dir, name, timing=timing)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu["stub and automation program"].append(after.ru_utime + after.ru_stime
                                                          - children.ru_utime - children.ru_stime)
                for k, pid in servers.items():
                    cpu[k].append(cpu_seconds(pid) - before[k])
                assert code == 0, "the stub ended with %d" % code
                assert demo.same_bytes(data, os.path.join(set_dir, target)), "the stub's rebuilt file differs"
                totals.append(timing["total"])
                return timing["join"]

            runs = {"cat": lambda: throughput.timed(cat_cmd, clean, work),
                    "mendrel join": lambda: throughput.timed(join_cmd, clean, work),
                    "mendrel join --no-verify": lambda: throughput.timed(join_cmd + " --no-verify", clean, work),
                    "stub (Wine)": lambda: run_stub(self_name),
                    "stub unstamped (Wine)": lambda: run_stub(unstamped_name),
                    "stub large kind (Wine)": lambda: run_stub("large.bin.1.exe", "large.bin"),
                    "stub large kind unstamped (Wine)": lambda: run_stub(large_unstamped, "large.bin")}
            if args.large_only:
                for name in ("stub (Wine)", "stub unstamped (Wine)"):
                    del runs[name], times[name]
            order = list(runs)
            for name in ("cat", "mendrel join"):  # warm-up (the Wine set-up has warmed Wine's own files)
                runs[name]()
            # timed() takes its outputs away again: the check has a run of its own.
            subprocess.run(join_cmd, shell=True, check=True, cwd=work)
            assert demo.same_bytes(data, os.path.join(work, "joined.bin")), "mendrel join's rebuilt file differs"
            subprocess.run(clean, shell=True, check=True, cwd=work)
            for r in range(args.rounds):
                for name in order[r % len(order):] + order[:r % len(order)]:
                    times[name].append(runs[name]())
                    print("  round %d  %-25s %7.3f s" % (r + 1, name, times[name][-1]), flush=True)
        subprocess.run(clean, shell=True, check=True, cwd=work)

        cat = statistics.median(times["cat"])
        print("Join of a %d MiB file in %d pieces, %d rounds (median, MiB/s, throughput ratio to cat)"
              % (args.mib, args.pieces, args.rounds))
        for name, ts in times.items():
            m = statistics.median(ts)
            print("  %-34s %8.3f s  %7.1f MiB/s  ratio %.4f   (min %.3f s, max %.3f s)"
                  % (name, m, args.mib / m, cat / m, min(ts), max(ts)))
        print("  stub (Wine) with Wine's start-up and the two dialogs answered: median %.3f s" % statistics.median(totals))
        print("  CPU seconds per stub run (median): " + ", ".join(
            "%s %.1f" % (k, statistics.median(v)) for k, v in cpu.items() if v))
        print()
        print("Bounds: one 2-core virtual machine shared with other work; the pieces are in the page cache")
        print("(written just before), and every run is preceded by `sync`, so the figures are of copying")
        print("from memory to a file system, write-back included only in part. The stub copies a classic set in")
        print("1024-byte blocks, under Wine (each block also moves its progress bar), a large-kind set in 64 KiB")
        print("blocks (the bar moved by a thousandth of its range at least); its time runs from the")
        print("folder browser's OK to the process's end, so Wine's start-up is outside it but the")
        print("process's exit is inside. cat also copies the stub image in front of piece 1 (%d bytes)."
              % os.path.getsize(demo.STUB64))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(os.path.join(wine_dir, "set"), ignore_errors=True)


if __name__ == "__main__":
    main()
