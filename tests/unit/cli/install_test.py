"""`cmake --install` of the native tree: the tool and its manual page land
under the prefix, and the manual page says everything `--help` says."""
import os
import re
import subprocess
import sys
import tempfile


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix='mendrel-install-') as prefix:
        subprocess.run(['cmake', '--install', build, '--prefix', prefix], check=True, stdout=subprocess.DEVNULL)
        tool = os.path.join(prefix, 'bin', 'mendrel')
        manual = os.path.join(prefix, 'share', 'man', 'man1', 'mendrel.1')
        assert os.access(tool, os.X_OK), 'no tool at %s' % tool
        assert os.path.isfile(manual), 'no manual page at %s' % manual
        help_text = subprocess.run([tool, '--help'], check=True, capture_output=True, text=True).stdout
        with open(manual, encoding='utf-8') as f:
            roff = f.read()
        # The page's text with the roff escapes of the generator undone.
        page = [re.sub(r'^\\&', '', line).replace('\\-', '-').replace('\\e', '\\') for line in roff.splitlines()]
        for title in ('NAME', 'SYNOPSIS', 'OPTIONS', 'EXIT STATUS', 'EXAMPLES', 'FILE FORMAT'):
            assert '.SH ' + title in page, 'the manual page has no %s section' % title
        missing = [line for line in help_text.splitlines() if line.strip() and line not in page]
        assert not missing, 'lines of --help missing from the manual page: %r' % missing[:5]
        assert '--codepage N' in help_text and 'Exit status' in help_text
    print('installed the tool and its manual page; all %d lines of --help are in it' % len(help_text.splitlines()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
