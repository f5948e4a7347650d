#!/usr/bin/env python3
"""The check that a source compiles alone (ox_compiles_alone, see
CMakeLists.txt). Two ways to run it:

  compile-alone.py --source-dir=DIR --binary-dir=DIR --scan=CLANG_SCAN_DEPS --all
                   --db=compile_commands.json --stamp=FILE --depfile=FILE [--jobs=N]
  compile-alone.py --source-dir=DIR --binary-dir=DIR --scan=CLANG_SCAN_DEPS -- COMPILER ARGS...

The first (the target ox_compiles_alone) checks every check file of the
compilation database (a file under the build's alone/ that includes only the
source, by its path below the project's folder), and every header of the
project that those sources read, in one run with N compiles at a time
(OX_BUILD_JOBS, else every core). It names each file that fails, and on
success writes the stamp and a dependency file of every file the checks read,
so that the build runs it again when one of them changes. The second is the
compiler launcher of one check (a build of one of ox_compiles_alone_checks'
objects): it compiles that source alone as it is, and leaves an empty object
file and a dependency file of the files the check read.

What a check proves: the file's own text (what follows its includes) uses
only what the files it reads alone declare. A file whose every header proves
the same of itself then compiles alone, whatever the order in which those
headers come. So the first way checks each source and each header of the
project that a source reads (a generated or system header is taken as
self-contained), and may compile a check with a precompiled header that
declares nothing but what the checked file reads alone anyway: its text comes
after its includes, so it sees the same declarations either way. A header's
text is checked exactly too when its source's check covers it: a source whose
first include is its own header (of the same name) is compiled with a
precompiled header drawn only from what the header reads alone, so the header
sees nothing more than alone; it does so only when it reads little beyond
what the header reads (else it would parse the rest on every check: the
source then draws from all it reads, and its result, kept apart, says nothing
of the header). Every other header is checked by itself (a source that
includes another's header first, as a fuzz target does the parser's, would
otherwise draw only from that header's reads).
A file that has anything but includes (and #pragma once) before its last
include is compiled as it is, without a precompiled header (a definition
there could change what a later header declares).

Most of a syntax-only compile goes into parsing the headers that nearly every
source reads, and a warm run (a fresh clone with a filled cache) should
compile nothing, so:

1. A check whose files are all as they were when it last passed is known:
   under its command (the results' version, the compiler, the flags, the check
   file's path) the result cache keeps the lists of files the check read
   lately, and a list whose files hash as they did then (the project's files by
   their text, the system's by size and time of change) with a result for
   those contents is taken, without running the preprocessor (as the
   compiler cache's direct mode does; like it, a header added where the search
   would now find it before the one read then goes unseen until the files
   change).
2. Otherwise one run of clang-scan-deps over all such checks (it minimises each
   header once) lists the files each reads alone, and the headers' own checks
   and the headers that checks' sets are drawn from are listed the same way. A
   file whose includes cannot be found fails here (a plain compile names what
   it misses).
3. A result known for the same command and contents of every one of those
   files is taken from the result cache (a folder "ox-compiles-alone" in the
   compiler cache's folder, CCACHE_DIR).
4. The rest are compiled. A few of the project's headers are precompiled first,
   each with everything it reads, or only what one of them includes: chosen
   from the lists (a check may use one whose every file it may draw from) so
   that the bytes of headers their users no longer parse come to several times
   their own. Each check takes the largest it may use by the files that
   precompiling it read; a check that fails with it is repeated without it,
   and the file fails only if that fails too. The precompiled headers are
   removed when the run ends.

OX_COMPILES_ALONE_PCH=0 precompiles nothing (every check compiled as it is).
"""
import concurrent.futures
import fcntl
import hashlib
import heapq
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

# What a result means and how its key is made; a change of either takes a new
# version (a result says only that the command compiled those files, so the
# precompiled headers, which make it faster, need none).
RESULTS_VERSION = "ox-compiles-alone 3"
# Results unused this long are pruned from the result cache.
CACHE_KEEP_SECONDS = 30 * 24 * 3600
# Lists of the files a command read that are kept for it (one per set of
# includes its source has had lately).
LISTS_KEPT = 8

