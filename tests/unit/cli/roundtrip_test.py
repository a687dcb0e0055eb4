"""Round trips and refusals of the mendrel tool: split -> info -> join,
checked byte for byte, with the layout read back by an independent parser."""
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_stub import make_stub  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
import formats  # noqa: E402
import signing  # noqa: E402

MENDREL = None
EMBEDDED_STUB = None
# MENDREL_RUNNER runs the Windows build through Wine: a command put in front.
RUNNER = os.environ.get('MENDREL_RUNNER', '').split()
if RUNNER:
    import wine_run  # noqa: E402 (tests/wine, on PYTHONPATH under Wine)
WINDOWS = False
COUNTED, SIZED, LARGE = formats.COUNTED, formats.SIZED, formats.LARGE
KINDS = {'counted': COUNTED, 'sized': SIZED, 'large': LARGE}
parse_header = formats.parse_header


SUMS_SIZE = 16 + 4 * 255          # version 1's fields
SUMS_V2_SIZE = SUMS_SIZE + 8 + 32  # and piece 1's length and the SHA-256


checksum_field = formats.checksum_field
pe_checksum = formats.pe_checksum


def sums_offset(image):
    """Where a stamped checksum record (version 2 or 1) stands in a stub image, or None."""
    for version in (2, 1):
        at = image.find(b'PSMS' + struct.pack('<I', version))
        if at >= 0:
            return at
    return None


def unstamped(image, stub):
    """image with a stamped record and the PE checksum put back as in stub
    (zeros as built), after checking that the stamp changed nothing else."""
    at = sums_offset(image)
    if at is None or len(image) != len(stub):
        return image
    assert stub[at:at + SUMS_V2_SIZE] == bytes(SUMS_V2_SIZE), 'the stamp fell outside the zeroed record'
    field = checksum_field(image)
    out = bytearray(image)
    out[at:at + SUMS_V2_SIZE] = stub[at:at + SUMS_V2_SIZE]
    out[field:field + 4] = stub[field:field + 4]
    return bytes(out)


class Case(unittest.TestCase):
    def run(self, result=None):
        """Under Wine, a failed test is followed by what Wine itself said while it
        ran (the runner keeps Wine's diagnostics out of the tool's messages)."""
        if not RUNNER or result is None:
            return super().run(result)
        failed, start = len(result.failures) + len(result.errors), wine_run.log_size()
        super().run(result)
        if len(result.failures) + len(result.errors) > failed:
            print('\n--- Wine during %s (%s):\n%s\n---' % (self.id(), wine_run.log_path(),
                                                       wine_run.log_since(start) or '(nothing)'),
                  file=sys.stderr, flush=True)
        return result

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='mendrel-test-')
        self.stub = make_stub(0x600)
        self.stub_path = self.path('stub.exe')
        with open(self.stub_path, 'wb') as f:
            f.write(self.stub)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run_tool(self, *args, cwd=None):
        p = subprocess.run(RUNNER + [MENDREL] + list(args), cwd=cwd or self.dir, capture_output=True, text=True,
                           encoding='latin-1')
        return p.returncode, p.stdout, p.stderr

    def make_file(self, name, size, seed=1):
        data = random.Random(seed).randbytes(size)
        with open(self.path(name), 'wb') as f:
            f.write(data)
        return data

    def listing(self, folder=None):
        return sorted(os.listdir(folder or self.dir))

    def snapshot(self, folder=None):
        folder = folder or self.dir
        out = {}
        for n in os.listdir(folder):
            p = os.path.join(folder, n)
            if os.path.isfile(p):
                with open(p, 'rb') as f:
                    out[n] = f.read()
        return out

    def check_layout(self, out, names, data, kind, stub, size_limit=None):
        """Reads the written set back with this file's own parser."""
        name = 'report.doc'
        rebuilt = b''
        for i, n in enumerate(names):
            with open(os.path.join(out, n), 'rb') as f:
                blob = f.read()
            if size_limit:
                self.assertLessEqual(len(blob), size_limit, n)
            at = 0
            if i == 0:
                self.assertEqual(unstamped(blob[:len(stub)], stub), stub, 'piece 1 starts with the stub image')
                at = len(stub)
            magic, number, hname, total, count, hsize = parse_header(blob, at)
            self.assertEqual(magic, KINDS[kind])
            self.assertEqual(number, i + 1)
            self.assertEqual(hname, name)
            self.assertEqual(total, len(data))
            self.assertEqual(count, 0 if kind == 'sized' else len(names))
            rebuilt += blob[at + hsize:]
        self.assertEqual(rebuilt, data)


class WithRealStub(Case):
    """Sets split with the tool's own stub, which carries the checksum record."""

    def setUp(self):
        super().setUp()
        if not EMBEDDED_STUB:
            self.skipTest('built without the stub')
        with open(EMBEDDED_STUB, 'rb') as f:
            self.real_stub = f.read()

    def split(self, size, *options):
        data = self.make_file('report.doc', size, seed=size + 3)
        rc, out, err = self.run_tool('split', 'report.doc', *options)
        self.assertEqual(rc, 0, err)
        names = sorted(n for n in self.listing() if n.startswith('report.doc.'))
        return data, names

    def pieces(self, names, data_size):
        """[(file bytes, data bytes)] of the set, in order."""
        out = []
        for i, n in enumerate(names):
            with open(self.path(n), 'rb') as f:
                blob = f.read()
            at = len(self.real_stub) if i == 0 else 0
            hsize = parse_header(blob, at)[5]
            out.append((blob, blob[at + hsize:]))
        return out

    def flip(self, name, offset_from_end):
        with open(self.path(name), 'r+b') as f:
            f.seek(-offset_from_end, 2)
            b = f.read(1)
            f.seek(-offset_from_end, 2)
            f.write(bytes([b[0] ^ 0x20]))


class Checksums(WithRealStub):
    """The record that split stamps into the stub copy, read back with an
    independent parser and zlib's CRC-32, and what info and join make of it."""

    def test_stamped_records_read_back(self):
        # (size, options, pieces)
        for size, options, count in [(100000, ['--pieces', '3'], 3), (70000, ['--pieces', '3', '--kind', 'sized'], 3),
                                     (0, ['--pieces', '1'], 1), (255 * 3, ['--pieces', '255'], 255)]:
            with self.subTest(size=size, options=options):
                for n in self.listing():
                    if n.startswith('report.doc.'):
                        os.remove(self.path(n))
                data, names = self.split(size, *options)
                names.sort(key=lambda n: int(n.split('.')[2]))
                self.assertEqual(len(names), count)
                pieces = self.pieces(names, size)
                image = pieces[0][0][:len(self.real_stub)]
                at = sums_offset(image)
                self.assertIsNotNone(at, 'no stamped record in piece 1')
                self.assertEqual(unstamped(image, self.real_stub), self.real_stub)
                tag, version, recorded, whole = struct.unpack_from('<4sIII', image, at)
                self.assertEqual((tag, version, recorded), (b'PSMS', 2, count))
                self.assertEqual(whole, zlib.crc32(data))
                first_length, digest = struct.unpack_from('<Q32s', image, at + SUMS_SIZE)
                self.assertEqual(first_length, len(pieces[0][1]))
                self.assertEqual(digest, hashlib.sha256(data).digest())
                sums = struct.unpack_from('<255I', image, at + 16)
                self.assertEqual(list(sums[:count]), [zlib.crc32(d) for _, d in pieces])
                self.assertEqual(set(sums[count:]), set([0]) if count < 255 else set())
                field = checksum_field(image)
                self.assertEqual(struct.unpack_from('<I', image, field)[0], pe_checksum(image, field))
                rc, out, err = self.run_tool('info', names[0])
                self.assertEqual(rc, 0, err)
                self.assertIn("Checksums:         each piece's (%d piece%s)\n" % (count, '' if count == 1 else 's'), out)
                self.assertEqual(out.count('checksum ok'), count + 1)   # each piece and the whole file
                self.assertIn('SHA-256:           %s\n' % hashlib.sha256(data).hexdigest(), out)
                self.assertIn('Whole file:        checksum ok, SHA-256 ok\n', out)
                self.assertIn('Signed:            no\n', out)

    def test_damaged_pieces_are_named_and_refused(self):
        data, names = self.split(300000, '--pieces', '3')
        for name, number in [('report.doc.2.vrk', 2), ('report.doc.1.exe', 1), ('report.doc.3.vrk', 3)]:
            with self.subTest(piece=number):
                self.flip(name, 1000)
                rc, out, err = self.run_tool('info', 'report.doc.1.exe')
                self.assertEqual(rc, 1)
                self.assertRegex(out, r'piece +%d  present, header accepted +100000 bytes  damaged +%s' %
                                 (number, re.escape(name)))
                self.assertEqual(out.count('checksum ok'), 2)
                self.assertIn('Complete:          no (damaged)', out)
                self.assertIn('piece %d (%s): does not match its checksum: damaged' % (number, name), err)
                before = self.listing()
                rc, out, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'joined.bin')
                self.assertEqual(rc, 1)
                self.assertIn('%s: piece %d %s' % (name, number, 'is damaged' if number == 1 else
                                                   'does not match its checksum: it is damaged'), err)
                self.assertNotIn('--no-verify', err)
                self.assertEqual(self.listing(), before, 'a refused join leaves nothing')
                # For a user who wants the data as it stands: the flipped byte included.
                rc, out, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'joined.bin', '--no-verify')
                self.assertEqual(rc, 0, err)
                with open(self.path('joined.bin'), 'rb') as f:
                    joined = f.read()
                at = number * 100000 - 1000
                self.assertEqual(joined[:at] + joined[at + 1:], data[:at] + data[at + 1:])
                self.assertEqual(joined[at], data[at] ^ 0x20)
                os.remove(self.path('joined.bin'))
                self.flip(name, 1000)   # good again
        rc, out, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'joined.bin')
        self.assertEqual(rc, 0, err)
        with open(self.path('joined.bin'), 'rb') as f:
            self.assertEqual(f.read(), data)

    def test_a_stub_without_the_record_is_left_as_it_is(self):
        data = self.make_file('report.doc', 50000)
        rc, out, err = self.run_tool('split', 'report.doc', '--pieces', '2', '--stub', 'stub.exe')
        self.assertEqual(rc, 0, err)
        self.assertIn('no "PieceSums" record', err)
        self.check_layout(self.dir, ['report.doc.1.exe', 'report.doc.2.vrk'], data, 'counted', self.stub)
        with open(self.path('report.doc.1.exe'), 'rb') as f:
            self.assertEqual(f.read(len(self.stub)), self.stub, 'the stub copy is byte for byte the stub')
        self.flip('report.doc.2.vrk', 10)
        rc, out, err = self.run_tool('info', 'report.doc.1.exe')
        self.assertEqual(rc, 0, err)
        self.assertIn('Checksums:         none', out)
        self.assertNotIn('damaged', out)
        rc, out, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'joined.bin')
        self.assertEqual(rc, 0, 'without sums nothing can tell: ' + err)


    def test_join_to_standard_output_stops_at_a_damaged_piece(self):
        # The sums are checked as the data passes: the reader has had pieces
        # 1 and 2, piece 2's bad byte included, and is told to discard them.
        data, names = self.split(300000, '--pieces', '3')
        self.flip('report.doc.2.vrk', 1000)
        before = self.snapshot()
        with tempfile.TemporaryFile() as received:
            p = subprocess.run(RUNNER + [MENDREL, 'join', 'report.doc.1.exe', '-o', '-'], cwd=self.dir,
                               stdout=received, stderr=subprocess.PIPE, text=True, encoding='latin-1')
            received.seek(0)
            got = received.read()
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn('report.doc.2.vrk: piece 2 does not match its checksum', p.stderr)
        self.assertIn('mendrel: standard output has received 200000 bytes of the 300000, which are not the rebuilt '
                      'file: discard them', p.stderr)
        at = 200000 - 1000
        self.assertEqual(len(got), 200000)
        self.assertEqual(got[:at] + got[at + 1:], data[:at] + data[at + 1:200000])
        self.assertEqual(self.snapshot(), before, 'nothing else written')


