#!/usr/bin/env python3
"""Compiles may_wait_makers.cpp once per case with test_app's flags (from the
build's compile_commands.json): case 0 must compile, every other case must
be refused with the message that says why."""
import json
import os
import pathlib
import shlex
import subprocess
import sys

# Case: (what the handler tries, a text g++'s refusal must contain).
REFUSED = {
    1: ("makes leave from nothing", "is private within this context"),
    2: ("derives from the proof", "cannot derive from 'final' base"),
    3: ("calls the binder's maker", "is private within this context"),
    4: ("derives from the binder's maker", "is private within this context"),
    5: ("calls the tests' maker", "is private within this context"),
    6: ("derives from a general maker", "MayWaitSource"),
    7: ("binds an inline command that waits", "an inline command may not wait"),
}


def test_app_flags(compile_commands):
    """The compile flags of test_app's own sources, without input and output."""
    for entry in json.loads(compile_commands.read_text()):
        if "/test_app.dir/" not in entry.get("output", entry["command"]):
            continue
        args = shlex.split(entry["command"])
        flags, skip = [], False
        for arg in args[1:]:
            if skip:
                skip = False
            elif arg in ("-o", "-c", "-MF", "-MT"):
                skip = True
            elif arg not in ("-MD",):
                flags.append(arg)
        return args[0], flags, entry["directory"]
    sys.exit("no test_app entry in " + str(compile_commands))


def compile_case(compiler, flags, directory, source, case):
    command = [compiler, *flags, "-fsyntax-only", f"-DMAY_WAIT_CASE={case}", str(source)]
    # The C locale: g++ quotes with plain apostrophes, as the texts above do.
    env = dict(os.environ, LC_ALL="C")
    run = subprocess.run(command, cwd=directory, env=env, capture_output=True, text=True)
    return run.returncode, run.stderr


def main():
    compile_commands = pathlib.Path(sys.argv[1])
    source = pathlib.Path(__file__).with_name("may_wait_makers.cpp")
    compiler, flags, directory = test_app_flags(compile_commands)
    failures = []
    code, errors = compile_case(compiler, flags, directory, source, 0)
    if code != 0:
        failures.append("case 0 (what the binder and the tests may do) does not compile:\n" + errors)
    for case, (what, refusal) in REFUSED.items():
        code, errors = compile_case(compiler, flags, directory, source, case)
        if code == 0:
            failures.append(f"case {case}: a handler that {what} compiles")
        elif refusal not in errors:
            failures.append(f"case {case}: a handler that {what} is refused, not for '{refusal}':\n{errors[:2000]}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{len(REFUSED)} ways to make leave to wait refused; the binder's and the tests' compile")


main()
