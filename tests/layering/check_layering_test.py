#!/usr/bin/env python3
"""scripts/check-layering on a small tree of three targets: `low`, `high`
(links low) and `apart` (links nothing). Each case adds one source to the
tree and expects the check to pass or to name the fault."""
import os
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
]


def make_tree(root):
    files = {
        "low/low.hpp": "#pragma once\n",
        "high/high.hpp": '#pragma once\n#include "low/low.hpp"\n',
        "high/a.hpp": "#pragma once\n",
        "high/c.hpp": '#pragma once\n#include "high/d.hpp"\n',
        "high/inner/inner.hpp": "#pragma once\n",
        "apart/apart.hpp": "#pragma once\n",
    }
    for relative, text in files.items():
        path = os.path.join(root, "src", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    manifest = os.path.join(root, "layering.txt")
    with open(manifest, "w", encoding="utf-8") as out:
        for name, links in (("low", ""), ("high", "velmora_low"), ("apart", "")):
            out.write(f"velmora_{name}\towner\t{os.path.join(root, 'src', name)}\t{links}\t\n")
    return manifest


class CheckLayering(unittest.TestCase):
    def test_cases(self):
        for case, relative, text, code, expected in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                manifest = make_tree(root)
                with open(os.path.join(root, "src", relative), "w", encoding="utf-8") as out:
                    out.write(text)
                run = subprocess.run([sys.executable, SCRIPT, manifest, root], capture_output=True, text=True)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(expected, run.stdout)


if __name__ == "__main__":
    unittest.main()
