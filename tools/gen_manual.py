#!/usr/bin/python3
"""Writes the --help text (a C++ header) and the manual page mendrel(1)
from src/cli/manual.txt, so that both always say the same.

    gen_manual.py manual.txt help_text.h mendrel.1 VERSION
"""
import sys


def sections(path):
    out = []
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            if line.startswith('#'):
                continue
            if line.startswith('== '):
                title = line[3:].strip()
                help_part = title.endswith('[help]')
                out.append([title.replace('[help]', '').strip(), help_part, []])
            else:
                out[-1][2].append(line)
    return out


def c_string(text):
    return ''.join('\\\\' if c == '\\' else '\\"' if c == '"' else '\\n"\n    "' if c == '\n' else c for c in text)


def roff(line):
    line = line.replace('\\', '\\e').replace('-', '\\-')
    return '\\&' + line if line.startswith(('.', "'")) else line


def main():
    source, header, manual, version = sys.argv[1:5]
    parts = sections(source)
    help_text = '\n\n'.join('\n'.join(lines).strip('\n') for _, is_help, lines in parts if is_help) + '\n'
    with open(header, 'w', encoding='utf-8') as f:
        f.write('// Generated from src/cli/manual.txt by tools/gen_manual.py.\n')
        f.write('static const char HelpText[] =\n    "%s";\n' % c_string(help_text))
    with open(manual, 'w', encoding='utf-8') as f:
        f.write('.\\" Generated from src/cli/manual.txt by tools/gen_manual.py.\n')
        f.write('.TH MENDREL 1 "" "mendrel %s" "User Commands"\n' % version)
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
