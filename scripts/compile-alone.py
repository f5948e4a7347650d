#!/usr/bin/env python3
"""The check that a source compiles alone (ox_compiles_alone, see
CMakeLists.txt). Two ways to run it:

  compile-alone.py --source-dir=DIR --binary-dir=DIR --scan=CLANG_SCAN_DEPS --all
                   --db=compile_commands.json --stamp=FILE --depfile=FILE [--jobs=N]
  compile-alone.py --source-dir=DIR --binary-dir=DIR --scan=CLANG_SCAN_DEPS -- COMPILER ARGS...

The first (the target ox_compiles_alone) checks every check file of the
compilation database (a file under the build's alone/ that includes only the
source, by its path below the project's folder) in one run, with N compiles
at a time (OX_BUILD_JOBS, else every core), names each source that fails,
and on success writes the stamp and a dependency file of every file the
checks read, so that the build runs it again when one of them changes. The
second is the compiler launcher of one check (a build of one of
ox_compiles_alone_checks' objects): it leaves an empty object file and a
dependency file of the files the check read.

Most of a syntax-only compile goes into parsing the standard and Boost
headers that nearly every source reads, and a warm run (a fresh clone with a
filled cache) should compile nothing, so:

1. A check whose files are all as they were when it last passed is known:
   under its command (the results' version, the compiler, the flags, the check file's
   path) the result cache keeps the lists of files the check read lately, and
   a list whose files hash as they did then (the project's files by their
   text, the system's by size and time of change) with a result for those
   contents is taken, without running the preprocessor (as the compiler
   cache's direct mode does; like it, a header added where the search would
   now find it before the one read then goes unseen until the files change).
2. Otherwise it lists the files the source reads when compiled alone
   (clang-scan-deps, which runs the preprocessor over minimised sources; the
   first way lists all such checks in one run of the scanner, which then
   minimises each header once). A source whose includes cannot be found fails
   here (a plain compile names what it misses).
3. A result known for the same command and contents of every one of those
   files is taken from the result cache (a folder "ox-compiles-alone" in the
   compiler cache's folder, CCACHE_DIR).
4. Otherwise it compiles the source with the largest of a few precompiled
   sets of system headers (TIERS) whose every file the source reads alone
   anyway: the precompiled set then declares nothing the source would not see
   without it, so a source that uses what it does not include still fails.
   A set that no source's files hold is never used; a source that holds none
   is compiled as it is. A set is precompiled once per flags, by the first
   compile that needs it.
5. A compile with a set that fails is repeated without it; the source fails
   only if that fails too, and is then named.

What the precompiled set changes is the order, not the contents: its
headers come before the source's first line. A file that uses a standard name
before its own #include of that name's header (the includes of this project
stand at the top of each file) would pass where compiling it alone would not.
OX_COMPILES_ALONE_PCH=0 compiles every source of the second way as it is (no
sets, no result cache).
"""
import concurrent.futures
import fcntl
import hashlib
import json
import os
import random
import shlex
import subprocess
import sys
import tempfile
import threading
import time
import zlib

# The sets of system headers, each precompiled as one header. Chosen from what
# the sources read alone: each set is held whole by a large share of them (a
# set with more headers fits fewer sources), and together they cover about
# three quarters of the bytes of system headers that the check parses.
TIERS = {
    "std": ["memory", "functional", "limits"],
    "memory": ["memory"],
    "signals": ["boost/signals2/connection.hpp"],
    "asio": ["boost/date_time/posix_time/posix_time_types.hpp", "boost/asio/io_context.hpp",
             "boost/asio/post.hpp"],
    "format": ["boost/format.hpp", "map", "shared_mutex", "cstring"],
    "session": ["boost/date_time/posix_time/posix_time_types.hpp", "boost/container/flat_map.hpp",
                "boost/signals2/signal.hpp", "boost/asio/io_context.hpp", "boost/uuid/uuid.hpp",
                "filesystem"],
    "signals-asio": ["boost/signals2/signal.hpp", "boost/asio/io_context.hpp",
                     "boost/date_time/posix_time/posix_time_types.hpp", "boost/format.hpp"],
}
# What a result means and how its key is made; a change of either takes a new
# version (a result says only that the command compiled those files, so the
# sets of headers, which make it faster, need none).
RESULTS_VERSION = "ox-compiles-alone 2"
# Results unused this long are pruned from the result cache.
CACHE_KEEP_SECONDS = 30 * 24 * 3600
# Lists of the files a command read that are kept for it (one per set of
# includes its source has had lately).
LISTS_KEPT = 8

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


def tier_files(pch_dir, scanner, compiler, flags, flags_key, name):
    """The files a set reads (its closure) and their size, scanned once per
    flags; None if the set does not compile with these flags."""
    wrapper = os.path.join(pch_dir, "tier-%s.hpp" % name)
    write_if_changed(wrapper, "".join("#include <%s>\n" % h for h in TIERS[name]))
    record = os.path.join(pch_dir, "%s-%s.files" % (flags_key, name))
    with Locked(record + ".lock"):
        if os.path.exists(record):
            with open(record) as f:
                data = json.load(f)
        else:
            files, _ = scan(scanner, compiler, flags + ["-x", "c++"], wrapper)
            if files is None:
                data = None
            else:
                files = [p for p in files if p != wrapper]
                data = {"files": files, "bytes": sum(os.path.getsize(p) for p in files)}
            with open(record + ".tmp", "w") as f:
                json.dump(data, f)
            os.replace(record + ".tmp", record)
    return wrapper, data


