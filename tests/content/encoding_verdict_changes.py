#!/usr/bin/env python3
"""How many of the encoding detector's verdicts on held-out text a change
makes different: for arguing that a mutant of the detector changes nothing
(tests/mutation-equivalents.txt), and for weighing a change of its tuning.

Lays out all of the held-out text the way encoding_accuracy.py lays out a
sample of it (per language and encoding a site of undeclared pages: every
page of about 3 000 characters its text makes, then every paragraph of about
300, then every title of about 30), runs both runners over it, and counts by
length the verdicts that differ (four a page, as the runner writes them) and,
of those, how many each runner reads right. Takes a few minutes and about a
gigabyte of temporary space.

    encoding_verdict_changes.py RUNNER CHANGED_RUNNER

CHANGED_RUNNER is encoding_runner built from the changed code: for a mutant,
put it into src/content, build the target, copy the runner aside and take
the mutant out again.
"""

import collections
import os
import random
import subprocess
import sys
import tempfile

import encoding_accuracy as accuracy

COLUMNS = ["alone", "site", "alone+tld", "site+tld"]


def lay_out(root):
    """Writes the sites; returns the list's path and each page's (codec, kind)."""
    rng = random.Random(28)
    listing, truth = [], {}
    for language, (tld, encodings, man_folders) in accuracy.LANGUAGES.items():
        for codec, _ in encodings:
            pool = accuracy.units(language, man_folders, codec, rng)
            site = f"{language}-{codec}"
            os.makedirs(os.path.join(root, site))
            for kind, length, _ in accuracy.LENGTHS:
                for i, text in enumerate(accuracy.make_pages(pool, length, len(pool) + 1)):
                    page = accuracy.html_page(text if kind == "title" else text[:40], "" if kind == "title" else text)
                    path = f"{site}/{kind}-{i:05}.html"
                    with open(os.path.join(root, path), "wb") as f:
                        f.write(page.encode(codec))
                    listing.append(f"{path}\t{tld}")
                    truth[path] = (codec, kind)
    with open(os.path.join(root, "list"), "w") as f:
        f.write("\n".join(listing) + "\n")
    return os.path.join(root, "list"), truth


def read_right(data, codec, option):
    return option == "utf-8" or data.decode(accuracy.OPTION_CODECS[option], "replace") == data.decode(codec)


def main():
    runners = sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="encoding-verdicts-") as root:
        listing, truth = lay_out(root)
        outputs = [subprocess.run([runner, root, listing], capture_output=True, text=True, check=True).stdout
                   for runner in runners]
        changed = collections.Counter()
        right = [collections.Counter(), collections.Counter()]
        total = 0
        for line, other in zip(*(output.splitlines() for output in outputs)):
            path, *options = line.split("\t")
            other_path, *other_options = other.split("\t")
            assert path == other_path
            total += len(options)
            if options == other_options:
                continue
            codec, kind = truth[path]
            with open(os.path.join(root, path), "rb") as f:
                data = f.read()
            for a, b in zip(options, other_options):
                if a != b:
                    changed[kind] += 1
                    right[0][kind] += read_right(data, codec, a)
                    right[1][kind] += read_right(data, codec, b)
    print(f"{sum(changed.values())} of {total} verdicts changed on held-out text")
    for kind, _, _ in accuracy.LENGTHS:
        print(f"  {kind + 's:':<12}{changed[kind]:>8} changed, read right by the first runner in {right[0][kind]}, "
              f"by the second in {right[1][kind]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
