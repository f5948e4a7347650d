#!/usr/bin/env python3
"""The compile-alone check over a small project of its own: a file that uses
what it does not include fails and is named, whether a unit or a precompiled
header would have hidden it, and a run over sound files passes (and a second
run knows every result from its cache).

  compile_alone_test.py COMPILER CLANG_SCAN_DEPS
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "compile-alone.py")
COMPILER = SCRIPT_SCAN = None

# A shared header that enough sources read for the check to precompile it.
HUB = """\
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>
struct Hub { std::map<std::string, std::vector<std::shared_ptr<int>>> items; };
"""

SOUND = {
    "lib/Hub.h": HUB,
    # Uses std::shared_ptr, which the hub (and so the precompiled header)
    # declares, but includes <memory> itself. Its source reads the hub too,
    # far more than the header reads: the header is checked by itself.
    "lib/Own.h": "#pragma once\n#include <memory>\nstruct Own { std::shared_ptr<int> p; };\n",
    "lib/Own.cpp": "#include \"lib/Own.h\"\n\n#include \"lib/Hub.h\"\n\nint own(const Own& o) { return o.p ? *o.p : 0; }\n",
    # A source that reads nothing beyond its header: its check covers the
    # header's.
    "lib/Small.h": "#pragma once\n#include <memory>\nstruct Small { std::shared_ptr<int> p; };\n",
    "lib/Small.cpp": "#include \"lib/Small.h\"\n\nint small(const Small& s) { return s.p ? *s.p : 0; }\n",
    # Read only through other headers: checked by itself.
    "lib/Only.h": "#pragma once\n#include <string>\ninline std::string only() { return \"x\"; }\n",
    "lib/User.cpp": "#include <string>\n\n#include \"lib/Only.h\"\n#include \"lib/Hub.h\"\n\n"
                    "std::string user() { return only(); }\n",
    # A header without a source of its own, which a source of another name
    # includes first (as a fuzz target does the parser's header), the hub
    # after it.
    "lib/Shared.h": "#pragma once\n#include <memory>\nstruct Shared { std::shared_ptr<int> p; };\n",
    "lib/Reader.cpp": "#include \"lib/Shared.h\"\n\n#include \"lib/Hub.h\"\n\n"
                      "int reader(const Shared& s) { return s.p ? *s.p : 0; }\n",
}
for i in range(6):
    SOUND["lib/Member%d.h" % i] = "#pragma once\n#include \"lib/Hub.h\"\nstruct Member%d { Hub hub; };\n" % i
    SOUND["lib/Member%d.cpp" % i] = ("#include \"lib/Member%d.h\"\n\nint member%d(const Member%d& m) "
                                     "{ return static_cast<int>(m.hub.items.size()); }\n" % (i, i, i))

# Each fault beside the sound files; the file the check must name.
FAULTS = [
    # A header that uses std::shared_ptr without <memory>; its source
    # includes it first and <memory> (through the hub) after: in a unit, or
    # with the hub's headers precompiled before it, it would compile. The
    # header is named (its source, which does not compile alone either, may
    # be too).
    ("lib/Own.h", "#pragma once\nstruct Own { std::shared_ptr<int> p; };\n", "lib/Own.h", "lib/Own.cpp"),
    # The same fault in a header that its source covers: the source is named.
    ("lib/Small.h", "#pragma once\nstruct Small { std::shared_ptr<int> p; };\n", "lib/Small.cpp"),
    # A header no source includes first, whose one reader includes <string>
    # before it.
    ("lib/Only.h", "#pragma once\ninline std::string only() { return \"x\"; }\n", "lib/Only.h"),
    # That header without <memory>: the hub's headers come after it in its
    # one reader, or precompiled before it. The header is named (its reader,
    # which does not compile alone either, may be too).
    ("lib/Shared.h", "#pragma once\nstruct Shared { std::shared_ptr<int> p; };\n", "lib/Shared.h",
     "lib/Reader.cpp"),
    # A source whose own text uses what only a neighbour in its unit includes.
    ("lib/Member3.cpp", "#include \"lib/Member3.h\"\n\nint member3(const Member3& m) "
                        "{ return static_cast<int>(std::set<int>{}.size() + m.hub.items.size()); }\n",
     "lib/Member3.cpp"),
]


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run_check(root, cache):
    """Runs the check over every source of root/lib (each as a check file
    under the build's alone/, as the build writes them); (status, output)."""
    build = os.path.join(root, "build")
    db = []
    for name in sorted(os.listdir(os.path.join(root, "lib"))):
        if not name.endswith(".cpp"):
            continue
        rel = "lib/" + name
        check = os.path.join(build, "alone", rel)
        os.makedirs(os.path.dirname(check), exist_ok=True)
        with open(check, "w") as f:
            f.write("#include \"%s\"\n" % rel)
        db.append({"directory": build, "file": check,
                   "command": "%s -std=c++20 -I%s -fsyntax-only -w -o %s.o -c %s" % (COMPILER, root, check, check)})
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump(db, f)
    env = dict(os.environ, CCACHE_DIR=cache, OX_BUILD_JOBS="2")
    env.pop("OX_COMPILES_ALONE_PCH", None)
    r = subprocess.run([sys.executable, SCRIPT, "--source-dir=" + root, "--binary-dir=" + build,
                        "--scan=" + SCRIPT_SCAN, "--all", "--db=" + os.path.join(build, "compile_commands.json"),
                        "--stamp=" + os.path.join(build, "stamp"), "--depfile=" + os.path.join(build, "stamp.d")],
                       cwd=build, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


def named(output):
    """The files the check named as failing."""
    prefix = "compile alone: "
    suffix = " does not compile on its own: it must include what it uses"
    return sorted(line[len(prefix):-len(suffix)] for line in output.splitlines()
                  if line.startswith(prefix) and line.endswith(suffix))


class CompileAloneTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="ox-compile-alone-test-")
        self.root = os.path.join(self.tmp.name, "project")
        self.cache = os.path.join(self.tmp.name, "cache")
        write(self.root, SOUND)

    def tearDown(self):
        self.tmp.cleanup()

    def test_sound_files_pass_with_a_precompiled_header_and_are_known_the_next_time(self):
        status, output = run_check(self.root, self.cache)
        self.assertEqual(status, 0, output)
        # The hub's members are checked with it precompiled.
        self.assertRegex(output, r"\(([6-9]|\d\d+) with one of [1-9]\d* precompiled headers\)")
        status, output = run_check(self.root, self.cache)
        self.assertEqual(status, 0, output)
        self.assertRegex(output, r"sources and \d+ headers, (\d+) known from the cache, 0 listed again, 0 compiled")

    def test_each_file_that_uses_what_it_does_not_include_is_named(self):
        for rel, text, name, *also in FAULTS:
            with self.subTest(fault=rel):
                write(self.root, SOUND)
                # A first run passes and fills the cache: the fault must be
                # found in a file whose neighbours are known.
                status, output = run_check(self.root, self.cache)
                self.assertEqual(status, 0, output)
                write(self.root, {rel: text})
                status, output = run_check(self.root, self.cache)
                self.assertNotEqual(status, 0, output)
                self.assertIn(name, named(output), output)
                self.assertLessEqual(set(named(output)), {name, *also}, output)


if __name__ == "__main__":
    COMPILER, SCRIPT_SCAN = (shutil.which(a) or a for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1])
