"""The Debian package of the tool: made by the build's `deb` target, then
unpacked with dpkg-deb into a temporary folder (its files, its control
data, the unpacked tool's --version) and checked by lintian, which must
find no error."""
import glob
import gzip
import hashlib
import os
import re
import subprocess
import sys
import tempfile


def main():
    build, source = sys.argv[1:3]
    subprocess.run(['cmake', '--build', build, '--target', 'deb'], check=True, stdout=subprocess.DEVNULL)
    packages = glob.glob(os.path.join(build, 'package', 'mendrel_*.deb'))
    assert len(packages) == 1, 'one package expected: %r' % packages
    deb = packages[0]
    with tempfile.TemporaryDirectory(prefix='mendrel-deb-') as tmp:
        root, control = os.path.join(tmp, 'root'), os.path.join(tmp, 'control')
        subprocess.run(['dpkg-deb', '-x', deb, root], check=True)
        subprocess.run(['dpkg-deb', '-e', deb, control], check=True)

        files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names)
        expected = ['usr/bin/mendrel', 'usr/share/doc/mendrel/README.md', 'usr/share/doc/mendrel/changelog.gz',
                    'usr/share/doc/mendrel/copyright', 'usr/share/man/man1/mendrel.1.gz']
        assert files == expected, 'the package holds %r' % files

        fields = dict(re.findall(r'^(\S+): (.*)$', open(os.path.join(control, 'control')).read(), re.M))
        tool = os.path.join(root, 'usr', 'bin', 'mendrel')
        version = subprocess.run([tool, '--version'], check=True, capture_output=True, text=True).stdout
        first = version.splitlines()[0]
        assert first == 'mendrel ' + fields['Version'], '--version says %r, the package %r' % (first, fields['Version'])
        assert 'License: MIT' in version and 'CHANGELOG.md' in version, version
        arch = subprocess.run(['dpkg', '--print-architecture'], check=True, capture_output=True, text=True).stdout
        assert fields['Package'] == 'mendrel' and fields['Architecture'] == arch.strip(), fields
        assert re.search(r'\blibc6 \(>= ', fields.get('Depends', '')), 'no libc6 dependency: %r' % fields
        # The SHA-256 comes from OpenSSL's libcrypto, which Debian ships in libssl3.
        assert re.search(r'\blibssl3 \(>= ', fields.get('Depends', '')), 'no libcrypto dependency: %r' % fields
        assert fields['Section'] == 'utils' and '@' in fields['Maintainer'], fields
        for line in open(os.path.join(control, 'md5sums')):
            digest, name = line.split()
            with open(os.path.join(root, name), 'rb') as f:
                assert hashlib.md5(f.read()).hexdigest() == digest, 'md5sums disagree for %s' % name

        doc = os.path.join(root, 'usr', 'share', 'doc', 'mendrel')
        with open(os.path.join(doc, 'copyright'), 'rb') as f, open(os.path.join(source, 'LICENSE'), 'rb') as g:
            assert f.read() == g.read(), 'copyright is not the LICENSE'
        for name in ('changelog.gz', os.path.join('..', '..', 'man', 'man1', 'mendrel.1.gz')):
            with open(os.path.join(doc, name), 'rb') as f:
                head = f.read(10)
            assert head[4:8] == b'\0\0\0\0' and head[8] == 2, '%s: not gzip -9n' % name
        changelog = gzip.open(os.path.join(doc, 'changelog.gz'), 'rt', encoding='utf-8').read()
        assert changelog.startswith('mendrel (%s) unstable; urgency=medium' % fields['Version']), changelog[:80]
        page = gzip.open(os.path.join(root, 'usr', 'share', 'man', 'man1', 'mendrel.1.gz'), 'rt').read()
        assert '.SH SYNOPSIS' in page and 'mendrel %s' % fields['Version'] in page

    p = subprocess.run(['lintian', '--fail-on', 'error', deb], capture_output=True, text=True)
    errors = [line for line in p.stdout.splitlines() if line.startswith('E:')]
    assert p.returncode == 0 and not errors, 'lintian: %s%s' % (p.stdout, p.stderr)
    print('%s: %d files as expected, control data and --version agree (%s); lintian: %s'
          % (os.path.basename(deb), len(expected), fields['Version'],
             '; '.join(p.stdout.splitlines()) or 'nothing to say'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
