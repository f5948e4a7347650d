#!/usr/bin/env python3
"""The compiler launcher of the check that a source compiles alone
(ox_compiles_alone, see CMakeLists.txt):

  compile-alone.py --source-dir=DIR --binary-dir=DIR --scan=CLANG_SCAN_DEPS -- COMPILER ARGS...

It is given the syntax-only compile of one check file (a file that includes
only the source, by its path below the project's folder) and decides whether
the source compiles on its own. Most of a syntax-only compile goes into
parsing the standard and Boost headers that nearly every source reads, so:

1. It lists the files the source reads when compiled alone (clang-scan-deps,
   which runs the preprocessor over minimised sources: a small fraction of a
   compile). A source whose includes cannot be found fails here.
2. A result already known for the same command and the same contents of every
   one of those files is taken from the result cache (a folder
   "ox-compiles-alone" in the compiler cache's folder, CCACHE_DIR), which is
   what a warm run (a fresh clone with a filled cache) meets.
3. Otherwise it compiles the source with the largest of a few precompiled
   sets of system headers (TIERS) whose every file the source reads alone
   anyway: the precompiled set then declares nothing the source would not see
   without it, so a source that uses what it does not include still fails.
   A set that no source's files hold is never used; a source that holds none
   is compiled as it is. A set is precompiled once per flags, by the first
   compile that needs it.
4. A compile with a set that fails is repeated without it; the source fails
   only if that fails too, and is then named.

The ox_compiles_alone target checks the sources of the product's units and
the fuzz targets; each check leaves an empty file where the object would be
and a dependency file of the files it read, so the build sees it done and
runs it again when one of them changes.

What the precompiled set changes is the order, not the contents: its
headers come before the source's first line. A file that uses a standard name
before its own #include of that name's header (the includes of this project
stand at the top of each file) would pass where compiling it alone would not.
OX_COMPILES_ALONE_PCH=0 compiles every source as it is (no sets, no result
cache).
"""
import fcntl
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import time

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
# Results unused this long are pruned from the result cache.
CACHE_KEEP_SECONDS = 30 * 24 * 3600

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
    text = r.stdout.replace("\\\n", " ")
    _, _, deps = text.partition(": ")
    files = []
    token = ""
    for part in deps.split(" "):
        if part.endswith("\\"):
            token += part[:-1] + " "
            continue
        token += part
        if token.strip():
            files.append(os.path.normpath(os.path.join(os.getcwd(), token.strip())))
        token = ""
    return files, None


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
    tmp = path + ".%d" % os.getpid()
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
    """Now and then, one of the cache's 256 folders loses what no check used
    for a month."""
    if random.randrange(256):
        return
    sub = os.path.join(cache, "%02x" % random.randrange(256))
    limit = time.time() - CACHE_KEEP_SECONDS
    try:
        for name in os.listdir(sub):
            p = os.path.join(sub, name)
            if os.stat(p).st_mtime < limit:
                os.unlink(p)
    except OSError:
        pass


def finish(out, dep, files):
    open(out, "w").close()
    if dep:
        with open(dep, "w") as f:
            f.write("%s: %s\n" % (out.replace(" ", "\\ "), " \\\n  ".join(p.replace(" ", "\\ ") for p in files)))
    return 0


def fail(src, source_dir, binary_dir, message):
    sys.stderr.write(message)
    rel = src
    alone = os.path.join(binary_dir, "alone") + os.sep
    if rel.startswith(alone):
        rel = rel[len(alone):]
    sys.stderr.write("compile alone: %s does not compile on its own: it must include what it uses\n" % rel)
    return 1


def main():
    opts, cmd = parse_args(sys.argv[1:])
    source_dir = os.path.realpath(opts["source-dir"])
    binary_dir = os.path.realpath(opts["binary-dir"])
    scanner = opts["scan"]
    compiler, flags, out, src, dep = split_command(cmd)
    roots = [("@BIN", binary_dir), ("@SRC", source_dir)]
    use_sets = os.environ.get("OX_COMPILES_ALONE_PCH", "1") != "0"

    def compile_plain():
        return run([compiler] + flags + ["-c", src, "-o", out])

    if not use_sets:
        r = compile_plain()
        if r.returncode != 0:
            return fail(src, source_dir, binary_dir, r.stdout + r.stderr)
        open(out, "w").close()
        return 0

    files, message = scan(scanner, compiler, flags, src)
    if files is None:
        r = compile_plain()
        if r.returncode == 0:
            # The scanner could not follow what the compiler can: a plain
            # compile decided; the next build checks the source again.
            open(out, "w").close()
            return 0
        return fail(src, source_dir, binary_dir, r.stdout + r.stderr)

    key = hashlib.sha256()
    with open(__file__, "rb") as f:
        key.update(f.read())
    st = os.stat(os.path.realpath(compiler))
    key.update(("%s %d %d\n" % (os.path.realpath(compiler), st.st_size, st.st_mtime_ns)).encode())
    key.update("\0".join(normalise(flags + ["-c", src], roots)).encode())
    for p in files:
        key.update(("\n" + file_digest(p, roots)).encode())
    digest = key.hexdigest()
    cache = cache_dir()
    entry = os.path.join(cache, digest[:2], digest[2:])
    if os.path.exists(entry):
        os.utime(entry)
        return finish(out, dep, files)

    pch_dir = os.path.join(binary_dir, "alone-pch")
    os.makedirs(pch_dir, exist_ok=True)
    flags_key = hashlib.sha256(("%s\0%s" % (compiler, "\0".join(flags))).encode()).hexdigest()[:16]
    have = set(files)
    best = None
    for name in TIERS:
        wrapper, data = tier_files(pch_dir, scanner, compiler, flags, flags_key, name)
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
        r = compile_plain()
    if r.returncode != 0:
        return fail(src, source_dir, binary_dir, r.stdout + r.stderr)
    os.makedirs(os.path.dirname(entry), exist_ok=True)
    open(entry, "w").close()
    prune(cache)
    return finish(out, dep, files)


if __name__ == "__main__":
    sys.exit(main())