class SetMessages(WithRealStub):
    """What info and join say of a piece that cannot be read, is cut short,
    belongs to another set or records another count, and with what status."""

    def test_messages_and_statuses(self):
        stub = len(self.real_stub)

        def drop_privileges():
            # Root reads whatever the permissions say: the tool runs as nobody.
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        def unreadable():
            os.chmod(self.dir, 0o755)
            os.chmod(self.path('report.doc.2.vrk'), 0)

        def folder():
            os.rename(self.path('report.doc.2.vrk'), self.path('piece2'))
            os.mkdir(self.path('report.doc.2.vrk'))

        def another_set():
            os.mkdir(self.path('other'))
            self.make_file(os.path.join('other', 'report.doc'), 300000, seed=99)
            rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '3', cwd=self.path('other'))
            self.assertEqual(rc, 0, err)
            shutil.copy(self.path('other', 'report.doc.3.vrk'), self.path('report.doc.3.vrk'))

        def patch(name, offset, value):
            with open(self.path(name), 'r+b') as f:
                f.seek(offset)
                f.write(bytes(value))

        # (case, damage, exit status of info and join, what both say, what
        # neither says, info's row for the piece)
        cases = [
            ('unreadable', unreadable, 2, 'piece 2 (report.doc.2.vrk): cannot be read: Permission denied',
             ['missing'], r'piece +2  cannot be read +report\.doc\.2\.vrk'),
            ('a folder in its place', folder, 2,
             'piece 2 (report.doc.2.vrk): cannot be read: ' + ('' if WINDOWS else 'Is a directory'),
             ['missing', 'rejected', 'not accepted'], r'piece +2  cannot be read +report\.doc\.2\.vrk'),
            ('piece 1 cut short', lambda: os.truncate(self.path('report.doc.1.exe'), stub + 22 + 206), 1,
             'piece 1 (report.doc.1.exe): cut short (truncated): it holds 206 of the 100000 bytes of data it should',
             ['damaged'], r'piece +1  present, header accepted +206 bytes  cut short +report\.doc\.1\.exe'),
            ('piece 1 cut in its stub', lambda: os.truncate(self.path('report.doc.1.exe'), stub * 3 // 4), 2,
             'report.doc.1.exe: cut short: the file ends at byte %d, inside its stub, which takes %d bytes'
             % (stub * 3 // 4, stub), ['damaged', 'corrupted'], None),
            ('piece 1 cut in its header', lambda: os.truncate(self.path('report.doc.1.exe'), stub + 10), 2,
             'report.doc.1.exe: cut short inside its payload header', ['damaged', 'corrupted'], None),
            ('a piece of another set', another_set, 1, 'damaged, or a piece of another set of the same name and size',
             ['--no-verify'], r'piece +3  present, header accepted +100000 bytes  damaged +report\.doc\.3\.vrk'),
            ('one piece recorded', lambda: patch('report.doc.2.vrk', 21, [1]), 1,
             'piece 2 (report.doc.2.vrk): header not accepted: it records 1 piece, not 3', ['1 pieces'], None),
        ]
        for what, damage, code, message, never, row in cases:
            if what == 'unreadable' and WINDOWS:
                continue   # Wine runs as root, and reads what a Windows ACL would refuse
            with self.subTest(what):
                for n in self.listing():
                    if n != 'stub.exe':
                        target = self.path(n)
                        shutil.rmtree(target) if os.path.isdir(target) else os.remove(target)
                self.split(300000, '--pieces', '3')
                damage()
                before = self.snapshot()
                for command in ('info', 'join'):
                    p = subprocess.run(RUNNER + [MENDREL, command, 'report.doc.1.exe'] +
                                       (['-o', 'joined.bin'] if command == 'join' else []),
                                       cwd=self.dir, capture_output=True, text=True, encoding='latin-1',
                                       preexec_fn=drop_privileges if what == 'unreadable' else None)
                    self.assertEqual(p.returncode, code, '%s: %s' % (command, p.stderr))
                    self.assertIn(message, p.stderr, command)
                    for text in never:
                        self.assertNotIn(text, p.stdout + p.stderr, command)
                    if command == 'info' and row:
                        self.assertRegex(p.stdout, row)
                    self.assertEqual(self.snapshot(), before, 'no file written or changed')


class SignedSets(WithRealStub):
    """Piece 1 signed with osslsigncode after the split: the signing tool pads
    the file to 8 bytes and appends its certificate table, which piece 1's
    data must not take in. And the SHA-256 that the signature then covers
    tells a piece changed with its CRC-32 kept."""

    def setUp(self):
        super().setUp()
        self.cert, self.key = signing.make_certificate(self.dir)

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), 'wb') as f:
            f.write(data)

    def fresh_split(self, size, *options):
        for n in self.listing():
            if n.startswith('report.doc'):
                os.remove(self.path(n))
        return self.split(size, *options)

    def test_signed_sets_join_byte_for_byte(self):
        # The self-joining file's length before signing, modulo 8, decides the
        # padding: the header of "report.doc" is 22 bytes and the stub a
        # multiple of 512, so piece 1's data of 8k + 2 bytes needs none; the
        # large kind's header is 32 bytes, so there 8k bytes need none.
        for size, pieces, padded, kind in [(50000, 1, True, ()), (50002, 1, False, ()), (90001, 3, True, ()),
                                           (24003, 3, True, ()), (30006, 3, False, ()), (60000, 2, True, ()),
                                           (90001, 3, True, ('--kind', 'large')),
                                           (30000, 3, False, ('--kind', 'large'))]:
            with self.subTest(size=size, pieces=pieces, kind=kind):
                data, names = self.fresh_split(size, '--pieces', str(pieces), *kind)
                with open(self.path(names[-1]), 'rb') as f:
                    self.assertEqual(f.read(4) == b'MVRK', bool(kind) and pieces > 1)
                self.assertEqual(len(names), pieces)
                before = len(self.read('report.doc.1.exe'))
                signing.sign(self.path('report.doc.1.exe'), self.cert, self.key)
                ok, words = signing.verify(self.path('report.doc.1.exe'), self.cert)
                self.assertTrue(ok, words)
                signed = self.read('report.doc.1.exe')
                offset, table_size = signing.certificate_table(signed)
                self.assertEqual(offset + table_size, len(signed))
                self.assertEqual(offset - before, (-before) % 8)
                self.assertEqual(offset > before, padded, 'the case does not pad as meant')
                rc, out, err = self.run_tool('info', 'report.doc.1.exe')
                self.assertEqual(rc, 0, out + err)
                self.assertIn('Signed:            yes (certificate table of %d bytes at byte %d; piece 1\'s data ends '
                              'at byte %d' % (table_size, offset, before), out)
                self.assertIn('Whole file:        checksum ok, SHA-256 ok', out)
                self.assertIn('Complete:          yes', out)
                rc, out, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'joined.bin')
                self.assertEqual(rc, 0, err)
                self.assertEqual(self.read('joined.bin'), data)
                os.remove(self.path('joined.bin'))

    def test_a_certificate_table_out_of_place_is_corrupted(self):
        data, names = self.split(40001, '--pieces', '2')
        signing.sign(self.path('report.doc.1.exe'), self.cert, self.key)
        signed = self.read('report.doc.1.exe')
        offset, size = signing.certificate_table(signed)
        data_start = len(self.real_stub) + 22
        pad_start = data_start + 20000 + 1
        self.assertLess(pad_start, offset, 'this set must be padded')
        cases = [
            ('inside the stub', signing.with_certificate_table(signed, 0x200, len(signed) - 0x200), 'certificate table'),
            ('over the header', signing.with_certificate_table(signed, data_start - 1, len(signed) - data_start + 1),
             'certificate table'),
            ('short of the end', signed + b'\0' * 8, 'certificate table'),
            ('past the end', signing.with_certificate_table(signed, offset, size + 8), 'certificate table'),
            ('8 bytes after the data', signing.with_certificate_table(signed[:offset] + bytes(8) + signed[offset:],
                                                                     offset + 8, size), 'does not end within 7'),
            ('padding not zeros', signed[:pad_start] + b'\x01' + signed[pad_start + 1:], 'other than the signing'),
        ]
        for name, blob, why in cases:
            with self.subTest(name):
                self.write('report.doc.1.exe', blob)
                before = self.snapshot()
                for command in (['info', 'report.doc.1.exe'], ['join', 'report.doc.1.exe', '-o', 'joined.bin']):
                    rc, out, err = self.run_tool(*command)
                    self.assertEqual(rc, 2, out + err)
                    self.assertIn('report.doc.1.exe: corrupted: ', err)
                    self.assertIn(why, err)
                self.assertEqual(self.snapshot(), before)

    def test_a_piece_changed_with_its_crc_kept_is_refused(self):
        # Unsigned and signed alike: every new set records the SHA-256.
        for signed in (False, True):
            with self.subTest(signed=signed):
                data, names = self.fresh_split(30000, '--pieces', '3')
                if signed:
                    signing.sign(self.path('report.doc.1.exe'), self.cert, self.key)
                piece = self.read('report.doc.2.vrk')
                changed = bytearray(piece)
                changed[22 + 100:22 + 110] = b'0123456789'
                forged = piece[:22] + signing.forge_crc32(bytes(changed[22:]), zlib.crc32(piece[22:]), 5000)
                self.assertEqual((len(forged), zlib.crc32(forged[22:])), (len(piece), zlib.crc32(piece[22:])))
                self.assertNotEqual(forged, piece)
                self.write('report.doc.2.vrk', forged)
                before = self.snapshot()
                rc, out, err = self.run_tool('info', 'report.doc.1.exe')
                self.assertEqual(rc, 1, out + err)
                self.assertEqual(out.count('checksum ok'), 3, 'every CRC-32 holds')
                self.assertIn('Whole file:        damaged (its SHA-256 does not match)', out)
                self.assertIn('Complete:          no (damaged)', out)
                self.assertIn('would not match its SHA-256', err)
                rc, out, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'joined.bin')
                self.assertEqual(rc, 1, err)
                self.assertIn('the rebuilt file does not match its checksum', err)
                self.assertEqual(self.snapshot(), before, 'nothing left, the pieces unchanged')
                # Into a pipe the data has gone by the end: the reader is told to discard it.
                with tempfile.TemporaryFile() as received:
                    p = subprocess.run(RUNNER + [MENDREL, 'join', 'report.doc.1.exe', '-o', '-'], cwd=self.dir,
                                       stdout=received, stderr=subprocess.PIPE, text=True, encoding='latin-1')
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn('standard output has received 30000 bytes of the 30000, which are not the rebuilt '
                              'file: discard them', p.stderr)

    def test_a_version_1_record_still_reads(self):
        # A set stamped before version 2: its CRC-32s checked as ever, no SHA-256.
        data, names = self.split(20000, '--pieces', '2')
        blob = bytearray(self.read('report.doc.1.exe'))
        at = sums_offset(bytes(blob[:len(self.real_stub)]))
        struct.pack_into('<I', blob, at + 4, 1)
        blob[at + SUMS_SIZE:at + SUMS_V2_SIZE] = bytes(SUMS_V2_SIZE - SUMS_SIZE)
        self.write('report.doc.1.exe', bytes(blob))
        rc, out, err = self.run_tool('info', 'report.doc.1.exe')
        self.assertEqual(rc, 0, err)
        self.assertNotIn('SHA-256', out)
        self.assertIn('Whole file:        checksum ok', out)
        rc, out, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'joined.bin')
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read('joined.bin'), data)


