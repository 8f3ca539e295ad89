#!/usr/bin/env python3
"""scripts/mutate makes the mutants expected from a small fixture, and none
in comments, strings, characters, templates, includes or streams."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
listed = subprocess.run([sys.executable, os.path.join(root, "scripts", "mutate"), "--list",
                         os.path.join(here, "mutate_fixture.cc")], capture_output=True, text=True, check=True)
made = [line.split(" ", 1)[1] for line in listed.stdout.splitlines() if line.startswith("#")]
found = [m.split(" ", 1)[1] for m in made]
expected = [
    "Box: false -> true",
    "pick: < -> <=",
    "pick: && -> ||",
    "pick: ! dropped",
    "pick: return 0 -> return 1",
    "pick: call deleted",
    "pick: <= -> <",
    "pick: || -> &&",
    "pick: > -> >=",
    "pick: >= -> >",
    "pick: call deleted",
    "pick: == -> !=",
    "pick: != -> ==",
]
lines = [m.split(" ")[0].rsplit(":", 1)[1] for m in made]
if found != expected or lines != ["10", "17", "17", "17", "17", "20", "20", "20", "20", "21", "22", "25", "25"]:
    print("expected:", *expected, "made:", listed.stdout, sep="\n")
    sys.exit(1)
