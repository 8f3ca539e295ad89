#!/usr/bin/env python3
"""The house keeps its rooms: every platform header with functions has a
source of its own name beside it (per platform where the code differs); the
pure rules (src/content, src/links) include nothing of the driver or the
platform; the driver includes no backend's own header."""
import glob
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
src = os.path.join(root, "src")
failures = []

# A declaration or definition of a function at namespace level: a return
# type, a name and an opening parenthesis, outside comments.
FUNCTION = re.compile(r"^(?:inline |constexpr |\[\[noreturn\]\] )*[\w:<>,*& ]+[\s*&]\w+\(", re.M)

for header in sorted(glob.glob(os.path.join(src, "platform", "**", "*.h"), recursive=True)):
    with open(header) as f:
        code = "\n".join(line for line in f.read().splitlines() if not line.lstrip().startswith("//"))
    if not FUNCTION.search(code):
        continue
    folder, name = os.path.split(header)
    stem = name[:-2]
    candidates = [os.path.join(folder, stem + ".cc")]
    candidates += glob.glob(os.path.join(folder, stem + "-*.cc"))
    candidates += glob.glob(os.path.join(folder, "*", stem + "-*.cc"))
    if not any(os.path.exists(c) for c in candidates):
        failures.append(f"{os.path.relpath(header, root)}: no source of its name beside it")

INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
for folder, refused in (("content", ("platform/", "driver/", "links/")), ("links", ("platform/", "driver/", "content/")),
                        ("driver", ("platform/posix/", "platform/win32/"))):
    for path in sorted(glob.glob(os.path.join(src, folder, "*"))):
        with open(path) as f:
            for included in INCLUDE.findall(f.read()):
                if included.startswith(refused):
                    failures.append(f"{os.path.relpath(path, root)} includes {included}")

if failures:
    print(*failures, sep="\n")
    sys.exit(1)