# A header's own check is a file beside the sources' checks, named after it
# with this suffix.
HEADER_CHECK_SUFFIX = ".alone.cpp"
# A source covers its header only when what it reads beyond what the header
# reads alone comes to at most this many bytes: it then draws its
# precompiled header from the header's reads alone and parses the rest, where
# a source that does not cover its header draws from all it reads and the
# header has a check of its own (some 0.35 s; a megabyte parsed took ~0.5 s).
COVER_BEYOND_MAX = 300000
# A header is precompiled when the bytes its users would no longer parse come
# to more than this many times its own (building it parses them once and
# writes a large file); at most SETS_MAX are (each takes some 20-60 MB).
SET_COST = 1
SETS_MAX = 96

DEPFILE_FLAGS = {"-MF", "-MT", "-MQ"}
DEPFILE_SWITCHES = {"-MD", "-MMD"}


def parse_args(argv):
    opts = {}
    i = 0
    while i < len(argv) and argv[i] != "--":
        key, _, value = argv[i].partition("=")
        opts[key.lstrip("-")] = value
        i += 1
    return opts, argv[i + 1:]


def split_command(cmd):
    """The compiler and its flags without output, source and dependency file,
    and those three."""
    flags = []
    out = src = dep = None
    i = 1
    while i < len(cmd):
        a = cmd[i]
        if a == "-o":
            out = cmd[i + 1]
            i += 2
            continue
        if a == "-c":
            src = cmd[i + 1]
            i += 2
            continue
        if a in DEPFILE_FLAGS:
            if a == "-MF":
                dep = cmd[i + 1]
            i += 2
            continue
        if a in DEPFILE_SWITCHES:
            i += 1
            continue
        flags.append(a)
        i += 1
    return cmd[0], flags, out, src, dep


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def scan(scanner, compiler, flags, src):
    """The files a compile of src with flags reads, in order (src first), or
    None with the scanner's message."""
    with tempfile.TemporaryDirectory(prefix="ox-alone-") as tmp:
        db = os.path.join(tmp, "compile_commands.json")
        entry = {"directory": os.getcwd(), "file": src,
                 "arguments": [compiler] + flags + ["-c", src, "-o", os.path.join(tmp, "scan.o")]}
        with open(db, "w") as f:
            json.dump([entry], f)
        r = run([scanner, "-compilation-database=" + db, "-format=make", "-j", "1"])
    if r.returncode != 0:
        return None, r.stderr
    rules = parse_make_rules(r.stdout, os.getcwd())
    return (rules[0] if rules else []), None


def file_digest(path, roots):
    """What identifies a file's contents: the text's hash for the project's
    own files (by their path below the sources or the build), the size and
    time of change for the system's."""
    for tag, root in roots:
        if path.startswith(root + os.sep):
            with open(path, "rb") as f:
                return "%s/%s %s" % (tag, path[len(root) + 1:], hashlib.sha256(f.read()).hexdigest())
    st = os.stat(path)
    return "%s %d %d" % (path, st.st_size, st.st_mtime_ns)


def normalise(args, roots):
    out = []
    for a in args:
        for tag, root in roots:
            a = a.replace(root, tag)
        out.append(a)
    return out


class Locked:
    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.f = open(self.path, "a")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.f, fcntl.LOCK_UN)
        self.f.close()


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = "%s.%d.%d" % (path, os.getpid(), threading.get_ident())
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def cache_dir():
    base = os.environ.get("CCACHE_DIR") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"), "ccache")
    return os.path.join(base, "ox-compiles-alone")


def prune(cache):
    """Now and then, one of the cache's 256 folders of results and one of its
    lists lose what no check used for a month."""
    if random.randrange(256):
        return
    limit = time.time() - CACHE_KEEP_SECONDS
    for sub in (os.path.join(cache, "%02x" % random.randrange(256)),
                os.path.join(cache, "lists", "%02x" % random.randrange(256))):
        try:
            for name in os.listdir(sub):
                p = os.path.join(sub, name)
                if os.stat(p).st_mtime < limit:
                    os.unlink(p)
        except OSError:
            pass


def write_depfile(dep, target, files):
    with open(dep + ".tmp", "w") as f:
        f.write("%s: %s\n" % (target.replace(" ", "\\ "), " \\\n  ".join(p.replace(" ", "\\ ") for p in files)))
    os.replace(dep + ".tmp", dep)


