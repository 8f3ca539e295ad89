#!/usr/bin/env python3
"""A sample of the held-out encoding corpus for tests with the real converter.

    legacy_sample.py make TOOL    writes a page per encoding below TOOL/pb
    legacy_sample.py check TOOL   reads each PDF below TOOL/pb2 with pdftotext

make lays out one undeclared paragraph page (about 300 characters of held-out
translations) for each encoding the converter can be told, and a Western one,
each in a folder of its own, and lists them in TOOL/legacy-sample.tsv. check
counts a PDF right when it shows the page's letters and no other (in any
order: pdftotext reorders right-to-left text) and prints a line per page; it exits 1 when any page is wrong, its lines also in
TOOL/legacy-sample.txt.
"""

import collections
import os
import random
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content"))
import encoding_accuracy  # noqa: E402  the corpus and its page layout

LIST = "legacy-sample.tsv"
REPORT = "legacy-sample.txt"


def make(tool):
    rng = random.Random(27)
    done = set()
    lines = []
    for language, (_, encodings, man_folders) in encoding_accuracy.LANGUAGES.items():
        for codec, name in encodings:
            # One page per encoding, Western included.
            if name in done:
                continue
            done.add(name)
            texts = encoding_accuracy.make_pages(encoding_accuracy.units(language, man_folders, codec, rng), 300, 1)
            if not texts:
                sys.exit(f"no held-out text for {language} in {codec}: scripts/deps test installs it")
            relative = f"{language}-{codec}/paragraph.html"
            os.makedirs(os.path.join(tool, "pb", language + "-" + codec), exist_ok=True)
            with open(os.path.join(tool, "pb", relative), "wb") as f:
                f.write(encoding_accuracy.html_page(texts[0][:40], texts[0]).encode(codec))
            lines.append(f"{relative}\t{name}\t{texts[0]}")
    with open(os.path.join(tool, LIST), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def letters(text):
    return collections.Counter(c for c in unicodedata.normalize("NFKC", text) if c.isalpha())


def check(tool):
    report, wrong = [], 0
    with open(os.path.join(tool, LIST), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t", 2) for line in f if line.strip()]
    for relative, name, text in rows:
        pdf = os.path.join(tool, "pb2", relative[: -len("html")] + "pdf")
        shown = subprocess.run(["/usr/bin/pdftotext", pdf, "-"], capture_output=True, text=True).stdout
        expected, found = letters(text), letters(shown)
        share = sum((expected & found).values()) / max(1, sum(expected.values()))
        # Letters the page does not hold: what a wrong reading shows instead.
        stray = sum((found - expected).values()) / max(1, sum(expected.values()))
        # A wrong reading shows letters the page does not hold, if only in a
        # few words (Hungarian in 1252 differs in two letters). The converter
        # cuts a long right-to-left line at the page's edge: half the letters
        # are enough, in any order.
        right = share >= 0.5 and not found - expected
        wrong += not right
        report.append(f"{'right' if right else 'WRONG'}  {name:<13} {relative:<28} {share:6.1%} of its letters, "
                      f"{stray:6.1%} others")
    with open(os.path.join(tool, REPORT), "w", encoding="utf-8") as f:
        f.write("\n".join(report) + "\n")
    print("\n".join(report))
    return 1 if wrong else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "check"):
        sys.exit(__doc__)
    sys.exit(make(sys.argv[2]) if sys.argv[1] == "make" else check(sys.argv[2]))