class RoundTrip(Case):
    def test_schemes_kinds_and_sizes(self):
        # (file size, split options, expected file names)
        long_names = lambda n: ['report.doc.1.exe'] + ['report.doc.%d.vrk' % i for i in range(2, n + 1)]

        def short_names(n):
            names = ['REPORT~1.EXE']
            for i in range(2, n + 1):
                base = 'REPORT' if i < 10 else 'REPORT'[:8 - 1 - len(str(i))]
                names.append('%s~%d.vrk' % (base, i))
            return names

        cases = [
            (100000, ['--size', '20k'], 5),
            (100000, ['--pieces', '7'], 7),
            (1, ['--pieces', '1'], 1),
            (0, ['--pieces', '1'], 1),
            (0, [], 1),
            (150 * 37, ['--pieces', '150'], 150),
            (20000, ['--size', 'HEADER'], None),   # piece 1 holds no data
        ]
        # Where every start of the tool takes seconds (emulated 32-bit Wine),
        # MENDREL_ROUNDTRIP_SIZES=n keeps the first n rows, in every scheme and kind.
        cases = cases[:int(os.environ.get('MENDREL_ROUNDTRIP_SIZES') or len(cases))]
        for size, case_options, count in cases:
            for scheme in ('long', 'short'):
                for kind in ('counted', 'sized', 'large'):
                    options = case_options
                    with self.subTest(size=size, options=options, scheme=scheme, kind=kind):
                        if os.path.exists(self.path('out')):
                            shutil.rmtree(self.path('out'))
                        os.mkdir(self.path('out'))
                        data = self.make_file('report.doc', size, seed=size)
                        if options[1:] == ['HEADER']:
                            options = ['--size', str(len(self.stub) + {'counted': 22, 'sized': 25, 'large': 32}[kind])]
                        rc, out, err = self.run_tool('split', 'report.doc', '--scheme', scheme, '--kind', kind,
                                                     '--stub', 'stub.exe', '-o', 'out', *options)
                        self.assertEqual(rc, 0, err)
                        written = self.listing(self.path('out'))
                        n = count or len(written)
                        names = long_names(n) if scheme == 'long' else short_names(n)
                        self.assertEqual(written, sorted(names))
                        limit = None
                        if options and options[0] == '--size':
                            limit = int(options[1][:-1]) * 1024 if options[1].endswith('k') else int(options[1])
                        self.check_layout(self.path('out'), names, data, kind, self.stub, limit)
                        before = self.snapshot(self.path('out'))
                        rc, out, err = self.run_tool('info', os.path.join('out', names[0]))
                        self.assertEqual(rc, 0, err)
                        self.assertIn('Complete:          yes', out)
                        self.assertEqual(out.count('present, header accepted'), n)
                        os.mkdir(self.path('joined'))
                        rc, out, err = self.run_tool('join', os.path.join('out', names[-1]), '-o', 'joined/')
                        self.assertEqual(rc, 0, err)
                        self.assertEqual(self.listing(self.path('joined')), ['report.doc'])
                        with open(self.path('joined', 'report.doc'), 'rb') as f:
                            self.assertEqual(f.read(), data)
                        self.assertEqual(self.snapshot(self.path('out')), before, 'pieces never change')
                        shutil.rmtree(self.path('joined'))

    def test_empty_pieces_in_a_counted_set(self):
        data = self.make_file('report.doc', 3)
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '5', '--stub', 'stub.exe')
        self.assertEqual(rc, 0, err)
        sizes = [os.path.getsize(self.path('report.doc.%d.vrk' % i)) for i in range(2, 6)]
        self.assertEqual(sizes, [23, 23, 22, 22])   # header 22 bytes, then 1, 1, 0, 0 data bytes
        rc, _, err = self.run_tool('join', 'report.doc.1.exe', '-o', 'copy.doc')
        self.assertEqual(rc, 0, err)
        with open(self.path('copy.doc'), 'rb') as f:
            self.assertEqual(f.read(), data)

    def test_floppy_preset(self):
        self.make_file('report.doc', 3000000)
        rc, _, err = self.run_tool('split', 'report.doc', '--size', '1.44M', '--stub', 'stub.exe')
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.path.getsize(self.path('report.doc.1.exe')), 1457664)
        self.assertEqual(os.path.getsize(self.path('report.doc.2.vrk')), 1457664)
        self.assertEqual(os.path.getsize(self.path('report.doc.3.vrk')), 3000000 - 2 * (1457664 - 22) + 0x600 + 3 * 22 - 2 * 22)

    def test_size_units_fractions_and_presets(self):
        # (--size, bytes): powers of 1024 without B, of 1000 with it; a
        # fraction of a byte dropped; the presets by name. Up to 25 MB the
        # self-joining file of a file 100 bytes larger shows the size
        # exactly; past that the size is only taken.
        self.make_file('small.doc', 10)
        for text, want in [('1.5M', 1572864), ('25MB', 25000000), ('2.5k', 2560), ('1.44M', 1457664),
                           ('3KiB', 3072), ('2000.9', 2000), ('mail', 18000000), ('4.7GB', 4700000000),
                           ('CD', 734003200), ('dvd', 4690000000), ('fat32', 4294967295), ('1T', 1 << 40)]:
            with self.subTest(size=text):
                out = 'o' + text
                exact = want <= 25000000
                if exact:
                    self.make_file('big.doc', want + 100)
                rc, _, err = self.run_tool('split', 'big.doc' if exact else 'small.doc', '--size', text,
                                           '--stub', 'stub.exe', '-o', out)
                self.assertEqual(rc, 0, err)
                name = 'big.doc.1.exe' if exact else 'small.doc.1.exe'
                self.assertEqual(os.path.getsize(self.path(out, name)), want if exact else 0x600 + 21 + 10)
                self.assertEqual(len(os.listdir(self.path(out))), 2 if exact else 1)
                shutil.rmtree(self.path(out))
        rc, out, _ = self.run_tool('--help')
        for text in ('mail', '18000000', 'cd', '734003200', 'dvd', '4690000000', 'fat32', '4294967295'):
            self.assertIn(text, out)

    def test_pieces_found_in_another_case(self):
        data = self.make_file('report.doc', 5000)
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '3', '--scheme', 'short', '--stub', 'stub.exe')
        self.assertEqual(rc, 0, err)
        for n in ('REPORT~2.vrk', 'REPORT~3.vrk'):
            os.rename(self.path(n), self.path(n.lower()))
        os.remove(self.path('report.doc'))
        rc, _, err = self.run_tool('join', 'REPORT~1.EXE')
        self.assertEqual(rc, 0, err)
        with open(self.path('report.doc'), 'rb') as f:
            self.assertEqual(f.read(), data)

    def test_default_stub_is_the_embedded_image(self):
        if not EMBEDDED_STUB:
            rc, _, err = self.run_tool('split', 'stub.exe', '--pieces', '1')
            self.assertEqual(rc, 2)
            self.assertIn('built without a default stub', err)
            return
        with open(EMBEDDED_STUB, 'rb') as f:
            stub = f.read()
        data = self.make_file('report.doc', 70000)
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '2')
        self.assertEqual(rc, 0, err)
        self.check_layout(self.dir, ['report.doc.1.exe', 'report.doc.2.vrk'], data, 'counted', stub)


