#!/usr/bin/env python3
"""scripts/check-layering on a small tree of four targets: `low`, `high`
(links low), `apart` and `core` (each linking nothing). Each case adds one
source to the tree and expects the check to pass or to name the fault. The
check runs with the small tree's own list of include circles left."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layering")

# (case, file added under src/, its text, expected exit code, expected text in the output)
CASES = [
    ("quoted, declared", "high/a.cpp", '#include "low/low.hpp"\n#include "a.hpp"\n#include <vector>\n', 0, "follow"),
    ("angle brackets, declared", "high/a.cpp", "#include <low/low.hpp>\n", 0, "follow"),
    ("system header sharing a folder's name", "high/a.cpp", "#include <low/missing.h>\n", 0, "follow"),
    ("quoted, undeclared", "apart/a.cpp", '#include "low/low.hpp"\n', 1, "an undeclared include of velmora_low"),
    ("angle brackets, undeclared", "apart/a.cpp", "#include <low/low.hpp>\n", 1,
     "an undeclared include of velmora_low (low/low.hpp)"),
    ("angle brackets, upward", "low/a.cpp", "#include <high/high.hpp>\n", 1, "an upward include of velmora_high"),
    ("relative to a declared target", "high/a.cpp", '#include "../low/low.hpp"\n', 1,
     'a relative include of low/low.hpp ("../low/low.hpp")'),
    ("relative to an undeclared target", "apart/a.cpp", '#include "../high/high.hpp"\n', 1,
     'a relative include of high/high.hpp ("../high/high.hpp")'),
    ("relative into a subfolder", "high/a.cpp", '#include "inner/inner.hpp"\n', 1,
     'a relative include of high/inner/inner.hpp'),
    ("an include circle", "high/d.hpp", '#pragma once\n#include "high/c.hpp"\n', 1,
     "an include circle: high/c.hpp -> high/d.hpp -> high/c.hpp"),
    ("a header including itself", "high/d.hpp", '#pragma once\n#include "d.hpp"\n', 1,
     "an include circle: high/d.hpp -> high/d.hpp"),
    ("an include circle of units", "high/f.cpp", '#include "high/f.hpp"\n#include "high/e.hpp"\n', 1,
     "an include circle of units (a file with its header): high/e.cpp includes high/f.hpp, "
     "high/f.cpp includes high/e.hpp"),
    ("a circle of units still listed as left", "high/h.hpp", '#pragma once\n#include "high/g.hpp"\n', 0, "follow"),
    ("a listed circle of units that is gone", "high/h.hpp", "#pragma once\n", 1,
     "no longer an include circle of units: high/g, high/h; take it off UNIT_CIRCLES_LEFT"),
    ("a listed circle of units that lost a unit", "high/p.cpp", '#include "high/p.hpp"\n', 1,
     "a listed circle of units now ties only high/m, high/n; take high/p off its entry in UNIT_CIRCLES_LEFT"),
    ("the monotonic clock read in feature code", "high/a.cpp", "auto t = std::chrono::steady_clock::now();\n", 1,
     "src/high/a.cpp:1: reads the monotonic clock itself (steady_clock::now)"),
    ("the monotonic clock read through a local alias", "high/a.cpp",
     "using Clock = std::chrono::steady_clock;\n\nauto t = Clock::now();\n", 1,
     "src/high/a.cpp:3: reads the monotonic clock itself (Clock::now)"),
    ("the monotonic clock read through core's alias", "apart/a.cpp", "auto t = core::MonotonicClock::now();\n", 1,
     "src/apart/a.cpp:1: reads the monotonic clock itself (MonotonicClock::now)"),
    ("code in another target's namespace", "high/a.cpp", "#include <vector>\nnamespace velmora::low {\nint f();\n}\n", 1,
     "src/high/a.cpp:3: code in namespace velmora::low (int f()); a file of velmora_high lives in velmora::high"),
    ("a primary template in another target's namespace", "high/a.hpp",
     "namespace velmora::high { struct R {}; }\nnamespace velmora::core {\ntemplate <class T>\nstruct Helper {};\n}\n", 1,
     "src/high/a.hpp:3: code in namespace velmora::core (template <class T> struct Helper)"),
    ("a class defined in another target's namespace", "high/a.hpp",
     "namespace velmora::low {\nclass Thing;\nclass Maker {\n  static int issue();\n};\n}\n", 1,
     "src/high/a.hpp:3: code in namespace velmora::low (class Maker {...})"),
    ("code in an anonymous namespace's inner namespace", "high/a.cpp", "namespace {\nnamespace velmora::apart { int g(); }\n}\n",
     1, "src/high/a.cpp:2: code in namespace velmora::apart (int g())"),
    ("namespaces nested below the folder's, a subfolder's file", "high/inner/b.hpp",
     "namespace velmora::high::inner::detail {\nint f();\n}\nnamespace velmora::high {\nint g();\n}\n", 0, "follow"),
    ("declarations for another namespace, code in none", "high/a.cpp",
     '#include "high/a.hpp"\nnamespace velmora::low { class Thing; enum class Kind : int; }\nnamespace velmora::core {\n'
     "using high::Record;\ntemplate <>\nstruct JsonRecord<high::Record> { static constexpr int n = 1; };\n"
     "template <class V>\nstruct JsonCodec<high::List<V>> { static Json encode(const high::List<V>&); };\n"
     "Json JsonCodec<high::Record>::encode(const high::Record& r) { if (r.x) { return {}; } return {}; }\n"
     "template Json write(const high::Record&);\n}\n"
     'extern "C" int velmora_entry(void);\nint main() { return 0; }\nnamespace {\nint helper();\n}\n', 0, "follow"),
    ("the monotonic clock read in core", "core/a.cpp", "auto t = std::chrono::steady_clock::now();\n", 0, "follow"),
    ("the monotonic clock named in comments and texts only", "high/a.cpp",
     '// not steady_clock::now() here\nauto text = "Clock::now()";\nstd::chrono::steady_clock::time_point t;\n'
     "int n = 1'000'000; auto u = core::Clock::now_monotonic;\n", 0, "follow"),
]


def make_tree(root):
    files = {
        "low/low.hpp": "#pragma once\n",
        "high/high.hpp": '#pragma once\n#include "low/low.hpp"\n',
        "high/a.hpp": "#pragma once\n",
        "high/c.hpp": '#pragma once\n#include "high/d.hpp"\n',
        "high/inner/inner.hpp": "#pragma once\n",
        "high/e.hpp": "#pragma once\n",
        "high/e.cpp": '#include "high/e.hpp"\n#include "high/f.hpp"\n',
        "high/f.hpp": "#pragma once\n",
        "high/g.hpp": "#pragma once\n",
        "high/g.cpp": '#include "high/g.hpp"\n#include "high/h.hpp"\n',  # high/h is the case's to add
        # m, n and p tie each other through n, listed as one circle.
        "high/m.hpp": "#pragma once\n",
        "high/m.cpp": '#include "high/m.hpp"\n#include "high/n.hpp"\n',
        "high/n.hpp": "#pragma once\n",
        "high/n.cpp": '#include "high/n.hpp"\n#include "high/m.hpp"\n#include "high/p.hpp"\n',
        "high/p.hpp": "#pragma once\n",
        "high/p.cpp": '#include "high/p.hpp"\n#include "high/n.hpp"\n',
        "apart/apart.hpp": "#pragma once\n",
        "core/core.hpp": "#pragma once\n",
    }
    for relative, text in files.items():
        path = os.path.join(root, "src", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    manifest = os.path.join(root, "layering.txt")
    with open(manifest, "w", encoding="utf-8") as out:
        for name, links in (("low", ""), ("high", "velmora_low"), ("apart", ""), ("core", "")):
            out.write(f"velmora_{name}\towner\t{os.path.join(root, 'src', name)}\t{links}\t\n")
    return manifest


def script_for_tree(root):
    """The check with the small tree's own list of circles left (high/g with
    high/h; high/m, high/n and high/p) in place of the real tree's."""
    with open(SCRIPT, encoding="utf-8") as script:
        text, replaced = re.subn(r"^UNIT_CIRCLES_LEFT = \[.*?^\]",
                                 'UNIT_CIRCLES_LEFT = [{"high/g", "high/h"}, {"high/m", "high/n", "high/p"}]',
                                 script.read(), count=1, flags=re.MULTILINE | re.DOTALL)
    if replaced != 1:
        raise AssertionError("no UNIT_CIRCLES_LEFT list in " + SCRIPT)
    path = os.path.join(root, "check-layering")
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


class CheckLayering(unittest.TestCase):
    def test_cases(self):
        for case, relative, text, code, expected in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                manifest = make_tree(root)
                with open(os.path.join(root, "src", relative), "w", encoding="utf-8") as out:
                    out.write(text)
                run = subprocess.run([sys.executable, script_for_tree(root), manifest, root], capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(expected, run.stdout)


if __name__ == "__main__":
    unittest.main()
