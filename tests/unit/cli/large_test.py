"""Files at the 4 GiB line, through split, info and join: a file of 4 GiB
and a few bytes goes into the large kind (the classic kinds, asked for,
refuse it), and one of 4 GiB - 1 byte still into the counted kind, as the
classic writer lays it out. The files are sparse, with real bytes at their
start, around the 4 GiB line and at their end; what the tool writes takes
up to 9 GB for a while and is deleted at once."""
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
import formats  # noqa: E402

MENDREL = None
STUB = None
GIB4 = 1 << 32
CHUNK = 16 << 20


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='mendrel-large-')
        with open(STUB, 'rb') as f:
            self.stub = f.read()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_tool(self, *args):
        p = subprocess.run([MENDREL] + list(args), cwd=self.dir, capture_output=True, text=True, encoding='latin-1')
        return p.returncode, p.stdout, p.stderr

    def make_sparse(self, name, size):
        """A sparse file of size bytes with 64 KiB of random bytes at its start
        and in its middle, and from 64 KiB before the 4 GiB line (or its end)
        to its end; the rest reads as zeros."""
        rng = random.Random(size)
        with open(self.path(name), 'wb') as f:
            f.truncate(size)
            for at in (0, size // 2, min(GIB4, size) - 65536):
                f.seek(at)
                f.write(rng.randbytes(size - at if at > size // 2 else 65536))
        return self.path(name)

    def chunks(self, path, start=0, length=None):
        with open(path, 'rb') as f:
            f.seek(start)
            left = length
            while left is None or left > 0:
                block = f.read(CHUNK if left is None else min(CHUNK, left))
                if not block:
                    break
                if left is not None:
                    left -= len(block)
                yield block

    def assert_same(self, a, b):
        """Byte for byte, in chunks: the files are 4 GiB."""
        self.assertEqual(os.path.getsize(a), os.path.getsize(b))
        for x, y in zip(self.chunks(a), self.chunks(b)):
            self.assertTrue(x == y, '%s and %s differ' % (a, b))

    def crc(self, path, start=0, length=None):
        value = 0
        for block in self.chunks(path, start, length):
            value = zlib.crc32(block, value)
        return value

    def pieces(self, names, name, total, magic, count):
        """Checks each piece's header against the writer in tests/formats.py
        and returns [(path, data offset, data length)]."""
        out = []
        for i, n in enumerate(names):
            p = self.path(n)
            with open(p, 'rb') as f:
                head = f.read((len(self.stub) if i == 0 else 0) + 300)
            at = len(self.stub) if i == 0 else 0
            if i == 0:
                self.assertEqual(len(head[:at]), len(self.stub))
            h = formats.parse_header(head, at)
            self.assertEqual(head[at:at + h[5]], formats.header(magic, i + 1, name, total, count), n)
            out.append((p, at + h[5], os.path.getsize(p) - at - h[5]))
        return out

    def assert_data(self, source, pieces):
        """The pieces' data, one after the other, is the source file."""
        offset = 0
        for path, at, length in pieces:
            for x, y in zip(self.chunks(path, at, length), self.chunks(source, offset, length)):
                self.assertTrue(x == y, '%s differs from the file at %d' % (path, offset))
            offset += length
        self.assertEqual(offset, os.path.getsize(source))

    def test_past_4_gib_into_the_large_kind(self):
        size = GIB4 + 5
        source = self.make_sparse('movie.bin', size)
        for kind in ('counted', 'sized'):
            rc, _, err = self.run_tool('split', 'movie.bin', '--size', '1GB', '--kind', kind, '--stub', STUB)
            self.assertEqual(rc, 1, err)
            self.assertIn('below 4 GiB', err)
            self.assertEqual(os.listdir(self.dir), ['movie.bin'])
        rc, _, err = self.run_tool('split', 'movie.bin', '--size', '1GB', '--stub', STUB, '-q')
        self.assertEqual(rc, 0, err)
        names = ['movie.bin.1.exe'] + ['movie.bin.%d.vrk' % n for n in range(2, 6)]
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(['movie.bin'] + names))
        for n in names:
            self.assertLessEqual(os.path.getsize(self.path(n)), 1000000000)
        pieces = self.pieces(names, b'movie.bin', size, formats.LARGE, 5)
        rc, out, err = self.run_tool('info', names[3])
        self.assertEqual(rc, 0, err)
        for line in ('Kind:              large', 'Total size:        4294967301 bytes', 'Pieces:            5',
                     "Checksums:         each piece's (5 pieces)", 'Whole file:        checksum ok, SHA-256 ok',
                     'Complete:          yes'):
            self.assertIn(line + '\n', out)
        self.assertEqual(out.count('checksum ok'), 6)
        self.assert_data(source, pieces)
        rc, _, err = self.run_tool('join', names[0], '-o', 'joined.bin', '-q')
        self.assertEqual(rc, 0, err)
        self.assert_same(self.path('joined.bin'), source)

    def test_4_gib_less_one_byte_stays_classic(self):
        size = GIB4 - 1
        source = self.make_sparse('disk.img', size)
        rc, _, err = self.run_tool('split', 'disk.img', '--size', 'fat32', '--stub', STUB, '-q')
        self.assertEqual(rc, 0, err)
        names = ['disk.img.1.exe', 'disk.img.2.vrk']
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(['disk.img'] + names))
        self.assertEqual(os.path.getsize(self.path(names[0])), 4294967295)
        pieces = self.pieces(names, b'disk.img', size, formats.COUNTED, 2)
        self.assert_data(source, pieces)
        # The stub image, but for its checksum record and PE checksum, as built.
        with open(self.path(names[0]), 'rb') as f:
            image = f.read(len(self.stub))
        at = image.find(b'PSMS\x02\x00\x00\x00')  # the record: tag and version
        self.assertGreater(at, 0)
        field = formats.checksum_field(image)
        plain = bytearray(image)
        plain[at:at + 1076] = self.stub[at:at + 1076]
        plain[field:field + 4] = self.stub[field:field + 4]
        self.assertEqual(bytes(plain), self.stub)
        self.assertEqual(image[at + 8:at + 16], (2).to_bytes(4, 'little') + self.crc(source).to_bytes(4, 'little'))
        rc, out, err = self.run_tool('info', names[0])
        self.assertEqual(rc, 0, err)
        self.assertIn('Kind:              counted\n', out)
        self.assertIn('Complete:          yes\n', out)

    def test_a_header_claiming_billions_of_pieces(self):
        # A crafted self-joining file: the survey stops after 1,000 pieces
        # lacking, in a moment and in little memory (a line for each of
        # 4,000,000,000 took minutes and ended in std::bad_alloc).
        with open(self.path('x.bin.1.exe'), 'wb') as f:
            f.write(self.stub + formats.header(formats.LARGE, 1, b'x.bin', 10 ** 12, 4000000000) + b'A' * 100)
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))  # noqa: E731
        for command in (['info', 'x.bin.1.exe'], ['join', 'x.bin.1.exe', '-o', 'x.bin']):
            with self.subTest(command=command[0]):
                p = subprocess.run([MENDREL] + command, cwd=self.dir, capture_output=True, text=True, timeout=60,
                                   preexec_fn=limit)
                self.assertEqual(p.returncode, 1, p.stderr[-500:])
                lines = p.stderr.splitlines()
                self.assertTrue(lines[-1].endswith(' 1000 pieces lack; pieces 1002 to 4000000000 were not looked for'),
                                lines[-1])
                self.assertIn('piece 1001 (x.bin.1001.vrk): missing', p.stderr)
                if command[0] == 'info':
                    self.assertEqual(p.stdout.count('missing  '), 1000)
                    self.assertIn('  piece 1001  missing', p.stdout)
                    self.assertIn('Complete:          no\n', p.stdout)
                self.assertEqual(os.listdir(self.dir), ['x.bin.1.exe'])


if __name__ == '__main__':
    MENDREL = os.path.abspath(sys.argv.pop(1))
    STUB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