class ManyPieces(WithRealStub):
    """Sets past 255 pieces are written in the large kind with the whole
    file's sum only; up to 255, the classic kind exactly as before."""

    def headers(self, names):
        out = []
        for i, n in enumerate(names):
            with open(self.path(n), 'rb') as f:
                blob = f.read()
            at = len(self.real_stub) if i == 0 else 0
            out.append((blob, at, parse_header(blob, at)))
        return out

    def test_300_pieces(self):
        for scheme in ('long', 'short'):
            with self.subTest(scheme=scheme):
                for n in self.listing():
                    if n != 'stub.exe':
                        os.remove(self.path(n))
                data, _ = self.split(300 * 7 + 5, '--pieces', '300', '--scheme', scheme)
                if scheme == 'long':
                    names = ['report.doc.1.exe'] + ['report.doc.%d.vrk' % i for i in range(2, 301)]
                else:
                    names = ['REPORT~1.EXE'] + ['%s~%d.vrk' % ('REPORT'[:min(6, 7 - len(str(i)))], i)
                                                for i in range(2, 301)]
                self.assertEqual(sorted(n for n in self.listing() if n not in ('stub.exe', 'report.doc')),
                                 sorted(names))
                self.assertIn('REPO~300.vrk' if scheme == 'short' else 'report.doc.300.vrk', names)
                rebuilt = []
                for i, (blob, at, h) in enumerate(self.headers(names)):
                    self.assertEqual(blob[at:at + h[5]], formats.header(LARGE, i + 1, b'report.doc', len(data), 300))
                    rebuilt.append(blob[at + h[5]:])
                self.assertEqual(b''.join(rebuilt), data)
                image = self.headers(names)[0][0][:len(self.real_stub)]
                at = sums_offset(image)
                tag, version, recorded, whole = struct.unpack_from('<4sIII', image, at)
                self.assertEqual((tag, version, recorded, whole), (b'PSMS', 2, 300, zlib.crc32(data)))
                self.assertEqual(set(struct.unpack_from('<255I', image, at + 16)), {0})
                first_length, digest = struct.unpack_from('<Q32s', image, at + SUMS_SIZE)
                self.assertEqual(first_length, len(rebuilt[0]))
                self.assertEqual(digest, hashlib.sha256(data).digest())
                rc, out, err = self.run_tool('info', names[150])
                self.assertEqual(rc, 0, err)
                self.assertIn('Kind:              large\n', out)
                self.assertIn('Pieces:            300\n', out)
                self.assertIn("Checksums:         the whole file's only (300 pieces)\n", out)
                self.assertEqual(out.count('present, header accepted'), 300)
                self.assertIn('Whole file:        checksum ok', out)
                rc, _, err = self.run_tool('join', names[0], '-o', 'joined.doc')
                self.assertEqual(rc, 0, err)
                with open(self.path('joined.doc'), 'rb') as f:
                    self.assertEqual(f.read(), data)
                os.remove(self.path('joined.doc'))
                # A damaged piece: only the whole file's sum can tell, and it does.
                self.flip(names[200], 2)
                rc, out, err = self.run_tool('info', names[0])
                self.assertEqual(rc, 1, err)
                self.assertIn('Whole file:        damaged', out)
                rc, _, err = self.run_tool('join', names[0], '-o', 'joined.doc')
                self.assertEqual(rc, 1)
                self.assertIn('does not match its checksum', err)
                self.assertFalse(os.path.exists(self.path('joined.doc')))

    def test_the_classic_kind_up_to_255_pieces(self):
        # 255 pieces, by count and by size, are written in the counted kind,
        # each header as the classic writer lays it out; one byte more by
        # size takes a 256th piece, and the large kind.
        stub = len(self.real_stub)
        per = stub + 1000             # data of each later piece; piece 1 holds 1000 bytes
        size = 1000 + 254 * per
        piece = str(per + 22)         # the counted header of "report.doc" is 22 bytes
        for options, file_size, kind in [(['--pieces', '255'], 255 * 3, COUNTED),
                                         (['--size', piece], size, COUNTED),
                                         (['--size', piece], size + 1, LARGE)]:
            with self.subTest(options=options, size=file_size):
                for n in self.listing():
                    if n.startswith('report.doc.'):
                        os.remove(self.path(n))
                data, names = self.split(file_size, *options)
                names.sort(key=lambda n: int(n.split('.')[2]))
                count = len(names)
                self.assertEqual(count > 255, kind == LARGE)
                rebuilt = b''
                for i, (blob, at, h) in enumerate(self.headers(names)):
                    self.assertEqual(blob[at:at + h[5]], formats.header(kind, i + 1, b'report.doc', file_size, count))
                    if options[0] == '--size':
                        self.assertLessEqual(len(blob), int(piece))
                    rebuilt += blob[at + h[5]:]
                self.assertEqual(rebuilt, data)


class Refusals(Case):
    def test_split_refusals(self):
        self.make_file('report.doc', 10000)
        if not WINDOWS:
            self.make_file('a:b.txt', 10)   # Windows reads this as a drive
            self.make_file('con.doc', 10)
            self.make_file('what?.doc', 10)
        self.make_file('big.doc', 256 * 1536)
        self.make_file('n' * 250, 10)       # "<name>.1.exe" would pass 255 bytes
        bad_stub = make_stub(0x600, execsize=0x5FF)
        with open(self.path('bad.exe'), 'wb') as f:
            f.write(bad_stub)
        with open(self.path('big.iso'), 'wb') as f:
            f.truncate(4 << 30)                     # sparse: 4 GiB without the disk space
        cases = [
            (['report.doc', '--size', '1k'], 1, 'too small'),
            # The classic kinds, asked for, hold no more (without --kind, the large kind is written).
            (['big.doc', '--size', '%d' % (0x600 + 19), '--kind', 'counted'], 1, 'at most 255'),
            (['big.iso', '--pieces', '2', '--kind', 'sized'], 1, '4 GiB'),
            (['big.doc', '--size', '%d' % (0x600 + 19)], 1, 'too small'),  # the large header is longer
            (['n' * 250, '--pieces', '2'], 1, 'try --scheme short'),
        ] + ([] if WINDOWS else [
            (['a:b.txt', '--pieces', '2'], 1, 'joining stub refuses'),
        ]) + [
            # Names that Windows would not create as that file, the input's own or
            # given; a name given is the option's fault: a usage error against it.
            (['report.doc', '--pieces', '2', '--name', 'nul.txt'], 2,
             'bad --name "nul.txt": Windows cannot create "nul.txt" as a file'),
            (['report.doc', '--pieces', '2', '--name', 'AUX'], 2, 'names a device'),
            (['report.doc', '--pieces', '2', '--name', 'com9.tar.gz'], 2, 'names a device'),
            (['report.doc', '--pieces', '2', '--name', 'CONOUT$'], 2, 'names a device'),
            (['report.doc', '--pieces', '2', '--name', 'a<b>.txt'], 2, 'holds one of'),
            (['report.doc', '--pieces', '2', '--name', 'tab\there'], 2, 'control character'),
            (['report.doc', '--pieces', '2', '--name', 'notes.'], 2, 'ends in a space or a dot'),
            (['report.doc', '--pieces', '2', '--name', 'notes '], 2, '--name NAME'),
            (['report.doc', '--pieces', '2', '--name', 'x/y.txt'], 2,
             'mendrel: bad --name "x/y.txt": the name in code page 1252 holds'),
        ] + ([] if WINDOWS else [
            (['con.doc', '--pieces', '2'], 1, 'names a device'),
            (['what?.doc', '--pieces', '2'], 1, 'holds one of'),
        ]) + [
            (['report.doc', '--pieces', '2', '--stub', 'bad.exe'], 2, 'not a usable stub'),
            (['report.doc', '--pieces', '2', '--stub', 'missing.exe'], 2, 'cannot read the stub'),
            (['missing.doc', '--pieces', '2'], 2, 'no such file'),
            (['report.doc', '--pieces', '2', '-o', os.path.join('report.doc', 'sub')], 1, 'cannot create the folder'),
            (['report.doc', '--pieces', '0'], 2, 'bad --pieces'),
            (['report.doc', '--pieces', '1000001'], 2, 'bad --pieces'),
            (['report.doc', '--pieces', '99999999999999999999'], 2, 'bad --pieces'),
            (['report.doc', '--size', '1.5X'], 2, 'bad --size'),
            (['report.doc', '--size', '1.1234567M'], 2, 'bad --size'),
            (['report.doc', '--size', '.'], 2, 'bad --size'),
            (['report.doc', '--size', '10', '--pieces', '2'], 2, 'not both'),
            (['report.doc', '--scheme', 'medium'], 2, '--scheme'),
            (['report.doc', '--kind', 'x'], 2, '--kind'),
            (['report.doc', '--bogus'], 2, 'unknown option'),
            ([], 2, 'needs a FILE'),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                before = self.listing()
                extra = [] if '--stub' in args else ['--stub', 'stub.exe']
                rc, out, err = self.run_tool('split', *(args + extra if args else args))
                self.assertEqual(rc, code, err)
                self.assertIn(message, err)
                self.assertEqual(self.listing(), before, 'a refused split writes nothing')

    def test_sized_kind_refuses_trailing_empty_pieces(self):
        self.make_file('report.doc', 3)
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '5', '--kind', 'sized', '--stub', 'stub.exe')
        self.assertEqual(rc, 1)
        self.assertIn('empty pieces', err)

    def test_split_never_replaces_without_force_nor_the_input(self):
        data = self.make_file('report.doc', 5000)
        with open(self.path('report.doc.2.vrk'), 'wb') as f:
            f.write(b'keep me')
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '3', '--stub', 'stub.exe')
        self.assertEqual(rc, 1)
        self.assertIn('already exists', err)
        self.assertEqual(self.listing(), ['report.doc', 'report.doc.2.vrk', 'stub.exe'])
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '3', '--stub', 'stub.exe', '--force')
        self.assertEqual(rc, 0, err)
        # A short-scheme piece name can equal the input's own name.
        os.mkdir(self.path('s'))
        with open(self.path('s', 'REPORT~2.vrk'), 'wb') as f:
            f.write(data)
        rc, _, err = self.run_tool('split', 'REPORT~2.vrk', '--pieces', '3', '--scheme', 'short', '--stub',
                                   '../stub.exe', '--force', cwd=self.path('s'))
        self.assertEqual(rc, 1)
        self.assertIn('is the file being split', err)
        self.assertEqual(self.listing(self.path('s')), ['REPORT~2.vrk'])

    def test_info_and_join_refuse_what_is_not_a_regular_file(self):
        os.mkdir(self.path('folder'))
        cases = [('folder', 'folder: is a directory')]
        if not WINDOWS:
            os.mkfifo(self.path('fifo'))
            cases.append(('fifo', 'fifo: is not a regular file'))   # its read used to wait for a writer for ever
        for name, message in cases:
            for command in ('info', 'join'):
                with self.subTest(command=command, path=name):
                    before = self.listing()
                    p = subprocess.run(RUNNER + [MENDREL, command, name], cwd=self.dir, capture_output=True,
                                       text=True, encoding='latin-1', timeout=60)
                    self.assertEqual(p.returncode, 2, p.stderr)
                    self.assertEqual(p.stderr, 'mendrel: %s\n' % message)
                    self.assertEqual(p.stdout, '')
                    self.assertEqual(self.listing(), before)


