#!/usr/bin/env python3
"""Checks that every source of the product compiles alone:
    scripts/compiles-alone.py BUILD_DIR [-j JOBS]

The product's libraries are compiled in unity units, where a source also sees
what the sources before it included. So each source is compiled once more on
its own, syntax only, with the flags of its library: the commands of the
targets <library>_alone in BUILD_DIR/compile_commands.json (CMakeLists.txt,
OX_CHECK_COMPILES_ALONE), through the compiler cache. A source that fails is
named, with the compiler's messages, and the script exits with 1.

Most of such a compile is the parsing of the standard library's and Boost's
headers. The headers that a source's include lines bring in before the first
line of the project's own code (the system headers of the source's own header,
typically) are therefore read from a precompiled header shared by the sources
that bring in the same ones: that changes only the order in which those system
headers are read, each of which includes what it needs and means the same in
any order, never what the project's code sees before it uses a name. A source
whose leading lines hold anything else (a condition, a macro, a header the
script does not find) stops the shared part there. A source that fails this way
is compiled again without the precompiled header, and only that result counts.
The precompiled headers are made from the standard input in the root folder,
so that their content, and with it the compiler cache's keys of the sources
that use them, is the same in every clone.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]\s*$')
PRAGMA_ONCE = re.compile(r'\s*#\s*pragma\s+once\s*$')
ALONE_OBJECT = re.compile(r'_alone\.dir/alone/(.+)\.o$')


def code_lines(path):
    """The lines of a file without comments (a line keeps its place)."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    text = re.sub(r'//[^\n]*', '', text)
    return text.splitlines()


class LeadingHeaders:
    """The system headers that a file's leading include lines bring in before
    the first line of the project's own code, in order."""

    def __init__(self, root):
        self.root = root

    def resolve(self, name, including):
        for base in (self.root, os.path.dirname(including)):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path):
                return path
        return None

    def of(self, path):
        found = []
        self._walk(path, set(), found)
        return found

    def _walk(self, path, seen, found):
        """False once the project's own code (or anything the walk cannot
        follow) begins."""
        if path in seen:
            return True
        seen.add(path)
        for line in code_lines(path):
            if not line.strip() or PRAGMA_ONCE.match(line):
                continue
            m = INCLUDE.match(line)
            if not m:
                return False
            kind, name = m.groups()
            header = self.resolve(name, path)
            if header and header.startswith(self.root + os.sep):
                if not self._walk(header, seen, found):
                    return False
            elif kind == '<':
                if name not in found:
                    found.append(name)
            else:
                return False
        return True


def split_command(entry):
    """(arguments before the output, source path) of a compile command."""
    args = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
    base, source, i = [], None, 0
    while i < len(args):
        a = args[i]
        if a in ('-o', '-MF', '-MT', '-MQ'):
            i += 2
            continue
        if a == '-c':
            source = args[i + 1]
            i += 2
            continue
        if a in ('-MD', '-MMD'):
            i += 1
            continue
        base.append(a)
        i += 1
    return base, source or entry['file']


def run(args, cwd, env, stdin=None, stdout=subprocess.PIPE):
    return subprocess.run(args, cwd=cwd, env=env, input=stdin, stdout=stdout, stderr=subprocess.PIPE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build_dir')
    parser.add_argument('-j', '--jobs', type=int, default=os.cpu_count())
    parser.add_argument('--no-pch', action='store_true', help='compile each source without the shared headers')
    parser.add_argument('--only', help='check only the sources whose path matches this regular expression')
    options = parser.parse_args()

    root = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    build = os.path.realpath(options.build_dir)
    with open(os.path.join(build, 'compile_commands.json')) as f:
        entries = json.load(f)
    checks = []
    for entry in entries:
        out = re.search(r'\s-o\s+(\S+)', entry.get('command', '')) if 'command' in entry else None
        m = ALONE_OBJECT.search(out.group(1)) if out else None
        if m and (not options.only or re.search(options.only, m.group(1))):
            checks.append((m.group(1), entry))
    if not checks:
        print(f'compile alone: no checks in {build}/compile_commands.json (configure with -DOX_CHECK_COMPILES_ALONE=ON '
              'and a product unity batch above 1)')
        return 1

    env = dict(os.environ)
    ccache = shutil.which('ccache')
    if ccache:
        env.update(CCACHE_BASEDIR=root, CCACHE_NOHASHDIR='true',
                   CCACHE_SLOPPINESS='pch_defines,time_macros,include_file_mtime,include_file_ctime')
    launcher = [ccache] if ccache else []

    # Which shared headers each source takes: the system headers of its
    # leading lines that at least one other source with the same flags takes
    # too, as one precompiled header per flags and set.
    leading = LeadingHeaders(root)
    plans = []
    for rel, entry in checks:
        base, wrapper = split_command(entry)
        headers = [] if options.no_pch else leading.of(os.path.join(root, rel))
        plans.append((rel, entry, base, wrapper, tuple(sorted(headers))))
    users = {}
    for rel, entry, base, wrapper, headers in plans:
        if headers:
            users.setdefault((tuple(base), headers), []).append(rel)
    pch_dir = os.path.join(build, 'alone-pch')
    os.makedirs(pch_dir, exist_ok=True)
    pchs = {}
    for (base, headers), rels in users.items():
        if len(rels) < 2:
            continue
        key = hashlib.sha256(repr((base, headers)).encode()).hexdigest()[:16]
        pchs[(base, headers)] = os.path.join(pch_dir, key + '.pch')

    def make_pch(item):
        (base, headers), path = item
        flags = [a for a in base if a not in ('-fsyntax-only',)]
        text = ''.join(f'#include <{h}>\n' for h in headers).encode()
        tmp = path + '.tmp'
        with open(tmp, 'wb') as out:
            r = run(flags + ['-x', 'c++-header', '-', '-Xclang', '-fno-pch-timestamp', '-o', '-'], '/', env, text, out)
        if r.returncode == 0:
            os.replace(tmp, path)
            return None
        os.remove(tmp)
        return path

    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for failed in pool.map(make_pch, pchs.items()):
            if failed:  # the sources check without it
                pchs = {k: v for k, v in pchs.items() if v != failed}

    def check(plan):
        rel, entry, base, wrapper, headers = plan
        pch = pchs.get((tuple(base), headers))
        plain = launcher + base + ['-c', wrapper]
        if pch:
            r = run(launcher + base + ['-include-pch', pch, '-c', wrapper], entry['directory'], env)
            if r.returncode == 0:
                return rel, None, True
        r = run(plain, entry['directory'], env)
        if r.returncode == 0:
            return rel, None, pch is not None
        return rel, (r.stdout + r.stderr).decode(errors='replace'), pch is not None

    failed = []
    shared = 0
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for rel, message, used in pool.map(check, plans):
            shared += used
            if message is not None:
                failed.append(rel)
                sys.stdout.write(message)
                print(f'compile alone: {rel} does not compile on its own: it must include what it uses')
    print(f'compile alone: {len(plans) - len(failed)} of {len(plans)} sources of the product compile alone '
          f'({shared} with one of {len(pchs)} shared precompiled headers)')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