def tier_pch(pch_dir, compiler, flags, flags_key, name, wrapper):
    """The set precompiled with these flags, built by the first compile that
    needs it; None if it cannot be built."""
    pch = os.path.join(pch_dir, "%s-%s.pch" % (flags_key, name))
    failed = pch + ".failed"
    with Locked(pch + ".lock"):
        if os.path.exists(pch):
            return pch
        if os.path.exists(failed):
            return None
        flags_no_syntax = [a for a in flags if a != "-fsyntax-only"]
        r = run([compiler] + flags_no_syntax + ["-fpch-instantiate-templates", "-Xclang", "-fno-pch-timestamp",
                                                "-x", "c++-header", wrapper, "-o", pch + ".tmp"])
        if r.returncode != 0:
            with open(failed, "w") as f:
                f.write(r.stderr)
            sys.stderr.write("compile alone: the header set %s does not precompile; its sources are compiled "
                             "without it (%s)\n" % (name, failed))
            return None
        os.replace(pch + ".tmp", pch)
        return pch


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
    return "%scompile alone: %s does not compile on its own: it must include what it uses\n" % (message, rel)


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

    def compile(self, compiler, flags, src, out, files):
        """Compiles the check with the largest set of system headers that it
        reads anyway, then without a set if that fails; the failed compile's
        message, or None."""
        pch_dir = os.path.join(self.binary_dir, "alone-pch")
        os.makedirs(pch_dir, exist_ok=True)
        flags_key = hashlib.sha256(("%s\0%s" % (compiler, "\0".join(flags))).encode()).hexdigest()[:16]
        have = set(files)
        best = None
        for name in TIERS:
            wrapper, data = tier_files(pch_dir, self.scanner, compiler, flags, flags_key, name)
            if data is None or not set(data["files"]) <= have:
                continue
            if best is None or data["bytes"] > best[2]:
                best = (name, wrapper, data["bytes"])
        r = None
        if best is not None:
            pch = tier_pch(pch_dir, compiler, flags, flags_key, best[0], best[1])
            if pch is not None:
                r = run([compiler] + flags + ["-include-pch", pch, "-c", src, "-o", out])
        if r is None or r.returncode != 0:
            r = run([compiler] + flags + ["-c", src, "-o", out])
        if r.returncode != 0:
            return r.stdout + r.stderr
        return None


def main_one(opts, cmd):
    """The launcher of one check (a build of ox_compiles_alone_checks' object
    for that source)."""
    checker = Checker(os.path.realpath(opts["source-dir"]), os.path.realpath(opts["binary-dir"]), opts["scan"])
    compiler, flags, out, src, dep = split_command(cmd)

    def compile_plain():
        return run([compiler] + flags + ["-c", src, "-o", out])

    if os.environ.get("OX_COMPILES_ALONE_PCH", "1") == "0":
        r = compile_plain()
        if r.returncode != 0:
            sys.stderr.write(fail_message(src, checker.binary_dir, r.stdout + r.stderr))
            return 1
        open(out, "w").close()
        return 0

    base = checker.base(compiler, flags, src)
    files = checker.known(base)
    if files is not None:
        return finish(out, dep, files)
    files, message = scan(checker.scanner, compiler, flags, src)
    if files is None:
        r = compile_plain()
        if r.returncode == 0:
            # The scanner could not follow what the compiler can: a plain
            # compile decided; the next build checks the source again.
            open(out, "w").close()
            return 0
        sys.stderr.write(fail_message(src, checker.binary_dir, r.stdout + r.stderr))
        return 1
    key = checker.result_key(base, files)
    if key is None or not os.path.exists(checker.entry(key)):
        message = checker.compile(compiler, flags, src, out, files)
        if message is not None:
            sys.stderr.write(fail_message(src, checker.binary_dir, message))
            return 1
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


def main_all(opts):
    """Every check in the compilation database (the sources of ox_compiles_alone_checks)
    in one run: the known ones from the cache, the rest listed by one run of
    the scanner and compiled in parallel. Names each source that fails; on
    success writes the stamp and a dependency file of every file read."""
    source_dir = os.path.realpath(opts["source-dir"])
    binary_dir = os.path.realpath(opts["binary-dir"])
    checker = Checker(source_dir, binary_dir, opts["scan"])
    jobs = int(opts.get("jobs") or os.environ.get("OX_BUILD_JOBS") or os.cpu_count() or 1)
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
        checks.append({"directory": e["directory"], "compiler": compiler, "flags": flags, "src": src})
    checks.sort(key=lambda c: c["src"])

    read = {}
    misses = []
    for c in checks:
        c["base"] = checker.base(c["compiler"], c["flags"], c["src"])
        files = checker.known(c["base"])
        if files is None:
            misses.append(c)
        else:
            read[c["src"]] = files
    known = len(read)

    scanned = scan_all(checker.scanner, misses, jobs) if misses else {}
    todo = []
    for c in misses:
        files = scanned.get(c["src"])
        c["files"] = files
        if files is not None:
            key = checker.result_key(c["base"], files)
            if key is not None and os.path.exists(checker.entry(key)):
                checker.remember(c["base"], files, key)
                read[c["src"]] = files
                continue
        todo.append(c)

    def check(c):
        if c["files"] is None:
            # The scanner could not list its files: a plain compile decides
            # (and names what it misses).
            r = run([c["compiler"]] + c["flags"] + ["-c", c["src"], "-o", os.devnull], cwd=c["directory"])
            return c, (r.stdout + r.stderr) if r.returncode != 0 else None
        return c, checker.compile(c["compiler"], c["flags"], c["src"], os.devnull, c["files"])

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
    for message in failed:
        sys.stderr.write(message)
    print("compile alone: %d sources, %d known from the cache, %d listed again, %d compiled, %d failed"
          % (len(checks), known, len(misses), len(todo), len(failed)))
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