class JoinFailures(Case):
    def split(self, *options, size=30000):
        data = self.make_file('report.doc', size)
        rc, _, err = self.run_tool('split', 'report.doc', '--stub', 'stub.exe', *options)
        self.assertEqual(rc, 0, err)
        os.remove(self.path('report.doc'))
        return data

    def assert_join_fails(self, path, message, *extra, code=1):
        before = self.snapshot()
        rc, out, err = self.run_tool('join', path, *extra)
        self.assertEqual(rc, code, err)
        self.assertIn(message, err)
        self.assertEqual(self.snapshot(), before, 'a failed join leaves every file as it was and writes none')
        return err

    def append(self, name, data):
        with open(self.path(name), 'ab') as f:
            f.write(data)

    def patch(self, name, offset, value):
        with open(self.path(name), 'r+b') as f:
            f.seek(offset)
            f.write(bytes(value))

    def test_bad_pieces_are_named(self):
        # piece header of 22 bytes: magic 0..3, number 4, length 5, name 6..16, total 17..20, count 21
        cases = [
            ('missing', lambda: os.remove(self.path('report.doc.3.vrk')), 'piece 3 (report.doc.3.vrk): missing'),
            ('wrong number', lambda: self.patch('report.doc.2.vrk', 4, [3]), 'piece 2 (report.doc.2.vrk): header not accepted: it is piece 3'),
            ('other file', lambda: self.patch('report.doc.3.vrk', 6, b'X'), 'it belongs to "Xeport.doc"'),
            ('other total', lambda: self.patch('report.doc.2.vrk', 17, [1]), 'records a total of'),
            ('other count', lambda: self.patch('report.doc.4.vrk', 21, [9]), 'records 9 pieces'),
            ('other kind', lambda: self.patch('report.doc.2.vrk', 0, struct.pack('<I', SIZED)), 'of the sized kind'),
            ('cut in header', lambda: os.truncate(self.path('report.doc.2.vrk'), 10), 'piece 2'),
            ('extra byte', lambda: self.append('report.doc.4.vrk', b'!'), 'hold 30001 bytes in all'),
            ('short piece', lambda: os.truncate(self.path('report.doc.4.vrk'), 30), 'hold'),
        ]
        for what, damage, message in cases:
            with self.subTest(what):
                for n in os.listdir(self.dir):
                    if n != 'stub.exe':
                        os.remove(self.path(n))
                self.split('--pieces', '4')
                damage()
                self.assert_join_fails('report.doc.1.exe', message)

    def test_every_missing_piece_is_named(self):
        self.split('--pieces', '5')
        os.remove(self.path('report.doc.2.vrk'))
        os.remove(self.path('report.doc.4.vrk'))
        err = self.assert_join_fails('report.doc.1.exe', 'piece 2')
        self.assertIn('piece 4 (report.doc.4.vrk): missing', err)
        rc, out, _ = self.run_tool('info', 'report.doc.1.exe')
        self.assertEqual(rc, 1)
        self.assertRegex(out, r'piece   3  present, header accepted')
        self.assertRegex(out, r'piece   4  missing')

    def test_sized_set_must_add_up(self):
        self.split('--pieces', '3', '--kind', 'sized')
        with open(self.path('report.doc.3.vrk'), 'ab') as f:
            f.write(b'!!')
        self.assert_join_fails('report.doc.1.exe', 'more than the 30000 recorded')
        os.truncate(self.path('report.doc.3.vrk'), 25 + 10)
        self.assert_join_fails('report.doc.1.exe', 'piece 4 (report.doc.4.vrk): missing')

    def test_corrupted_self_files(self):
        self.split('--pieces', '2')
        with open(self.path('alone.exe'), 'wb') as f:
            f.write(self.stub)
        # None of these is a set: trouble (2), not an incomplete set (1).
        self.assert_join_fails('alone.exe', 'a stub with no payload', code=2)
        with open(self.path('swapped.exe'), 'wb') as f:
            f.write(self.stub + struct.pack('>I', COUNTED) + bytes(20))
        self.assert_join_fails('swapped.exe', 'no payload header after the stub', code=2)
        for bad in (b'..', b'a/b', b'..\\evil', b'C:x'):
            with self.subTest(name=bad):
                with open(self.path('crafted.exe'), 'wb') as f:
                    f.write(self.stub + struct.pack('<IBB', COUNTED, 1, len(bad)) + bad + b'\0' + struct.pack('<IB', 0, 1))
                self.assert_join_fails('crafted.exe', 'not a plain file name', code=2)
        self.assert_join_fails('missing.exe', 'cannot open', code=2)
        with open(self.path('noise.bin'), 'wb') as f:
            f.write(b'noise')
        self.assert_join_fails('noise.bin', 'neither a self-joining file nor a piece', code=2)

    def test_existing_output(self):
        data = self.split('--pieces', '3')
        with open(self.path('report.doc'), 'wb') as f:
            f.write(b'old')
        self.assert_join_fails('report.doc.1.exe', 'use --force')
        rc, _, err = self.run_tool('join', 'report.doc.1.exe', '--force')
        self.assertEqual(rc, 0, err)
        with open(self.path('report.doc'), 'rb') as f:
            self.assertEqual(f.read(), data)
        self.assert_join_fails('report.doc.1.exe', 'never replaced', '--force', '-o', 'report.doc.2.vrk')

    def test_piece_path_without_its_self_file(self):
        self.split('--pieces', '3')
        os.rename(self.path('report.doc.1.exe'), self.path('elsewhere.bin'))
        self.assert_join_fails('report.doc.2.vrk', 'no self-joining file of the same set', code=2)

    def test_empty_name_needs_an_output_file(self):
        with open(self.path('noname.exe'), 'wb') as f:
            f.write(self.stub + struct.pack('<IBB', COUNTED, 1, 0) + b'\0' + struct.pack('<IB', 3, 1) + b'abc')
        self.assert_join_fails('noname.exe', 'give the output file with -o FILE')
        rc, _, err = self.run_tool('join', 'noname.exe', '-o', 'named.bin')
        self.assertEqual(rc, 0, err)
        with open(self.path('named.bin'), 'rb') as f:
            self.assertEqual(f.read(), b'abc')

    def test_unwritable_folder_leaves_nothing(self):
        if os.geteuid() == 0:
            # root writes anywhere: a full device stands in for the failure
            if not os.path.exists('/dev/full'):
                self.skipTest('no /dev/full')
        self.split('--pieces', '2')
        rc, _, err = self.run_tool('join', 'report.doc.1.exe', '-o', os.path.join('no', 'such', 'dir', 'x'))
        self.assertEqual(rc, 1)
        self.assertIn('cannot create', err)

    def test_write_failure_leaves_nothing(self):
        # A file size limit makes the writes fail part way through the data.
        if WINDOWS:
            self.skipTest('the limit is a POSIX one')
        data = self.split('--pieces', '3', size=200000)

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        for args in (['join', 'report.doc.1.exe'], ['split', 'copy.doc', '--pieces', '1', '--stub', 'stub.exe'],
                     ['split', 'copy.doc', '--pieces', '1', '--stub', 'stub.exe', '-o', 'made/deeper'],
                     ['join', 'report.doc.1.exe', '-o', 'made/deeper/']):
            with self.subTest(args=args):
                with open(self.path('copy.doc'), 'wb') as f:
                    f.write(data)
                before = self.snapshot()
                listed = self.listing()
                p = subprocess.run(RUNNER + [MENDREL] + args, cwd=self.dir, capture_output=True, text=True,
                                   preexec_fn=limited)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn('cannot write', p.stderr)
                self.assertEqual(self.snapshot(), before, 'no partial output, no temporary file')
                self.assertEqual(self.listing(), listed, 'the folders that -o made are gone again')

    def test_a_full_disk_stops_before_the_copy_and_leaves_nothing(self):
        # A 64 KiB file system of its own (a private mount namespace, as root)
        # for a set of 200,000 bytes: both commands say there is no room.
        if WINDOWS or os.geteuid() != 0 or not shutil.which('unshare'):
            self.skipTest('needs root on Linux for a small file system of its own')
        data = self.split('--pieces', '3', size=200000)
        with open(self.path('copy.doc'), 'wb') as f:
            f.write(data)
        os.mkdir(self.path('small'))
        # (file system size, command, message): split knows the room the whole
        # set takes before its first byte, also when each piece would fit.
        for size, args, message in [
                ('64k', 'join report.doc.1.exe -o small/', 'cannot write: No space left on device'),
                ('64k', 'split copy.doc --pieces 2 --stub stub.exe -o small', 'not enough room for the set'),
                ('192k', 'split copy.doc --pieces 8 --stub stub.exe -o small/in/here', 'not enough room for the set')]:
            with self.subTest(args=args):
                script = ('mount -t tmpfs -o size=%s none small && { %s %s; echo "rc=$?"; ls -A small; }'
                          % (size, ' '.join(RUNNER + [MENDREL]), args))
                p = subprocess.run(['unshare', '--mount', '--propagation', 'private', 'sh', '-c', script],
                                   cwd=self.dir, capture_output=True, text=True)
                self.assertEqual(p.stdout, 'rc=1\n', p.stderr)
                self.assertIn(message, p.stderr)

    def test_usage(self):
        for args, message in [([], 'no command'), (['frobnicate'], 'unknown command'), (['join'], 'needs a PATH'),
                              (['info', 'a', 'b'], 'one PATH'), (['join', 'x', '-o'], 'needs a value')]:
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                self.assertEqual(rc, 2)
                self.assertIn(message, err)
        rc, out, _ = self.run_tool('--help')
        self.assertEqual(rc, 0)
        self.assertIn('mendrel split FILE', out)
        rc, out, _ = self.run_tool('--version')
        self.assertEqual(rc, 0)
        self.assertRegex(out, r'^mendrel \d+\.\d+')


