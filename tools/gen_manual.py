#!/usr/bin/python3
"""Writes the --help text and each command's usage line (C++ headers) and
the manual page mendrel(1) from src/cli/manual.txt, so that all say the
same. The page is dated with the CHANGELOG.md entry of VERSION.

    gen_manual.py manual.txt CHANGELOG.md help_text.h usage_text.h mendrel.1 VERSION
"""
import re
import sys

WIDTH = 72          # the page indents by 7 and stays within 80 columns
USAGE = 'usage: '


def sections(path):
    out = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            if line.startswith('#'):
                continue
            if len(line) > WIDTH:
                sys.exit('%s:%d: %d characters, more than %d' % (path, number, len(line), WIDTH))
            if line.startswith('== '):
                title = line[3:].strip()
                help_part = title.endswith('[help]')
                out.append([title.replace('[help]', '').strip(), help_part, []])
            else:
                out[-1][2].append(line)
    return out


def release_date(changelog, version):
    with open(changelog, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'## \[?(\S+?)\]? - (\d{4}-\d{2}-\d{2})\s*$', line)
            if m and m.group(1) == version:
                return m.group(2)
    sys.exit('%s has no entry "## %s - YYYY-MM-DD"' % (changelog, version))


def usage_blocks(lines):
    """{command: [lines]} of the SYNOPSIS, each command's lines as given."""
    blocks = {}
    command = None
    for line in lines:
        if line.startswith('mendrel '):
            command = line.split()[1]
            blocks[command] = []
        if line.strip():
            blocks[command].append(line)
    return blocks


def usage_text(block):
    """A command's lines behind "usage: ", the further ones indented to match."""
    return '\n'.join((USAGE if i == 0 else ' ' * len(USAGE)) + line for i, line in enumerate(block)) + '\n'


def c_string(text):
    return '"' + ''.join('\\\\' if c == '\\' else '\\"' if c == '"' else '\\n"\n    "' if c == '\n' else c
                         for c in text) + '"'


def roff(line):
    line = line.replace('\\', '\\e').replace('-', '\\-')
    return '\\&' + line if line.startswith(('.', "'")) else line


def main():
    source, changelog, help_header, usage_header, manual, version = sys.argv[1:7]
    parts = sections(source)
    date = release_date(changelog, version)
    blocks = usage_blocks(next(lines for title, _, lines in parts if title == 'SYNOPSIS'))
    help_parts = []
    for title, is_help, lines in parts:
        if not is_help:
            continue
        if title == 'SYNOPSIS':
            text = ''.join(usage_text(block) for block in blocks.values())
            # One "usage:", the further commands aligned under it.
            help_parts.append(USAGE + text[len(USAGE):].replace('\n' + USAGE, '\n' + ' ' * len(USAGE)).rstrip('\n'))
        else:
            help_parts.append('\n'.join(lines).strip('\n'))
    help_text = '\n\n'.join(help_parts) + '\n'
    with open(help_header, 'w', encoding='utf-8') as f:
        f.write('// Generated from src/cli/manual.txt by tools/gen_manual.py.\n')
        f.write('static const char HelpText[] =\n    %s;\n' % c_string(help_text))
    with open(usage_header, 'w', encoding='utf-8') as f:
        f.write('// Generated from src/cli/manual.txt by tools/gen_manual.py: each\n'
                '// command\'s usage line, for its errors.\n')
        f.write('struct UsageLine {\n  const char *Command;\n  const char *Text;\n};\n')
        f.write('static const UsageLine UsageLines[] = {\n')
        for command, block in blocks.items():
            f.write('    {"%s", %s},\n' % (command, c_string(usage_text(block))))
        f.write('};\n')
    with open(manual, 'w', encoding='utf-8') as f:
        f.write('.\\" Generated from src/cli/manual.txt by tools/gen_manual.py.\n')
        f.write('.TH MENDREL 1 "%s" "mendrel %s" "User Commands"\n' % (date, version))
        for title, _, lines in parts:
            f.write('.SH %s\n' % title)
            if title == 'NAME':
                f.write('%s\n' % roff(' '.join(lines).strip()))
                continue
            f.write('.nf\n')
            for line in lines:
                f.write(roff(line) + '\n')
            f.write('.fi\n')


if __name__ == '__main__':
    main()
