#!/usr/bin/env python3
"""scripts/make-encoding-tables --check passes on the committed tables and
fails when one byte of either file differs: a hand edit of the tables, or a
change of the generator that was never run, cannot pass the suite."""
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
TABLES = ["src/content/encoding_tables.h", "src/content/encoding_tables.cc"]


def check(tree):
    """The check run on a copy of the script and tables laid out as in the repository."""
    return subprocess.run([sys.executable, os.path.join(tree, "scripts", "make-encoding-tables"), "--check"],
                          capture_output=True, text=True)


def copy_tree(folder):
    os.makedirs(os.path.join(folder, "scripts"))
    os.makedirs(os.path.join(folder, "src", "content"))
    shutil.copy(os.path.join(root, "scripts", "make-encoding-tables"), os.path.join(folder, "scripts"))
    for path in TABLES:
        shutil.copy(os.path.join(root, path), os.path.join(folder, path))


failures = []
with tempfile.TemporaryDirectory() as work:
    same = os.path.join(work, "same")
    copy_tree(same)
    result = check(same)
    if result.returncode != 0:
        failures.append(f"the committed tables fail the check: {result.stdout}{result.stderr}")

    for path in TABLES:
        tree = os.path.join(work, os.path.basename(path))
        copy_tree(tree)
        with open(os.path.join(tree, path), "rb") as f:
            data = bytearray(f.read())
        # One digit in the middle of the file, turned into another.
        at = len(data) // 2
        while not chr(data[at]).isdigit():
            at += 1
        data[at] = ord("1") if data[at] != ord("1") else ord("2")
        with open(os.path.join(tree, path), "wb") as f:
            f.write(data)
        result = check(tree)
        if result.returncode == 0 or os.path.basename(path) not in result.stdout + result.stderr:
            failures.append(f"a changed byte of {path} passes the check: {result.returncode} {result.stderr}")

if failures:
    print(*failures, sep="\n")
    sys.exit(1)