class RenamedSets(Case):
    """Sets whose files a browser (" (1)") or Explorer (" - Copy") renamed:
    named by any of their files, found as the stub finds them, and never
    joined with a file of another set of the same name."""

    def make_set(self, folder, size, seed):
        os.makedirs(self.path(folder), exist_ok=True)
        data = random.Random(seed).randbytes(size)
        with open(self.path(folder, 'doc.bin'), 'wb') as f:
            f.write(data)
        rc, _, err = self.run_tool('split', os.path.join(folder, 'doc.bin'), '--pieces', '4', '--stub', 'stub.exe',
                                   '-o', folder)
        self.assertEqual(rc, 0, err)
        os.remove(self.path(folder, 'doc.bin'))
        return data

    def test_renamed_files_are_found(self):
        def decoy(name):
            """Piece 2 of another set of doc.bin (another size) under name."""
            return lambda: shutil.copyfile(self.path('b', 'doc.bin.2.vrk'), self.path('a', name))

        def own_scheme_piece():
            shutil.copyfile(self.path('a', 'doc.bin.2.vrk'), self.path('a', 'doc.bin.1 (1).exe~2.vrk'))

        self_1 = {'doc.bin.1.exe': 'doc.bin.1 (1).exe'}
        # (case, renames, then, the file named, None or the message of the failure)
        cases = [
            ('self renamed', self_1, None, 'doc.bin.1 (1).exe', None),
            ('self renamed, named by a plain piece', self_1, None, 'doc.bin.3.vrk', None),
            ('a later piece renamed and named', {'doc.bin.3.vrk': 'doc.bin.3 (1).vrk'}, None, 'doc.bin.3 (1).vrk', None),
            # Named by its self-joining file, the set is looked for as the stub looks for it.
            ('a later piece renamed, the self named', {'doc.bin.3.vrk': 'doc.bin.3 (1).vrk'}, None, 'doc.bin.1.exe',
             'piece 3 (doc.bin.3.vrk): missing'),
            ('both', dict(self_1, **{'doc.bin.2.vrk': 'doc.bin.2 (1).vrk', 'doc.bin.4.vrk': 'doc.bin.4 (1).vrk'}),
             None, 'doc.bin.1 (1).exe', None),
            ('both, named by a renamed piece', dict(self_1, **{'doc.bin.4.vrk': 'doc.bin.4 (1).vrk'}), None,
             'doc.bin.4 (1).vrk', None),
            ("Explorer's copies", {n % k: n % (k + ' - Copy') for n, k in
                                   [('%s.exe', 'doc.bin.1'), ('%s.vrk', 'doc.bin.2'), ('%s.vrk', 'doc.bin.3'),
                                    ('%s.vrk', 'doc.bin.4')]}, None, 'doc.bin.3 - Copy.vrk', None),
            ('a decoy under the renamed name', self_1, decoy('doc.bin.2 (1).vrk'), 'doc.bin.1 (1).exe', None),
            # Something there that cannot be read under the renamed name does not hide the plain piece.
            ('a folder under the renamed name', self_1, lambda: os.mkdir(self.path('a', 'doc.bin.2 (1).vrk')),
             'doc.bin.1 (1).exe', None),
            ('the decoy alone', dict(self_1, **{'doc.bin.2.vrk': None}), decoy('doc.bin.2 (1).vrk'),
             'doc.bin.1 (1).exe',
             'piece 2 (doc.bin.2 (1).vrk): header not accepted: it records a total of 41000 bytes'),
            ('missing under both names', dict(self_1, **{'doc.bin.2.vrk': None}), None, 'doc.bin.1 (1).exe',
             'piece 2 (doc.bin.2 (1).vrk): missing (also looked for as doc.bin.2.vrk)'),
            # The scheme read from the self-joining file's own name decides when its piece 2 is there.
            ('the own scheme decides', self_1, own_scheme_piece, 'doc.bin.1 (1).exe',
             'piece 3 (doc.bin.1 (1).exe~3.vrk): missing'),
        ]
        for case, renames, then, named, failure in cases:
            with self.subTest(case):
                for folder in ('a', 'b'):
                    shutil.rmtree(self.path(folder), ignore_errors=True)
                data = self.make_set('a', 40000, 1)
                self.make_set('b', 41000, 2)
                for old, new in renames.items():
                    if new:
                        os.rename(self.path('a', old), self.path('a', new))
                    else:
                        os.remove(self.path('a', old))
                if then:
                    then()
                before = self.snapshot(self.path('a'))
                # Run in the set's folder: the messages name the files alone.
                rc, out, err = self.run_tool('info', named, cwd=self.path('a'))
                self.assertEqual(rc, 1 if failure else 0, out + err)
                if failure:
                    self.assertIn(failure, err)
                else:
                    self.assertIn('Complete:          yes', out)
                    self.assertEqual(out.count('present, header accepted'), 4)
                rc, out, err = self.run_tool('join', named, '-o', os.path.join('..', 'joined.bin'), cwd=self.path('a'))
                self.assertEqual(rc, 1 if failure else 0, err)
                if failure:
                    self.assertIn(failure, err)
                    self.assertFalse(os.path.exists(self.path('joined.bin')))
                else:
                    with open(self.path('joined.bin'), 'rb') as f:
                        self.assertEqual(f.read(), data)
                    os.remove(self.path('joined.bin'))
                self.assertEqual(self.snapshot(self.path('a')), before, 'pieces never change')

    def test_info_names_the_search(self):
        self.make_set('a', 40000, 1)
        os.rename(self.path('a', 'doc.bin.1.exe'), self.path('a', 'doc.bin.1 (1).exe'))
        rc, out, err = self.run_tool('info', 'doc.bin.1 (1).exe', cwd=self.path('a'))
        self.assertEqual(rc, 0, err)
        self.assertIn('Naming:            long, renamed (doc.bin.<n> (1).vrk, else doc.bin.<n>.vrk)', out)
        self.assertRegex(out, r'piece   2  present, header accepted .* doc\.bin\.2\.vrk\n')


