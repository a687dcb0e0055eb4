"""Signed sets for the tests: a throwaway certificate made by openssl, piece 1
signed and verified by osslsigncode (both Debian packages that scripts/setup
installs), the security directory read and moved, and a piece changed on
purpose with its CRC-32 kept (four chosen bytes restore it)."""
import os
import struct
import subprocess
import zlib


def make_certificate(folder):
    """(certificate, key) paths of a self-signed code-signing certificate made now."""
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-keyout', key,
                    '-out', cert, '-subj', '/CN=Mendrel test signer', '-addext', 'extendedKeyUsage=codeSigning'],
                   check=True, capture_output=True)
    return cert, key


def sign(path, cert, key):
    """Signs path in place, as a sender would: osslsigncode to a new file, then put in place."""
    signed = path + '.signed'
    p = subprocess.run(['osslsigncode', 'sign', '-certs', cert, '-key', key, '-n', 'Mendrel test', '-in', path,
                        '-out', signed], capture_output=True, text=True)
    if p.returncode:
        raise AssertionError('osslsigncode sign failed: ' + p.stdout + p.stderr)
    os.replace(signed, path)


def verify(path, cert):
    """(succeeded, osslsigncode's words) of the signature on path, with cert as the trusted root."""
    p = subprocess.run(['osslsigncode', 'verify', '-CAfile', cert, '-in', path], capture_output=True, text=True)
    return p.returncode == 0, p.stdout + p.stderr


def security_directory_offset(data):
    """File offset of the security directory entry (data directory 4)."""
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from('<H', data, opt)[0]
    return opt + (96 if magic == 0x10B else 112) + 4 * 8


def certificate_table(data):
    """(offset, size) of the certificate table the security directory names."""
    return struct.unpack_from('<II', data, security_directory_offset(data))


def with_certificate_table(data, offset, size):
    """data with its security directory naming (offset, size) instead."""
    out = bytearray(data)
    struct.pack_into('<II', out, security_directory_offset(data), offset, size)
    return bytes(out)


def forge_crc32(data, want, at):
    """data with the four bytes at `at` replaced so that its CRC-32 is want.
    The CRC-32 is affine over GF(2): the effect of each of the 32 bits on the
    value is found, and the bits that give the wanted change are solved for."""
    n = len(data)
    zero = zlib.crc32(bytes(n))
    pivots = {}  # highest bit -> (effect, bits of the four bytes that make it)
    for bit in range(32):
        e = bytearray(n)
        e[at + bit // 8] = 1 << (bit % 8)
        effect, combo = zlib.crc32(bytes(e)) ^ zero, 1 << bit
        while effect:
            high = effect.bit_length() - 1
            if high not in pivots:
                pivots[high] = (effect, combo)
                break
            effect ^= pivots[high][0]
            combo ^= pivots[high][1]
    base = bytearray(data)
    base[at:at + 4] = bytes(4)
    change, bits = zlib.crc32(bytes(base)) ^ want, 0
    while change:
        effect, combo = pivots[change.bit_length() - 1]
        change ^= effect
        bits ^= combo
    base[at:at + 4] = struct.pack('<I', bits)
    assert zlib.crc32(bytes(base)) == want
    return bytes(base)
