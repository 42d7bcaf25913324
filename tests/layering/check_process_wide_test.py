#!/usr/bin/env python3
"""scripts/check-process-wide on a small tree: each case writes one source
under src/ and the list, and expects the check to pass or to name the
fault."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-process-wide")

LISTED = "| `src/low/a.cpp` | `lock` | why |\n"
# The same row in the part of the places that fetch the tree.
FETCH_LISTED = "\n## The tree fetched rather than handed down\n\n| `src/low/a.cpp` | `of_this_process` | why |\n"
FETCH = "void f() {\n  use(platform::ProcessTree::of_this_process().kept());\n}\n"

# (case, source of src/low/a.cpp, the list's rows, expected exit code, expected text in the output)
CASES = [
    ("a listed lock", "std::mutex& f() {\n  static std::mutex lock;\n  return lock;\n}\n", LISTED, 0,
     "1 function-local statics"),
    ("an unlisted lock", "std::mutex& f() {\n  static std::mutex other;\n  return other;\n}\n", "", 1,
     "src/low/a.cpp:2: `other` lives as long as the process"),
    ("a row left over", "int f() { return 1; }\n", LISTED, 1,
     "`lock` is no function-local static of src/low/a.cpp any more"),
    ("an object with a constructor's arguments, in a lambda",
     "auto g = [] {\n  static core::Library<std::map<int, int>> lock([] { return 1; });\n};\n", LISTED, 0,
     "1 function-local statics"),
    ("an array, a pointer made with new, a local of a member function",
     "struct S {\n  static S& one() {\n    static S* const lock = new S;\n    return *lock;\n  }\n"
     "  static int count();\n  static constexpr int kMost = 3;\n};\nvoid h() { static int bounds[3]; }\n", LISTED, 1,
     "src/low/a.cpp:9: `bounds` lives"),
    ("what is no function-local static object",
     '// static int in_comment;\nstatic int file_scope;\nnamespace n {\nstatic int f();\nclass C {\n'
     "  static int member;\n};\n}\nvoid g() {\n  static constexpr int kLimit = 3;\n  static_assert(kLimit > 0);\n"
     '  auto x = static_cast<long>(kLimit);\n  const char* t = "static int in_text;";\n'
     '  const char* r = R"(static int in_raw;)";\n  struct Local { static int f() { return 0; } };\n}\n', "", 0,
     "0 function-local statics"),
    ("an unlisted fetch of the tree", FETCH, "", 1,
     "src/low/a.cpp:2: `ProcessTree::of_this_process` fetches the process tree"),
    ("a listed fetch of the tree", FETCH, FETCH_LISTED, 0, "1 fetches of the tree"),
    ("a fetch listed as a static, which it is not", FETCH, "| `src/low/a.cpp` | `of_this_process` | why |\n", 1,
     "`of_this_process` is no function-local static"),
    ("a fetch row left over, the tree now handed down",
     "void f(platform::ProcessTree& tree) {\n  use(tree.kept());\n}\n", FETCH_LISTED, 1,
     "src/low/a.cpp no longer calls `ProcessTree::of_this_process`"),
    ("what is no fetch: a comment, a text, another class's current()",
     '// ProcessTree::current()\nvoid f() {\n  const char* t = "ProcessTree::of_this_process()";\n'
     "  auto* a = AnswersAfterDispatch::current();\n}\n", "", 0, "0 fetches of the tree"),
]


class CheckProcessWide(unittest.TestCase):
    def test_cases(self):
        for case, source, rows, code, expected in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "src", "low"))
                os.makedirs(os.path.join(root, "src", "platform"))
                with open(os.path.join(root, "src", "low", "a.cpp"), "w", encoding="utf-8") as out:
                    out.write(source)
                with open(os.path.join(root, "src", "platform", "PROCESS_WIDE.md"), "w", encoding="utf-8") as out:
                    out.write("| File | Object | Why |\n| --- | --- | --- |\n" + rows)
                run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(expected, run.stdout)


if __name__ == "__main__":
    unittest.main()