class UnixConventions(Case):
    """What a shell script and a Unix user expect of a tool: options as
    getopt_long reads them, exit statuses that tell "no" from trouble,
    checked output, and signals that clean up and then end the tool."""

    def make_set(self, pieces=3, size=30000):
        data = self.make_file('report.doc', size)
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', str(pieces), '--stub', 'stub.exe')
        self.assertEqual(rc, 0, err)
        return data

    def test_options_as_getopt_long_reads_them(self):
        # (arguments, the files expected afterwards besides report.doc and stub.exe)
        cases = [
            (['split', 'report.doc', '-fqn2', '--stub', 'stub.exe'], ['report.doc.1.exe', 'report.doc.2.vrk']),
            (['split', 'report.doc', '--pie=2', '--forc', '--stub=stub.exe', '-oout'],
             ['out/report.doc.1.exe', 'out/report.doc.2.vrk']),
            (['split', '--stub', 'stub.exe', '-n', '2', '--', '-x.doc'], ['-x.doc.1.exe', '-x.doc.2.vrk']),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                for n in self.listing():
                    if n not in ('report.doc', 'stub.exe', '-x.doc'):
                        os.remove(self.path(n))
                self.make_file('report.doc', 5000)
                self.make_file('-x.doc', 5000)
                rc, _, err = self.run_tool(*args)
                self.assertEqual(rc, 0, err)
                for name in expected:
                    self.assertTrue(os.path.isfile(self.path(*name.split('/'))), name)

    def test_usage_errors(self):
        self.make_file('report.doc', 100)
        # (arguments, message); each exits 2 with the command's usage, wrapped
        cases = [
            (['split', 'report.doc', '--s', '1'], 'option --s is ambiguous (--size, --scheme, --stub)'),
            (['split', 'report.doc', '--force=yes'], 'option --force takes no value'),
            (['split', 'report.doc', '-fz'], 'unknown option -z'),
            (['split', 'report.doc', '--bogus=1'], 'unknown option --bogus'),
            (['split', 'report.doc', '--pieces'], 'option --pieces needs a value'),
            (['info', 'x', '--codepage'], 'option --codepage needs a value'),
            (['join', 'x', '-o'], 'option -o needs a value'),
            (['join', 'x', '-v'], 'unknown option -v'),
            (['--bogus'], 'unknown option --bogus'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_tool(*args)
                self.assertEqual(rc, 2, err)
                self.assertIn('mendrel: %s\n' % message, err.replace('\r\n', '\n'))
                self.assertIn('usage: mendrel %s' % (args[0] if args[0] in ('split', 'info', 'join') else 'split|'),
                              err)
                self.assertLessEqual(max(len(line) for line in err.splitlines() if 'usage' in err), 80,
                                     'the usage line is wrapped')
        rc, _, err = self.run_tool('split')
        self.assertRegex(err, r'\[-f\] \[-q\] \[-v\]')

    def test_help_and_version_through_their_prefixes(self):
        for args in (['--he'], ['-h'], ['split', '--he'], ['join', 'x', '--bogus', '--help'], ['help']):
            with self.subTest(args=args):
                rc, out, _ = self.run_tool(*args)
                self.assertEqual(rc, 0)
                self.assertTrue(out.startswith('usage: mendrel split FILE'), out[:80])
                self.assertIn('[-f] [-q] [-v]', out)
                self.assertIn('  2  trouble: a usage error, a file that cannot be read, not a set', out)
                self.assertLessEqual(max(len(line) for line in out.splitlines()), 80)
        rc, out, _ = self.run_tool('--vers')
        self.assertEqual(rc, 0)
        self.assertRegex(out, r'^mendrel \d+\.\d+')
        self.assertIn('License: MIT, in LICENSE', out)
        self.assertIn('Changes: CHANGELOG.md', out)

    def test_exit_status_tells_no_from_trouble(self):
        self.make_set()
        with open(self.path('noise.bin'), 'wb') as f:
            f.write(b'noise')
        os.remove(self.path('report.doc.3.vrk'))
        # (arguments, status, message)
        cases = [
            (['info', 'report.doc.1.exe'], 1, 'piece 3 (report.doc.3.vrk): missing'),
            (['join', 'report.doc.1.exe', '-o', 'x.bin'], 1, 'missing'),
            (['info', 'missing.exe'], 2, 'cannot open'),
            (['info', 'noise.bin'], 2, 'neither a self-joining file nor a piece'),
            (['join', 'noise.bin'], 2, 'neither a self-joining file nor a piece'),
            (['split', 'missing.doc', '--stub', 'stub.exe'], 2, 'no such file'),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                rc, _, err = self.run_tool(*args)
                self.assertEqual(rc, code, err)
                self.assertIn(message, err)

    def test_failed_output_is_a_failure(self):
        if WINDOWS or not os.path.exists('/dev/full'):
            self.skipTest('needs /dev/full')
        self.make_set()
        self.make_file('other.doc', 3000)
        for args in (['--help'], ['--version'], ['info', 'report.doc.1.exe'],
                     ['split', 'other.doc', '-n', '2', '--stub', 'stub.exe', '-qv']):
            with self.subTest(args=args):
                with open('/dev/full', 'w') as full:
                    p = subprocess.run(RUNNER + [MENDREL] + args, cwd=self.dir, stdout=full, stderr=subprocess.PIPE,
                                       text=True)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stderr, 'mendrel: write error: No space left on device\n')

    def test_signals_clean_up_then_end_the_tool(self):
        if WINDOWS:
            self.skipTest('POSIX signals; the Windows build keeps its Ctrl-C handling')
        with open(self.path('big.bin'), 'wb') as f:
            f.truncate(256 << 20)    # sparse: read fast, written in full
        for command, sig in [('split', signal.SIGINT), ('split', signal.SIGTERM), ('split', signal.SIGHUP),
                             ('split', signal.SIGPIPE), ('join', signal.SIGINT)]:
            with self.subTest(command=command, signal=sig.name):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                shutil.rmtree(self.path('set'), ignore_errors=True)
                os.mkdir(self.path('out'))
                if command == 'split':
                    args = ['split', '../big.bin', '-n', '2', '--stub', '../stub.exe']
                else:
                    rc, _, err = self.run_tool('split', 'big.bin', '-n', '2', '--stub', 'stub.exe', '-o', 'set')
                    self.assertEqual(rc, 0, err)
                    args = ['join', '../set/big.bin.1.exe', '-o', 'joined.bin']
                # The tool at the lowest priority, so that this poller sees
                # its first temporary file long before the copy ends.
                p = subprocess.Popen([MENDREL] + args, cwd=self.path('out'), stderr=subprocess.PIPE, text=True,
                                     preexec_fn=lambda: os.nice(19))
                while not any(n.startswith('.mendrel-') for n in os.listdir(self.path('out'))):
                    self.assertIsNone(p.poll(), 'the tool ended before it was signalled')
                p.send_signal(sig)
                _, err = p.communicate()
                self.assertEqual(p.returncode, -sig, err)
                self.assertEqual(self.listing(self.path('out')), [], 'nothing left')
                self.assertIn('interrupted', err)
        # Through a shell: 128 + the signal's number, as for any tool.
        shutil.rmtree(self.path('out'))
        shell = subprocess.Popen(['sh', '-c', '"$0" split big.bin -n 2 --stub stub.exe -o out; echo "rc=$?"', MENDREL],
                                 cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        children = '/proc/%d/task/%d/children' % (shell.pid, shell.pid)
        while not os.path.isdir(self.path('out')):
            self.assertIsNone(shell.poll(), 'the tool ended before it was signalled')
        with open(children) as f:
            os.kill(int(f.read().split()[0]), signal.SIGINT)
        out, err = shell.communicate()
        self.assertEqual(out, 'rc=130\n', err)
        self.assertNotIn('out', self.listing())


class JoinToStandardOutput(Case):
    """join -o -: the rebuilt file into a pipe, never onto a terminal, and
    nothing else written."""

    def setUp(self):
        super().setUp()
        self.data = self.make_file('report.doc', 300000)
        rc, _, err = self.run_tool('split', 'report.doc', '--pieces', '3', '--stub', 'stub.exe')
        self.assertEqual(rc, 0, err)

    def test_the_file_streams_into_a_pipe(self):
        before = self.snapshot()
        p = subprocess.run(['bash', '-c', 'set -o pipefail; "$@" join report.doc.1.exe -o - | cmp - report.doc',
                            'bash'] + RUNNER + [MENDREL], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(p.stdout + p.stderr, '')
        self.assertEqual(self.snapshot(), before, 'no file named "-", no temporary file')
        p = subprocess.run(RUNNER + [MENDREL, 'join', 'report.doc.1.exe', '-o', '-'], cwd=self.dir,
                           capture_output=True)
        self.assertEqual((p.returncode, p.stdout == self.data), (0, True), p.stderr)

    def test_a_terminal_is_refused(self):
        if WINDOWS:
            self.skipTest('a console is the terminal there; Wine shows a pseudo-terminal as none')
        master, slave = os.openpty()
        try:
            p = subprocess.run([MENDREL, 'join', 'report.doc.1.exe', '-o', '-'], cwd=self.dir, stdout=slave,
                               stderr=subprocess.PIPE, text=True)
            os.close(slave)
            os.set_blocking(master, False)
            try:
                shown = os.read(master, 1 << 16)
            except OSError:     # nothing there: EAGAIN, or EIO once the other end is closed
                shown = b''
        finally:
            os.close(master)
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertIn('mendrel: standard output is a terminal', p.stderr)
        self.assertEqual(shown, b'')

    def test_failed_writes_and_a_piece_as_output(self):
        if RUNNER:
            self.skipTest('the Wine runner relays standard output through a pipe of its own: the tool never '
                          'sees the file given here')
        cases = [('report.doc.2.vrk', 'standard output is piece 2 of the set itself (report.doc.2.vrk)')]
        if os.path.exists('/dev/full'):
            cases.append(('/dev/full', 'mendrel: standard output: cannot write: No space left on device'))
        for output, message in cases:
            with self.subTest(output=output):
                before = self.snapshot()
                with open(output if output.startswith('/') else self.path(output), 'ab') as out:
                    p = subprocess.run(RUNNER + [MENDREL, 'join', 'report.doc.1.exe', '-o', '-'], cwd=self.dir,
                                       stdout=out, stderr=subprocess.PIPE, text=True)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(self.snapshot(), before, 'pieces never change')


class SplitFindings(Case):
    """What split does where an earlier set, the file system's limits or a
    killed run stand in its way."""

    def split(self, *args, cwd=None):
        rc, _, err = self.run_tool('split', *(list(args) + ['--stub', os.path.join(self.dir, 'stub.exe')]), cwd=cwd)
        return rc, err

    def test_force_removes_the_further_pieces_of_a_larger_earlier_set(self):
        # (scheme, pieces before, pieces after, the earlier pieces removed)
        cases = [('long', 7, 3, ['report.doc.%d.vrk' % n for n in range(4, 8)]),
                 ('short', 12, 2, ['REPORT~%d.vrk' % n for n in range(3, 10)] + ['REPOR~%d.vrk' % n for n in (10, 11, 12)])]
        for scheme, before, after, removed in cases:
            with self.subTest(scheme=scheme):
                shutil.rmtree(self.path('s'), ignore_errors=True)
                os.mkdir(self.path('s'))
                data = self.make_file(os.path.join('s', 'report.doc'), 60000)
                rc, err = self.split('report.doc', '--scheme', scheme, '-n', str(before), cwd=self.path('s'))
                self.assertEqual(rc, 0, err)
                # Beside them, under names of the set: a piece of another set
                # and a file that is no piece; neither is touched.
                keep = self.path('s', removed[-1])
                with open(keep, 'wb') as f:
                    f.write(b'not a piece at all')
                self.make_file('other.doc', 100)
                rc, err = self.split(os.path.join('..', 'other.doc'), '--scheme', scheme, '-n', str(before),
                                     '--name', 'other.doc', '-o', 'o', cwd=self.path('s'))
                self.assertEqual(rc, 0, err)
                other = self.path('s', 'o', sorted(os.listdir(self.path('s', 'o')))[-2])
                foreign = self.path('s', removed[0])
                shutil.copy(other, foreign)
                shutil.rmtree(self.path('s', 'o'))
                rc, err = self.split('report.doc', '--scheme', scheme, '-n', str(after), '-f', cwd=self.path('s'))
                self.assertEqual(rc, 0, err)
                gone = removed[1:-1]
                self.assertTrue(all(n not in self.listing(self.path('s')) for n in gone), self.listing(self.path('s')))
                self.assertTrue(os.path.exists(keep) and os.path.exists(foreign), 'files of other sets stay')
                self.assertIn('removed %d further pieces of an earlier set of the same name (%s to %s)'
                              % (len(gone), gone[0], gone[-1]), err)
                self.assertEqual(len(self.listing(self.path('s'))), 1 + after + 2)
                rc, out, err = self.run_tool('info', self.listing(self.path('s'))[0] if scheme == 'short'
                                             else 'report.doc.1.exe', cwd=self.path('s'))
                self.assertEqual(rc, 0, err)
                os.remove(self.path('s', 'report.doc'))
                rc, _, err = self.run_tool('join', 'report.doc.2.vrk' if scheme == 'long' else 'REPORT~2.vrk',
                                           cwd=self.path('s'))
                self.assertEqual(rc, 0, err)
                with open(self.path('s', 'report.doc'), 'rb') as f:
                    self.assertEqual(f.read(), data)

    def test_name_lengths_are_checked_before_anything_is_written(self):
        name = '\u00e9' * 124 + '.doc'          # 252 bytes in UTF-8, 128 in code page 1252
        self.make_file(name, 3000)
        before = self.listing()
        if WINDOWS:
            # Windows counts UTF-16 units (134 here), but the C runtime's
            # paths stop short of 260 characters in all.
            rc, err = self.split(name, '-n', '2', '-o', os.path.join('d' * 120, 'e' * 120))
            self.assertIn('characters long, more than the 259 Windows takes', err)
        else:
            rc, err = self.split(name, '-n', '2', '-o', 'out')
            self.assertIn('its name is 258 bytes long, more than the 255 this file system takes', err)
        self.assertEqual(rc, 1, err)
        self.assertIn('--scheme short', err)
        self.assertIn('--name NAME', err)
        self.assertNotIn('not a regular file', err)
        self.assertEqual(self.listing(), before, 'nothing written, no folder made')
        rc, err = self.split(name, '-n', '2', '--scheme', 'short', '-o', 'out')
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listing(self.path('out')), ['FILE~1.EXE', 'FILE~2.vrk'])

    def test_leftovers_of_a_killed_run_are_removed_by_the_next(self):
        # A process id that no process has: far above Linux's largest
        # (4,194,304) and above any Windows process id in use. The id of a
        # process that has just ended will not do: the next process can take
        # it (with pid_max 32,768 a busy machine comes round in minutes).
        gone = 0x7FFFFFFD
        os.mkdir(self.path('out'))
        names = {'.mendrel-%d-0.tmp' % gone: False, '.mendrel-%d-7.tmp.keep' % gone: True,
                 '.mendrel-x-0.tmp': True, 'mendrel-%d-0.tmp' % gone: True}
        if not WINDOWS:
            names['.mendrel-%d-0.tmp' % os.getpid()] = True     # a live process's
        for name in names:
            with open(self.path('out', name), 'wb') as f:
                f.write(b'left')
        self.make_file('report.doc', 3000)
        rc, err = self.split('report.doc', '-n', '2', '-o', 'out')
        self.assertEqual(rc, 0, err)
        left = self.listing(self.path('out'))
        for name, stays in names.items():
            self.assertEqual(name in left, stays, name)
        self.assertIn('note: removed out%s.mendrel-%d-0.tmp' % ('\\' if WINDOWS else '/', gone), err)
        if WINDOWS:
            return
        # The real thing: a split killed outright, then a join into the same folder.
        with open(self.path('big.bin'), 'wb') as f:
            f.truncate(256 << 20)
        p = subprocess.Popen([MENDREL, 'split', '../big.bin', '-qn', '2', '--stub', '../stub.exe'], cwd=self.path('out'),
                             preexec_fn=lambda: os.nice(19))
        while not any(n.startswith('.mendrel-%d-' % p.pid) for n in os.listdir(self.path('out'))):
            self.assertIsNone(p.poll(), 'the tool ended before it was killed')
        p.kill()
        p.wait()
        self.assertTrue(any(n.startswith('.mendrel-%d-' % p.pid) for n in os.listdir(self.path('out'))))
        rc, _, err = self.run_tool('join', os.path.join('out', 'report.doc.1.exe'), '-o', os.path.join('out', 'r.doc'))
        self.assertEqual(rc, 0, err)
        self.assertFalse(any(n.startswith('.mendrel-%d-' % p.pid) for n in os.listdir(self.path('out'))), err)


class Names(Case):
    """Names through split -> the stored bytes -> info -> join, per code page."""

    def run_bytes(self, *args):
        """Runs the tool with UTF-8 arguments; returns code, stdout and stderr as text."""
        env = dict(os.environ)
        if 'UTF-8' not in (env.get('LC_ALL') or env.get('LANG') or '').upper().replace('UTF8', 'UTF-8'):
            env['LC_ALL'] = 'C.UTF-8'   # Wine reads the arguments in the locale's encoding
        p = subprocess.run(RUNNER + [MENDREL] + list(args), cwd=self.dir, capture_output=True, env=env)
        text = lambda b: b.decode('utf-8', 'replace').replace('\r\n', '\n')
        return p.returncode, text(p.stdout), text(p.stderr)

    def stored_names(self, folder, names):
        result = []
        for i, n in enumerate(names):
            with open(os.path.join(folder, n), 'rb') as f:
                blob = f.read()
            at = len(self.stub) if i == 0 else 0
            length = blob[at + 5]
            result.append(blob[at + 6:at + 6 + length])
        return result

    def test_names_in_code_pages(self):
        # (file name, --codepage, the exact bytes the header must hold, split options, self file name)
        cases = [
            ('report.doc', None, b'report.doc', [], None),
            ('R\u00e9union \u00e9t\u00e9.doc', None, b'R\xe9union \xe9t\xe9.doc', [], None),
            ('Gr\u00f6\u00dfe \u00c4\u00d6\u00dc.bin', '1252', b'Gr\xf6\xdfe \xc4\xd6\xdc.bin', [], None),
            ('Zpr\u00e1va \u0161\u010d\u0159.txt', '1250', b'Zpr\xe1va \x9a\xe8\xf8.txt', [], None),
            ('\u041c\u043e\u0441\u043a\u0432\u0430.doc', '1251', b'\xcc\xee\xf1\xea\xe2\xe0.doc', [], None),
            ('\u0391\u03b8\u03ae\u03bd\u03b1.doc', '1253', b'\xc1\xe8\xde\xed\xe1.doc', [], None),
            ('\u65e5\u672c.txt', '932', b'\x93\xfa\x96\x7b.txt', [], None),
            # a trail byte equal to '\\' (0x5C) or a letter is part of a character, never a separator or base letter
            ('\u30bd\u30d5\u30c8.txt', '932', b'\x83\x5c\x83\x74\x83\x67.txt', [], None),
            ('\u30bd\u30d5\u30c8.txt', '932', b'\x83\x5c\x83\x74\x83\x67.txt', ['--scheme', 'short'],
             'FILE~1.EXE'),
            ('\u00c9t\u00e9 2024.doc', None, b'\xc9t\xe9 2024.doc', ['--scheme', 'short'], 'T2024~1.EXE'),
        ]
        for name, codepage, stored, options, self_name in cases:
            with self.subTest(name=name, codepage=codepage):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                shutil.rmtree(self.path('back'), ignore_errors=True)
                data = self.make_file(name, 20000, seed=len(stored))
                cp = ['--codepage', codepage] if codepage else []
                rc, _, err = self.run_bytes('split', name, '--pieces', '3', '--stub', 'stub.exe', '-o',
                                            os.path.join('out', 'set'), *(cp + options))
                self.assertEqual(rc, 0, err)
                folder = self.path('out', 'set')
                if self_name:
                    base = self_name[:self_name.index('~')]
                    names = [self_name, base + '~2.vrk', base + '~3.vrk']
                else:
                    names = [name + '.1.exe', name + '.2.vrk', name + '.3.vrk']
                self.assertEqual(self.listing(folder), sorted(names), 'the pieces carry the name in this system\'s encoding')
                self.assertEqual(self.stored_names(folder, names), [stored] * 3)
                rc, out, err = self.run_bytes('info', os.path.join('out', 'set', names[1]), *cp)
                self.assertEqual(rc, 0, err)
                self.assertIn('Name:              %s\n' % name, out)
                self.assertIn('Code page:         %s ' % (codepage or '1252'), out)
                self.assertIn('Complete:          yes', out)
                rc, _, err = self.run_bytes('join', os.path.join('out', 'set', names[0]), '-o',
                                            os.path.join('back', 'here') + os.sep, *cp)
                self.assertEqual(rc, 0, err)
                self.assertEqual(self.listing(self.path('back', 'here')), [name])
                with open(self.path('back', 'here', name), 'rb') as f:
                    self.assertEqual(f.read(), data)
                os.remove(self.path(name))

    def test_a_name_outside_the_code_page_is_refused(self):
        name = '\u03a9mega \u00e9t\u00e9.doc'
        data = self.make_file(name, 5000)
        before = self.listing()
        rc, _, err = self.run_bytes('split', name, '--pieces', '2', '--stub', 'stub.exe', '-o', 'out')
        self.assertEqual(rc, 1)
        for part in ('"\u03a9"', 'U+03A9', 'code page 1252', '--codepage', '--name'):
            self.assertIn(part, err)
        self.assertEqual(self.listing(), before, 'refused before anything is written, the folder too')
        # Either way out: the recipients' code page, or another name.
        rc, _, err = self.run_bytes('split', name, '--pieces', '2', '--stub', 'stub.exe', '-o', 'greek',
                                    '--codepage', '1253')
        self.assertIn('\u00e9', name)
        self.assertEqual(rc, 1, 'code page 1253 has no \u00e9 either')
        self.assertIn('U+00E9', err)
        rc, _, err = self.run_bytes('split', name, '--pieces', '2', '--stub', 'stub.exe', '-o', 'out',
                                    '--name', 'Omega \u00e9t\u00e9.doc')
        self.assertEqual(rc, 0, err)
        names = ['Omega \u00e9t\u00e9.doc.1.exe', 'Omega \u00e9t\u00e9.doc.2.vrk']
        self.assertEqual(self.listing(self.path('out')), names)
        self.assertEqual(self.stored_names(self.path('out'), names), [b'Omega \xe9t\xe9.doc'] * 2)
        rc, _, err = self.run_bytes('join', os.path.join('out', names[0]), '-o', 'back' + os.sep)
        self.assertEqual(rc, 0, err)
        with open(self.path('back', 'Omega \u00e9t\u00e9.doc'), 'rb') as f:
            self.assertEqual(f.read(), data)
        rc, _, err = self.run_bytes('split', name, '--codepage', '12345')
        self.assertEqual(rc, 2)
        self.assertIn('not available', err)

    def test_a_name_no_code_page_holds(self):
        # Only --name can help: --codepage is not offered.
        name = '\U0001F600 party.txt'
        self.make_file(name, 100)
        before = self.listing()
        rc, _, err = self.run_bytes('split', name, '--pieces', '1', '--stub', 'stub.exe')
        self.assertEqual(rc, 1)
        self.assertIn('"\U0001F600" (U+1F600)', err)
        self.assertIn('no Windows code page holds the whole name; store another name with --name NAME', err)
        self.assertNotIn('--codepage', err)
        self.assertEqual(self.listing(), before)
        # Where some code page holds it, the message names it.
        rc, _, err = self.run_bytes('split', name, '--pieces', '1', '--stub', 'stub.exe', '--name', '\u0391\u03b8.txt')
        self.assertEqual(rc, 2)
        self.assertIn('bad --name "\u0391\u03b8.txt"', err)
        self.assertRegex(err, r'--codepage N \(the name fits in [0-9, ]*1253')

    def test_a_name_that_is_not_utf8_is_refused(self):
        if WINDOWS:
            self.skipTest('Windows names are UTF-16')
        with open(os.path.join(os.fsencode(self.dir), b'caf\xe9.doc'), 'wb') as f:
            f.write(b'x' * 100)
        before = self.listing()
        p = subprocess.run([MENDREL, 'split', b'caf\xe9.doc', '--pieces', '1', '--stub', 'stub.exe'], cwd=self.dir,
                           capture_output=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b'not valid UTF-8', p.stderr)
        self.assertIn(b'--name', p.stderr)
        self.assertEqual(self.listing(), before)

    def test_a_stored_name_that_does_not_decode(self):
        # b'a\xe9.doc' is "a\u00e9.doc" in code page 1252; in 932, 0xE9 starts a
        # two-byte character that '.' cannot end.
        data = self.make_file('x.doc', 3000)
        rc, _, err = self.run_bytes('split', 'x.doc', '--pieces', '1', '--stub', 'stub.exe', '--name', 'a\u00e9.doc')
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.stored_names(self.dir, ['a\u00e9.doc.1.exe']), [b'a\xe9.doc'])
        rc, out, err = self.run_bytes('info', 'a\u00e9.doc.1.exe', '--codepage', '932')
        self.assertEqual(rc, 0, err)
        self.assertIn('Name:              a\\xE9.doc (does not read in this code page)', out)
        self.assertIn('Code page:         932 ', out)
        before = self.snapshot()
        rc, _, err = self.run_bytes('join', 'a\u00e9.doc.1.exe', '--codepage', '932', '-o', 'made' + os.sep)
        self.assertEqual(rc, 1)
        self.assertIn('a\\xE9.doc', err)
        self.assertIn('-o FILE', err)
        self.assertEqual(self.snapshot(), before)
        self.assertNotIn('made', self.listing())
        rc, _, err = self.run_bytes('join', 'a\u00e9.doc.1.exe', '--codepage', '932', '-o', 'given.doc')
        self.assertEqual(rc, 0, err)
        with open(self.path('given.doc'), 'rb') as f:
            self.assertEqual(f.read(), data)


if __name__ == '__main__':
    MENDREL = os.path.abspath(sys.argv.pop(1))
    WINDOWS = MENDREL.lower().endswith('.exe')
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        EMBEDDED_STUB = sys.argv.pop(1) or None
    unittest.main(verbosity=1)
