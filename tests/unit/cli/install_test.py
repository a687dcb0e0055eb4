"""`cmake --install` of the native tree: the tool, its manual page (gzip -9n,
as Debian wants it) and the README, license and changelog land under the
prefix, the manual page says everything `--help` says, and it
reads as a manual page should at 80 columns."""
import gzip
import os
import re
import subprocess
import sys
import tempfile


def rendered(manual):
    """The page as man shows it at 80 columns, and its warnings."""
    env = dict(os.environ, MANWIDTH='80', MAN_KEEP_FORMATTING='', LC_ALL='C.UTF-8')
    p = subprocess.run(['man', '--warnings', '-l', manual], env=env, capture_output=True, text=True, check=True)
    return re.sub('.\b', '', p.stdout), p.stderr


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix='mendrel-install-') as prefix:
        subprocess.run(['cmake', '--install', build, '--prefix', prefix], check=True, stdout=subprocess.DEVNULL)
        tool = os.path.join(prefix, 'bin', 'mendrel')
        manual = os.path.join(prefix, 'share', 'man', 'man1', 'mendrel.1.gz')
        assert os.access(tool, os.X_OK), 'no tool at %s' % tool
        assert os.path.isfile(manual), 'no manual page at %s' % manual
        docs = sorted(os.listdir(os.path.join(prefix, 'share', 'doc', 'mendrel')))
        assert docs == ['README.md', 'changelog.gz', 'copyright'], docs
        help_text = subprocess.run([tool, '--help'], check=True, capture_output=True, text=True).stdout
        with gzip.open(manual, 'rt', encoding='utf-8') as f:
            roff = f.read()
        # The page's text with the roff escapes of the generator undone.
        page = [re.sub(r'^\\&', '', line).replace('\\-', '-').replace('\\e', '\\') for line in roff.splitlines()]
        for title in ('NAME', 'SYNOPSIS', 'OPTIONS', 'EXIT STATUS', 'EXAMPLES', 'FILE FORMAT', 'SEE ALSO'):
            assert '.SH ' + title in page, 'the manual page has no %s section' % title
        # --help puts "usage:" in front of the synopsis and aligns it; the page does not.
        stripped = set(line.strip() for line in page)
        missing = [line for line in help_text.splitlines()
                   if line.strip() and re.sub('^usage: ', '', line.strip()) not in stripped]
        assert not missing, 'lines of --help missing from the manual page: %r' % missing[:5]
        assert '--codepage N' in help_text and 'Exit status' in help_text
        text, warnings = rendered(manual)
        assert not warnings, 'man --warnings: %s' % warnings
        long_lines = [line for line in text.splitlines() if len(line) > 80]
        assert not long_lines, 'lines over 80 columns: %r' % long_lines
        synopsis = text[text.index('SYNOPSIS'):].splitlines()[1].strip()
        assert synopsis.startswith('mendrel split FILE'), 'SYNOPSIS starts with %r' % synopsis
        footer = text.rstrip().splitlines()[-1]
        assert re.search(r'\b20\d\d-\d\d-\d\d\b', footer), 'no date in the footer: %r' % footer
    print('installed the tool and its manual page; all %d lines of --help are in it, and the page renders '
          'within 80 columns with a date and no warnings' % len(help_text.splitlines()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