def finish(out, dep, files):
    open(out, "w").close()
    if dep:
        write_depfile(dep, out, files)
    return 0


def fail_message(src, binary_dir, message):
    rel = src
    alone = os.path.join(binary_dir, "alone") + os.sep
    if rel.startswith(alone):
        rel = rel[len(alone):]
    if rel.endswith(HEADER_CHECK_SUFFIX):
        rel = rel[:-len(HEADER_CHECK_SUFFIX)]
    return "%scompile alone: %s does not compile on its own: it must include what it uses\n" % (message, rel)


INCLUDE = re.compile(r'#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
DIRECTIVE = re.compile(r"#\s*(\w*)\s*(.*)")


def leading_includes(path):
    """The file's includes, in order (each its name and whether it is in
    angle brackets), if nothing but includes and #pragma once (and comments)
    comes before the last of them; None otherwise."""
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    names = []
    other = False
    for line in text.replace("\\\n", " ").split("\n"):
        s = line.strip()
        if not s:
            continue
        d = DIRECTIVE.match(s)
        if d and d.group(1) == "include":
            if other:
                return None
            m = INCLUDE.match(s)
            if not m:
                return None
            names.append((m.group(1) or m.group(2), m.group(1) is None))
        elif d and d.group(1) == "pragma" and d.group(2).strip() == "once" and not other:
            continue
        else:
            other = True
    return names


def stem(path):
    """The file's name without its folder and extension."""
    return os.path.splitext(os.path.basename(path))[0]


def choose_sets(checks, candidates):
    """What is worth precompiling: checks are (index, files it may draw
    from), candidates map a key to the files its precompiled form holds.
    Greedy: the header whose users would parse the most bytes fewer, beyond
    SET_COST times its own bytes, first; then again with what the chosen ones
    already spare. Returns the chosen headers, best first."""
    ids = {}
    sizes = []

    def mask(files):
        m = 0
        for p in files:
            i = ids.get(p)
            if i is None:
                i = ids[p] = len(sizes)
                try:
                    sizes.append(os.path.getsize(p))
                except OSError:
                    sizes.append(0)
            m |= 1 << i
        return m

    allowed = [(i, mask(files)) for i, files in checks]
    users = {}
    size = {}
    for header, files in candidates.items():
        m = mask(files)
        size[header] = sum(sizes[ids[p]] for p in set(files))
        users[header] = [i for i, a in allowed if m & ~a == 0]
    spared = {}

    def gain(header):
        return sum(max(0, size[header] - spared.get(i, 0)) for i in users[header]) - SET_COST * size[header]

    heap = [(-gain(h), h) for h in sorted(candidates)]
    heapq.heapify(heap)
    chosen = []
    while heap and len(chosen) < SETS_MAX:
        _, header = heapq.heappop(heap)
        g = gain(header)
        if heap and g < -heap[0][0]:
            heapq.heappush(heap, (-g, header))
            continue
        if g <= 0:
            break
        chosen.append(header)
        for i in users[header]:
            spared[i] = max(spared.get(i, 0), size[header])
    return chosen


class Checker:
    """What the two modes share: the result cache, the lists of the files a
    check read, and the compile with the largest fitting set of headers."""

    def __init__(self, source_dir, binary_dir, scanner):
        self.source_dir = source_dir
        self.binary_dir = binary_dir
        self.scanner = scanner
        self.roots = [("@BIN", binary_dir), ("@SRC", source_dir)]
        self.cache = cache_dir()
        self.digests = {}
        self.sizes = {}

    def digest(self, path):
        """The file's digest (file_digest), once per run; None if it is gone."""
        d = self.digests.get(path)
        if d is None:
            try:
                d = file_digest(path, self.roots)
            except OSError:
                d = ""
            self.digests[path] = d
        return d or None

    def size(self, path):
        """The file's size (0 if it is gone), read once a run: the covering
        rule and the precompiled headers' order sum the same headers for
        many checks."""
        size = self.sizes.get(path)
        if size is None:
            try:
                size = os.path.getsize(path)
            except OSError:
                size = 0
            self.sizes[path] = size
        return size

    def base(self, compiler, flags, src):
        """What identifies a check before its files are known: the version of
        the results, the compiler and the command."""
        key = hashlib.sha256(RESULTS_VERSION.encode())
        st = os.stat(os.path.realpath(compiler))
        key.update(("%s %d %d\n" % (os.path.realpath(compiler), st.st_size, st.st_mtime_ns)).encode())
        key.update("\0".join(normalise(flags + ["-c", src], self.roots)).encode())
        return key.hexdigest()

    def result_key(self, base, files):
        """The result's key: the command and the contents of every file the
        check reads (None if one of them is gone)."""
        digests = []
        for p in files:
            d = self.digest(p)
            if d is None:
                return None
            digests.append(d)
        # In the order of the digests, which name the project's files by their
        # path below its folder: the same in every clone.
        key = hashlib.sha256(base.encode())
        for d in sorted(digests):
            key.update(("\n" + d).encode())
        return key.hexdigest()

    def entry(self, key):
        return os.path.join(self.cache, key[:2], key[2:])

    def lists_path(self, base):
        return os.path.join(self.cache, "lists", base[:2], base[2:])

    def to_tags(self, path):
        for tag, root in self.roots:
            if path.startswith(root + os.sep):
                return tag + path[len(root):]
        return path

    def from_tags(self, path):
        for tag, root in self.roots:
            if path.startswith(tag + "/"):
                return root + path[len(tag):]
        return path

    def read_lists(self, base):
        """The lists of files kept for the command (compressed: a list names
        some thousand headers); none if there are none or they are unreadable."""
        try:
            with open(self.lists_path(base), "rb") as f:
                return json.loads(zlib.decompress(f.read()))
        except (OSError, ValueError, zlib.error):
            return []

    def known(self, base):
        """The files of a passed check whose every file is as it was then:
        the lists the same command read before (the compiler cache's direct
        mode does the same), each tried against the result cache. None if no
        list has a result."""
        lists = self.read_lists(base)
        for tagged in lists:
            files = [self.from_tags(p) for p in tagged]
            key = self.result_key(base, files)
            if key is not None and os.path.exists(self.entry(key)):
                try:
                    os.utime(self.entry(key))
                    os.utime(self.lists_path(base))
                except OSError:
                    pass
                return files
        return None

    def remember(self, base, files, key):
        """Records a passed check: its result, and its list of files under
        the command (newest first, a few kept)."""
        entry = self.entry(key)
        os.makedirs(os.path.dirname(entry), exist_ok=True)
        open(entry, "w").close()
        path = self.lists_path(base)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tagged = sorted(self.to_tags(p) for p in files)
        lists = [tagged] + [l for l in self.read_lists(base) if l != tagged][:LISTS_KEPT - 1]
        tmp = "%s.%d.%d" % (path, os.getpid(), threading.get_ident())
        with open(tmp, "wb") as f:
            f.write(zlib.compress(json.dumps(lists).encode()))
        os.replace(tmp, path)
        prune(self.cache)

    def compile(self, compiler, flags, src, out, pch=None, cwd=None):
        """Compiles the check (with the precompiled header, then without it
        if that fails); the failed compile's message, or None."""
        r = None
        if pch is not None:
            r = run([compiler] + flags + ["-include-pch", pch, "-c", src, "-o", out], cwd=cwd)
        if r is None or r.returncode != 0:
            r = run([compiler] + flags + ["-c", src, "-o", out], cwd=cwd)
        if r.returncode != 0:
            return r.stdout + r.stderr
        return None


def main_one(opts, cmd):
    """The launcher of one check (a build of ox_compiles_alone_checks' object
    for that source): the source compiled alone as it is."""
    checker = Checker(os.path.realpath(opts["source-dir"]), os.path.realpath(opts["binary-dir"]), opts["scan"])
    compiler, flags, out, src, dep = split_command(cmd)
    base = checker.base(compiler, flags, src)
    files = checker.known(base)
    if files is not None:
        return finish(out, dep, files)
    files, _ = scan(checker.scanner, compiler, flags, src)
    key = checker.result_key(base, files) if files is not None else None
    if key is None or not os.path.exists(checker.entry(key)):
        message = checker.compile(compiler, flags, src, out)
        if message is not None:
            sys.stderr.write(fail_message(src, checker.binary_dir, message))
            return 1
    if files is None:
        # The scanner could not follow what the compiler can: the compile
        # decided; the next build checks the source again.
        open(out, "w").close()
        return 0
    key = key or checker.result_key(base, files)
    if key is not None:
        checker.remember(base, files, key)
    return finish(out, dep, files)


def parse_make_rules(text, cwd):
    """The files of each rule of a make-style dependency list, in order."""
    rules = []
    for line in text.replace("\\\n", " ").splitlines():
        target, sep, deps = line.partition(": ")
        if not sep:
            continue
        files = []
        token = ""
        for part in deps.split(" "):
            if part.endswith("\\"):
                token += part[:-1] + " "
                continue
            token += part
            if token.strip():
                files.append(os.path.normpath(os.path.join(cwd, token.strip())))
            token = ""
        if files:
            rules.append(files)
    return rules


def scan_all(scanner, checks, jobs):
    """The files each check reads, from one run of the scanner over all of
    them (it then minimises each header once, not once per check): a map
    from the check's source to its files; a check the scanner could not
    follow is missing."""
    with tempfile.TemporaryDirectory(prefix="ox-alone-") as tmp:
        db = os.path.join(tmp, "compile_commands.json")
        entries = [{"directory": c["directory"], "file": c["src"],
                    "arguments": [c["compiler"]] + c["flags"] + ["-c", c["src"], "-o", os.path.join(tmp, "%d.o" % i)]}
                   for i, c in enumerate(checks)]
        with open(db, "w") as f:
            json.dump(entries, f)
        r = subprocess.run([scanner, "-compilation-database=" + db, "-format=make", "-j", str(jobs)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    found = {}
    wanted = {os.path.normpath(c["src"]) for c in checks}
    for files in parse_make_rules(r.stdout, checks[0]["directory"] if checks else "/"):
        if files[0] in wanted:
            found[files[0]] = files
    return found


def split_known(checker, checks, read):
    """The checks whose result is known from the cache go into read (the
    files each read); the others are returned, to be listed and compiled.
    A source's check is known either as one that covered its header or as
    one that did not (then "alone" is set: its header needs a check of its
    own)."""
    misses = []
    for c in checks:
        c["base"] = checker.base(c["compiler"], c["flags"], c["src"])
        c["alone"] = False
        files = checker.known(c["base"])
        if files is None and not c["src"].endswith(HEADER_CHECK_SUFFIX):
            files = checker.known(alone_base(c["base"]))
            c["alone"] = files is not None
        if files is None:
            misses.append(c)
        else:
            read[c["src"]] = files
    return misses


def alone_base(base):
    """The command of a source's check that does not cover its header (its
    result says nothing of the header's text)."""
    return hashlib.sha256(("not covering\n" + base).encode()).hexdigest()


def main_all(opts):
    """Every check in the compilation database (the sources of
    ox_compiles_alone_checks) and every header of the project they read, in
    one run: the known ones from the cache, the rest listed by the scanner and
    compiled in parallel, a few headers precompiled first. Names each file
    that fails; on success writes the stamp and a dependency file of every
    file read."""
    source_dir = os.path.realpath(opts["source-dir"])
    binary_dir = os.path.realpath(opts["binary-dir"])
    checker = Checker(source_dir, binary_dir, opts["scan"])
    jobs = int(opts.get("jobs") or os.environ.get("OX_BUILD_JOBS") or os.cpu_count() or 1)
    use_pch = os.environ.get("OX_COMPILES_ALONE_PCH", "1") != "0"
    alone = os.path.join(binary_dir, "alone") + os.sep
    with open(opts["db"]) as f:
        db = json.load(f)
    checks = []
    for e in db:
        if not e["file"].startswith(alone):
            continue
        cmd = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        compiler, flags, _, src, _ = split_command(cmd)
        src = os.path.normpath(os.path.join(e["directory"], src))
        checks.append({"directory": e["directory"], "compiler": compiler, "flags": flags, "src": src,
                       "real": os.path.join(source_dir, src[len(alone):])})
    checks.sort(key=lambda c: c["src"])

    def project_header(p):
        return (p.startswith(source_dir + os.sep) and not p.startswith(binary_dir + os.sep)
                and not p.endswith(".cpp"))

    leading = {}

    def leading_of(path):
        if path not in leading:
            leading[path] = leading_includes(path)
        return leading[path]

    # The sources: known from the cache, or listed by the scanner.
    read = {}
    misses = split_known(checker, checks, read)
    known = len(read)
    scanned = scan_all(checker.scanner, misses, jobs) if misses else {}
    for c in misses:
        c["files"] = scanned.get(c["src"])

    # The headers the sources read, and those that a source's check may cover:
    # its first include of its own name, when neither has anything before its
    # includes (a source known not to have covered it does not).
    headers = {}
    for c in checks:
        files = read.get(c["src"]) or c.get("files") or []
        for p in files:
            if project_header(p) and p not in headers:
                headers[p] = c
        c["covers"] = None
        names = leading_of(c["real"])
        if names:
            ends = os.sep + os.path.normpath(names[0][0])
            found = [p for p in files if p.endswith(ends) and project_header(p)]
            if (len(found) == 1 and leading_of(found[0]) is not None and stem(found[0]) == stem(c["real"])
                    and not c["alone"]):
                c["covers"] = found[0]
    covered = {c["covers"] for c in checks if c["covers"]}

    def header_check(h, like):
        rel = os.path.relpath(h, source_dir)
        src = os.path.join(alone, rel + HEADER_CHECK_SUFFIX)
        os.makedirs(os.path.dirname(src), exist_ok=True)
        write_if_changed(src, '#include "%s"\n' % rel)
        return {"directory": like["directory"], "compiler": like["compiler"], "flags": like["flags"], "src": src,
                "real": h, "covers": None}

    # Each header no source covers is checked by itself.
    hchecks = [header_check(h, headers[h]) for h in sorted(headers) if h not in covered]
    hmisses = split_known(checker, hchecks, read)
    known += len(hchecks) - len(hmisses)
    # Those, and the headers that sources to compile cover, are listed: what
    # a check may draw its precompiled header from, and what each header's
    # precompiled form holds.
    listed = {c["real"]: c for c in hmisses}
    for c in misses:
        if c["covers"] and c["covers"] not in listed:
            listed[c["covers"]] = header_check(c["covers"], c)
    hscanned = scan_all(checker.scanner, list(listed.values()), jobs) if listed else {}
    closure = {}
    for h, c in listed.items():
        files = hscanned.get(c["src"])
        if files is not None and len(files) > 1 and files[1] == h:
            closure[h] = files
    for c in hmisses:
        c["files"] = closure.get(c["real"])
    # A source to compile covers its header only if it reads little beyond
    # what the header reads alone; otherwise the header is checked by itself.
    for c in misses:
        h = c["covers"]
        if h and c["files"] is not None and h in closure:
            beyond = set(c["files"][2:]) - set(closure[h][1:])
            if sum(checker.size(p) for p in beyond) > COVER_BEYOND_MAX:
                c["covers"] = None
                c["base"] = alone_base(c["base"])
    still = {c["covers"] for c in checks if c["covers"]}
    extra = [header_check(h, headers[h]) for h in sorted(covered - still)]
    extra_misses = split_known(checker, extra, read)
    known += len(extra) - len(extra_misses)
    for c in extra_misses:
        c["files"] = closure.get(c["real"])
    hchecks += extra
    hmisses += extra_misses

    todo = []
    for c in misses + hmisses:
        files = c["files"]
        if files is not None:
            key = checker.result_key(c["base"], files)
            if key is not None and os.path.exists(checker.entry(key)):
                checker.remember(c["base"], files, key)
                read[c["src"]] = files
                continue
        todo.append(c)

    # What each check may draw its precompiled header from: what the file it
    # checks first (the covered header, else itself) reads alone.
    for c in todo:
        c["may"] = None
        c["pch"] = None
        files = c["files"]
        if not use_pch or files is None or len(files) < 2 or files[1] != c["real"]:
            continue
        if leading_of(c["real"]) is None:
            continue
        if c["covers"]:
            if c["covers"] in closure:
                c["may"] = set(closure[c["covers"]][2:])
        else:
            c["may"] = set(files[2:])
    # What may be precompiled: a header with everything it reads, or only
    # what a header includes (which its own check, and every check that reads
    # more, may use). A check uses a precompiled header by the files its
    # compile actually read, not by these.
    candidates = {}
    for h, files in closure.items():
        candidates[("header", h)] = files[1:]
        if leading_of(h) and len(files) > 2:
            candidates[("includes", h)] = files[2:]
    chosen = choose_sets([(i, c["may"]) for i, c in enumerate(todo) if c["may"]], candidates) if use_pch else []

    resource = None
    if chosen:
        r = run([listed[chosen[0][1]]["compiler"], "-print-resource-dir"])
        if r.returncode != 0 or not r.stdout.strip():
            chosen = []
        else:
            resource = os.path.normpath(r.stdout.strip()) + os.sep
    pch_dir = tempfile.mkdtemp(prefix="alone-pch-", dir=binary_dir)
    try:
        def build(n):
            kind, h = chosen[n]
            c = listed[h]
            if kind == "header":
                wrapper = c["src"]
            else:
                lines = []
                for name, angled in leading_of(h):
                    sibling = os.path.join(os.path.dirname(h), name)
                    if angled:
                        lines.append("#include <%s>\n" % name)
                    elif os.path.exists(sibling):
                        lines.append('#include "%s"\n' % os.path.normpath(sibling))
                    else:
                        lines.append('#include "%s"\n' % name)
                wrapper = os.path.join(pch_dir, "%d.hpp" % n)
                with open(wrapper, "w") as f:
                    f.write("".join(lines))
            out = os.path.join(pch_dir, "%d.pch" % n)
            dep = out + ".d"
            flags = [a for a in c["flags"] if a != "-fsyntax-only"]
            r = run([c["compiler"]] + flags + ["-fpch-instantiate-templates", "-Xclang", "-fno-pch-timestamp",
                                               "-MD", "-MF", dep, "-x", "c++-header", wrapper, "-o", out],
                    cwd=c["directory"])
            if r.returncode != 0:
                return None
            try:
                with open(dep) as f:
                    rules = parse_make_rules(f.read(), c["directory"])
            except OSError:
                return None
            if not rules:
                return None
            # The compiler's own files (its builtin headers, the sanitizers'
            # lists) are in no scanner's list, so in no check's either.
            files = {p for p in rules[0] if p != os.path.normpath(wrapper) and not p.startswith(resource)}
            return files, out

        built = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for b in pool.map(build, range(len(chosen))):
                if b is not None:
                    built.append(b)
        # The largest first: each check takes the first it may use.
        built.sort(key=lambda b: -sum(checker.size(p) for p in b[0]))
        for c in todo:
            if c["may"]:
                for files, pch in built:
                    if files <= c["may"]:
                        c["pch"] = pch
                        break

        def check(c):
            if c["files"] is None:
                # The scanner could not list its files: a plain compile decides
                # (and names what it misses).
                return c, checker.compile(c["compiler"], c["flags"], c["src"], os.devnull, cwd=c["directory"])
            return c, checker.compile(c["compiler"], c["flags"], c["src"], os.devnull, c["pch"], c["directory"])

        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for c, message in pool.map(check, todo):
                if message is not None:
                    failed.append(fail_message(c["src"], binary_dir, message))
                    continue
                if c["files"] is None:
                    read[c["src"]] = [c["src"]]
                    continue
                key = checker.result_key(c["base"], c["files"])
                if key is not None:
                    checker.remember(c["base"], c["files"], key)
                read[c["src"]] = c["files"]
    finally:
        shutil.rmtree(pch_dir, ignore_errors=True)
    for message in failed:
        sys.stderr.write(message)
    print("compile alone: %d sources and %d headers, %d known from the cache, %d listed again, %d compiled "
          "(%d with one of %d precompiled headers), %d failed"
          % (len(checks), len(hchecks), known, len(misses) + len(listed), len(todo),
             sum(1 for c in todo if c["pch"]), len(built), len(failed)))
    if failed:
        return 1
    every = sorted({p for files in read.values() for p in files})
    stamp = opts["stamp"]
    target = os.path.relpath(stamp, binary_dir) if stamp.startswith(binary_dir + os.sep) else stamp
    write_depfile(opts["depfile"], target, every)
    open(stamp, "w").close()
    return 0


def main():
    opts, cmd = parse_args(sys.argv[1:])
    if "all" in opts:
        return main_all(opts)
    return main_one(opts, cmd)


if __name__ == "__main__":
    sys.exit(main())
