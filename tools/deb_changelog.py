#!/usr/bin/python3
"""Writes the Debian package's changelog.gz (a Debian changelog, gzip -9n)
from CHANGELOG.md: one entry per "## VERSION - YYYY-MM-DD" release, its
groups and bullets as they stand there.

    deb_changelog.py CHANGELOG.md changelog.gz PACKAGE "NAME <ADDRESS>"
"""
import datetime
import gzip
import re
import sys
import textwrap


def releases(path):
    """[(version, date, [(group, [bullet text])])], newest first, as written."""
    out = []
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    for line in lines:
        m = re.match(r'## \[?(\S+?)\]? - (\d{4}-\d{2}-\d{2})\s*$', line)
        if m:
            out.append((m.group(1), m.group(2), [('', [])]))
        elif not out:
            continue
        elif line.startswith('### '):
            out[-1][2].append((line[4:].strip(), []))
        elif line.startswith('- '):
            out[-1][2][-1][1].append(line[2:].strip())
        elif line.startswith('  ') and out[-1][2][-1][1]:
            out[-1][2][-1][1][-1] += ' ' + line.strip()
        elif line.strip():
            out[-1][2][-1][1].append(line.strip())
    return out


def main():
    source, target, package, maintainer = sys.argv[1:5]
    text = []
    for version, date, groups in releases(source):
        text.append('%s (%s) unstable; urgency=medium\n\n' % (package, version))
        for group, bullets in groups:
            if not bullets:
                continue
            if group:
                text.append('  [ %s ]\n' % group.replace('`', ''))
            for bullet in bullets:
                text.append(textwrap.fill(bullet.replace('`', ''), 78, initial_indent='  * ',
                                          subsequent_indent='    ') + '\n')
            text.append('\n')
        when = datetime.datetime.strptime(date, '%Y-%m-%d').replace(tzinfo=datetime.timezone.utc)
        text.append(' -- %s  %s\n\n' % (maintainer, when.strftime('%a, %d %b %Y %H:%M:%S +0000')))
    if not text:
        sys.exit('%s holds no release' % source)
    with open(target, 'wb') as raw:
        with gzip.GzipFile(filename='', mode='wb', compresslevel=9, fileobj=raw, mtime=0) as f:
            f.write(''.join(text).rstrip('\n').encode('utf-8') + b'\n')


if __name__ == '__main__':
    main()
