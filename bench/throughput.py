#!/usr/bin/python3
"""Throughput of `mendrel join` against `cat`, and of `mendrel split` against
`split -b`, side by side on the same data: a 256 MiB file in 40 pieces, page cache warm.

Each round runs the commands of a comparison one after the other, the order
rotating from round to round (A B C, B C A, ...); the joins also time
`mendrel join --no-verify`, the copy without the checksum test. Every run writes fresh output
files, which are deleted after the run (untimed, then `sync`), so that
neither command pays for truncating or replacing the other's output and
the write-back of earlier runs falls on both alike. Times the tool that
users run (build/native/src/cli/mendrel, the release build). Prints the
median times and the ratios (goal: at least 1.0). Not a test.

    /usr/bin/python3 bench/throughput.py [--work DIR] [--mib 256] [--pieces 40] [--rounds 9]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get('MENDREL_BUILD_DIR', os.path.join(ROOT, 'build'))


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def release_tool():
    """The tool users run: the native tree's release build (scripts/build)."""
    path = os.path.join(BUILD, 'native', 'src', 'cli', 'mendrel')
    if not os.access(path, os.X_OK):
        sys.exit('bench: %s is not built; run scripts/build first' % path)
    return path


def timed_with_cpu(shell_command, prepare, cwd):
    """Wall time and CPU time (user + system, the shell's share included) of
    one run. prepare makes the output place empty; the outputs go again
    after the run. On a shared machine the wall time also holds waits for
    other processes' disk writes; the CPU time does not."""
    subprocess.run(prepare, shell=True, check=True, cwd=cwd)
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(shell_command, shell=True, check=True, cwd=cwd)
    took = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    subprocess.run(prepare, shell=True, check=True, cwd=cwd)
    os.sync()
    return took, cpu


def timed(shell_command, prepare, cwd):
    return timed_with_cpu(shell_command, prepare, cwd)[0]


def compare(title, base, others, prepare, rounds, cwd, mib):
    """base and each of others timed in turn, the order rotating from round
    to round; each other's ratio is base's median time over its own."""
    commands = [base] + others
    times = {name: [] for name, _ in commands}
    cpus = {name: [] for name, _ in commands}
    for _, command in commands:
        timed(command, prepare, cwd)  # warm-up of each
    for r in range(rounds):
        for name, command in commands[r % len(commands):] + commands[:r % len(commands)]:
            took, cpu = timed_with_cpu(command, prepare, cwd)
            times[name].append(took)
            cpus[name].append(cpu)
    b, bc = statistics.median(times[base[0]]), statistics.median(cpus[base[0]])
    print('%-6s %-26s median %7.3f s  %7.0f MiB/s  (min %.3f s)  CPU %.3f s'
          % (title, base[0], b, mib / b, min(times[base[0]]), bc))
    for name, _ in others:
        o, oc = statistics.median(times[name]), statistics.median(cpus[name])
        print('%-6s %-26s median %7.3f s  %7.0f MiB/s  (min %.3f s)  CPU %.3f s   throughput ratio %.2f, CPU ratio'
              ' %.2f (goal >= 1.00)' % (title, name, o, mib / o, min(times[name]), oc, b / o, bc / oc if oc else 0))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--work', help='work folder (kept; default: a new one under /tmp, removed)')
    ap.add_argument('--mib', type=int, default=256)
    ap.add_argument('--pieces', type=int, default=40)
    ap.add_argument('--rounds', type=int, default=9)
    args = ap.parse_args()
    mendrel = release_tool()
    work = args.work or tempfile.mkdtemp(prefix='mendrel-bench-')
    os.makedirs(work, exist_ok=True)
    try:
        stub_args = ''
        if 'built-in stub: none' in subprocess.run([mendrel, '--version'], capture_output=True, text=True).stdout:
            # No stub built yet: any image with a right "EXECSIZE" serves for timing.
            sys.path.insert(0, os.path.join(ROOT, 'tests', 'unit', 'cli'))
            from fake_stub import make_stub
            with open(os.path.join(work, 'stub.exe'), 'wb') as f:
                f.write(make_stub())
            stub_args = ' --stub stub.exe'
        data = os.path.join(work, 'data.bin')
        size = args.mib << 20
        if not os.path.exists(data) or os.path.getsize(data) != size:
            with open(data, 'wb') as f:
                for _ in range(args.mib):
                    f.write(os.urandom(1 << 20))
        piece = (size + args.pieces - 1) // args.pieces
        # The sets that the joins read: split's pieces for cat, mendrel's for join.
        for d in ('plain', 'set'):
            shutil.rmtree(os.path.join(work, d), ignore_errors=True)
            os.mkdir(os.path.join(work, d))
        run('split -b %d -d -a 3 data.bin plain/x' % piece, shell=True, cwd=work)
        run('%s split data.bin --pieces %d -o set -q%s' % (mendrel, args.pieces, stub_args), shell=True, cwd=work)
        assert len(os.listdir(os.path.join(work, 'plain'))) == args.pieces
        assert len(os.listdir(os.path.join(work, 'set'))) == args.pieces

        print('%d MiB in %d pieces, %d rounds, %s' % (args.mib, args.pieces, args.rounds, work))
        # --no-verify: the copy without checking the piece checksums, as it
        # was before the sets carried them.
        compare('join', ('cat', 'cat plain/x* > out.bin'),
                [('mendrel join', '%s join set/data.bin.1.exe -o joined.bin -q' % mendrel),
                 ('mendrel join --no-verify', '%s join set/data.bin.1.exe -o joined.bin -q --no-verify' % mendrel)],
                'rm -f out.bin joined.bin', args.rounds, work, args.mib)
        run('rm -f joined.bin && %s join set/data.bin.1.exe -o joined.bin -q && cmp data.bin joined.bin' % mendrel,
            shell=True, cwd=work)
        compare('split', ('split -b', 'split -b %d -d -a 3 data.bin s1/x' % piece),
                [('mendrel split', '%s split data.bin --pieces %d -o s2 -q%s' % (mendrel, args.pieces, stub_args))],
                'rm -rf s1 s2 && mkdir s1 s2', args.rounds, work, args.mib)
    finally:
        for n in ('out.bin', 'joined.bin', 's1', 's2'):
            p = os.path.join(work, n)
            shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))
        if not args.work:
            shutil.rmtree(work)


if __name__ == '__main__':
    main()
