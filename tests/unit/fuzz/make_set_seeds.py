"""Writes the seed sets of the set fuzz target into corpus/set: a choice
byte, the self-joining file's name, then its bytes (a minimal stub, a
payload header and piece 1's data) and each later piece, separated."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'cli'))
from fake_stub import make_stub  # noqa: E402
sys.path.insert(0, os.path.join(HERE, '..', '..'))
from formats import COUNTED, SIZED  # noqa: E402
import formats  # noqa: E402

SEPARATOR = b'\n--piece--\n'
FROM_PIECE, UPPER, TO_FOLDER, EXISTS, FORCE = 1, 2, 4, 8, 16


def header(kind, number, name, total, count):
    return formats.header(COUNTED if kind == 'counted' else SIZED, number, name.encode(), total, count)


def seed(choices, self_name, kind, name, datas, given=None, count=None):
    total = sum(len(d) for d in datas)
    count = len(datas) if count is None else count
    files = [make_stub(0x400) + header(kind, 1, name, total, count) + datas[0]]
    for i, d in enumerate(datas[1:], start=2):
        files.append(header(kind, i, name, total, count) + d)
    files = files[:given] if given else files
    return bytes([choices]) + self_name.encode() + b'\n' + SEPARATOR.join(files)


SEEDS = {
    'counted-long': seed(0, 'report.doc.1.exe', 'counted', 'report.doc', [b'0123456789', b'abcdefg', b'XYZ!?']),
    'counted-from-piece': seed(FROM_PIECE | TO_FOLDER, 'report.doc.1.exe', 'counted', 'report.doc',
                               [b'first', b'second', b'third']),
    'counted-short-upper': seed(UPPER | TO_FOLDER | EXISTS | FORCE, 'REPORT~1.EXE', 'counted', 'report.doc',
                                [b'one', b'two']),
    'sized': seed(TO_FOLDER, 'a.txt.1.exe', 'sized', 'a.txt', [b'sized-1', b'sized-2', b'3']),
    'sized-from-piece-exists': seed(FROM_PIECE | EXISTS, 'a.txt.1.exe', 'sized', 'a.txt', [b'sized-1', b'sized-2']),
    'counted-empty': seed(TO_FOLDER, 'empty.1.exe', 'counted', 'empty', [b''], count=0),
    'counted-missing': seed(0, 'r.bin.1.exe', 'counted', 'r.bin', [b'aa', b'bb', b'cc'], given=2),
}

if __name__ == '__main__':
    out = os.path.join(HERE, 'corpus', 'set')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
