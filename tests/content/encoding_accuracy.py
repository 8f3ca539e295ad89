#!/usr/bin/env python3
"""The encoding detector's accuracy on text it was never trained on.

Makes a corpus in a temporary folder of its own from the held-out
translations (the gtk20, gtk20-properties, gtk30, gtk30-properties and
Linux-PAM domains, and the manpages-* packages): for each language and legacy
encoding a site (a folder) of undeclared HTML pages, pages of about 3 000
characters first, then paragraphs of about 300, then titles of about 30. Runs
encoding_runner over it, counts a page right when the option it would get
makes the converter read the page's own text (no option: Windows-1252), and
prints the accuracy per encoding and length, before (the converter's default)
and after. Fails when a target is missed.

    encoding_accuracy.py RUNNER
"""

import collections
import glob
import gzip
import html
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

LOCALE = "/usr/share/locale"
HELD_OUT_DOMAINS = ["gtk30", "gtk30-properties", "gtk20", "gtk20-properties", "Linux-PAM"]

# language -> (ccTLD, [(Python codec of the page, name of the encoding in the table)], man page folders)
LANGUAGES = {
    "ru": ("ru", [("cp1251", "windows-1251"), ("koi8_r", "KOI8-R")], ["ru"]),
    "uk": ("ua", [("cp1251", "windows-1251"), ("koi8_u", "KOI8-U")], ["uk"]),
    "bg": ("bg", [("cp1251", "windows-1251")], []),
    "sr": ("rs", [("cp1251", "windows-1251")], ["sr"]),
    "mk": ("mk", [("cp1251", "windows-1251")], ["mk"]),
    "be": ("by", [("cp1251", "windows-1251")], []),
    "cs": ("cz", [("cp1250", "windows-1250"), ("iso8859_2", "ISO-8859-2")], ["cs"]),
    "pl": ("pl", [("cp1250", "windows-1250"), ("iso8859_2", "ISO-8859-2")], ["pl"]),
    "hu": ("hu", [("cp1250", "windows-1250"), ("iso8859_2", "ISO-8859-2")], ["hu"]),
    "sk": ("sk", [("cp1250", "windows-1250"), ("iso8859_2", "ISO-8859-2")], []),
    "sl": ("si", [("cp1250", "windows-1250"), ("iso8859_2", "ISO-8859-2")], []),
    "hr": ("hr", [("cp1250", "windows-1250"), ("iso8859_2", "ISO-8859-2")], []),
    "ro": ("ro", [("cp1250", "windows-1250"), ("iso8859_2", "ISO-8859-2")], ["ro"]),
    "el": ("gr", [("cp1253", "windows-1253"), ("iso8859_7", "ISO-8859-7")], ["el"]),
    "tr": ("tr", [("cp1254", "windows-1254")], ["tr"]),
    "he": ("il", [("cp1255", "windows-1255")], []),
    "ar": ("eg", [("cp1256", "windows-1256")], []),
    "fa": ("ir", [("cp1256", "windows-1256")], []),
    "lt": ("lt", [("cp1257", "windows-1257")], []),
    "lv": ("lv", [("cp1257", "windows-1257")], []),
    "et": ("ee", [("cp1257", "windows-1257")], []),
    "th": ("th", [("cp874", "windows-874")], []),
    "ja": ("jp", [("shift_jis", "Shift_JIS"), ("euc_jp", "EUC-JP")], ["ja"]),
    "zh_CN": ("cn", [("gbk", "GBK")], ["zh_CN"]),
    "zh_TW": ("tw", [("big5", "Big5")], ["zh_TW"]),
    "ko": ("kr", [("euc_kr", "EUC-KR")], []),
    "de": ("de", [("cp1252", "windows-1252")], ["de"]),
    "fr": ("fr", [("cp1252", "windows-1252")], ["fr"]),
    "es": ("es", [("cp1252", "windows-1252")], ["es"]),
    "pt": ("pt", [("cp1252", "windows-1252")], []),
    "pt_BR": ("br", [("cp1252", "windows-1252")], ["pt_BR"]),
    "nl": ("nl", [("cp1252", "windows-1252")], ["nl"]),
    "sv": ("se", [("cp1252", "windows-1252")], ["sv"]),
    "it": ("it", [("cp1252", "windows-1252")], ["it"]),
    "da": ("dk", [("cp1252", "windows-1252")], ["da"]),
    "nb": ("no", [("cp1252", "windows-1252")], []),
    "fi": ("fi", [("cp1252", "windows-1252")], ["fi"]),
    "ca": ("es", [("cp1252", "windows-1252")], []),
}

# How the converter reads each option the detector gives.
OPTION_CODECS = {
    "-": "cp1252", "windows-1250": "cp1250", "windows-1251": "cp1251", "windows-1253": "cp1253",
    "windows-1254": "cp1254", "windows-1255": "cp1255", "windows-1256": "cp1256", "windows-1257": "cp1257",
    "KOI8-U": "koi8_u", "ISO-8859-2": "iso8859_2", "ISO-8859-7": "iso8859_7", "TIS-620": "cp874",
    "Shift_JIS": "shift_jis", "EUC-JP": "euc_jp", "GBK": "gbk", "Big5": "big5", "EUC-KR": "cp949",
}

LENGTHS = [("page", 3000, 6), ("paragraph", 300, 20), ("title", 30, 20)]
TARGETS = {"page": 0.99, "paragraph": 0.99, "title": 0.95}

# Signs that legacy pages write in ASCII when their encoding lacks them.
PLAIN = str.maketrans({"“": '"', "”": '"', "„": '"', "«": '"', "»": '"', "‘": "'", "’": "'", "‚": "'",
                       "–": "-", "—": "-", "…": "...", "\u00a0": " ", "ș": "ş", "ț": "ţ", "Ș": "Ş", "Ț": "Ţ", "ی": "ي"})


def mo_messages(path):
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if struct.unpack("<I", data[:4])[0] == 0x950412DE else ">"
    _, count, originals, translations = struct.unpack(order + "4I", data[4:20])
    out = []
    for i in range(count):
        olen, ooff = struct.unpack(order + "2I", data[originals + 8 * i:originals + 8 * i + 8])
        tlen, toff = struct.unpack(order + "2I", data[translations + 8 * i:translations + 8 * i + 8])
        original, translated = data[ooff:ooff + olen], data[toff:toff + tlen]
        if olen:
            out.extend(f.decode("utf-8", "replace") for f in translated.split(b"\0")
                       if f and f != original.split(b"\0")[0])
    return out


MARKUP = re.compile(r"<[^>]*>|%[-+ #0-9.*$]*[a-zA-Z]|[_&](?=\w)")
ROFF_ESCAPE = re.compile(r"\\f(\[[^\]]*\]|\(..|.)|\\\(..|\\\[[^\]]*\]|\\\*(\(..|\[[^\]]*\]|.)|\\s[-+]?\d+|\\.")


def clean(text):
    return " ".join(MARKUP.sub("", text).split())


# Man pages that tabulate a character set: lists of every letter of one, not
# text in a language.
CHARACTER_TABLES = re.compile(r"^(iso_8859|iso-8859|iso8859|latin|cp125|koi8|armscii|ascii|charsets|utf-8|utf8|unicode)")


def man_paragraphs(folder):
    paragraphs = []
    for path in sorted(glob.glob(os.path.join("/usr/share/man", folder, "man[1-8]", "*.gz"))):
        if CHARACTER_TABLES.match(os.path.basename(path).lower()):
            continue
        try:
            with gzip.open(path, "rt", encoding="utf-8") as f:
                lines = f.read().splitlines()
        except (OSError, UnicodeDecodeError):
            continue
        current = []
        for line in lines:
            if line.startswith((".", "'")) or not line.strip():
                if current:
                    paragraphs.append(" ".join(current))
                    current = []
                continue
            current.append(ROFF_ESCAPE.sub(lambda m: "-" if m.group(0) == "\\-" else "", line).strip())
        if current:
            paragraphs.append(" ".join(current))
    return [" ".join(p.split()) for p in paragraphs]


def foreign_share(text):
    letters = [c for c in text if c.isalpha()]
    return sum(ord(c) > 0x7F for c in letters) / max(1, len(letters))


def encodable(text, codec):
    try:
        return text.translate(PLAIN).encode(codec)
    except UnicodeEncodeError:
        return None


def units(language, man_folders, codec, rng):
    """Held-out messages and man page paragraphs that the codec can write, with their bytes."""
    messages = []
    for domain in HELD_OUT_DOMAINS:
        path = os.path.join(LOCALE, language, "LC_MESSAGES", domain + ".mo")
        if os.path.exists(path):
            messages.extend(clean(m) for m in mo_messages(path))
    latin = codec in ("cp1252", "cp1250", "iso8859_2", "cp1254", "cp1257")
    least = 0.02 if latin else 0.5
    paragraphs = [p for folder in man_folders for p in man_paragraphs(folder)]
    out = []
    for text in messages + paragraphs:
        if text and foreign_share(text) >= least and encodable(text, codec) is not None:
            out.append(text.translate(PLAIN))
    rng.shuffle(out)
    return out


def make_pages(pool, length, count):
    pages, current = [], []
    for text in pool:
        if length <= 40:
            if 20 <= len(text) <= 45:
                pages.append(text)
        else:
            current.append(text)
            if sum(len(t) + 1 for t in current) >= length:
                pages.append(" ".join(current)[:length + length // 5])
                current = []
        if len(pages) == count:
            break
    return pages


def html_page(title, body):
    paragraphs = "".join(f"<p>{html.escape(p)}</p>\n" for p in re.split(r"(?<=[.!?。])\s+", body) if p)
    return (f"<!DOCTYPE html>\n<html>\n<head>\n<title>{html.escape(title)}</title>\n"
            f"<link rel=\"stylesheet\" href=\"../style.css\">\n</head>\n<body>\n{paragraphs}</body>\n</html>\n")


def main():
    runner = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else None  # a folder to keep the corpus in, for working on it
    rng = random.Random(28)
    with tempfile.TemporaryDirectory(prefix="encoding-accuracy-") as temp:
        root = keep or temp
        listing, truth = [], {}
        for language, (tld, encodings, man_folders) in LANGUAGES.items():
            for codec, name in encodings:
                pool = units(language, man_folders, codec, rng)
                site = f"{language}-{codec}"
                os.makedirs(os.path.join(root, site))
                for kind, length, count in LENGTHS:
                    texts = make_pages(pool, length, count)
                    # Some languages have little held-out text: fewer pages then.
                    if not texts:
                        sys.exit(f"too little held-out text for {site} {kind}s: scripts/deps test installs it")
                    for i, text in enumerate(texts):
                        page = html_page(text if kind == "title" else text[:40], "" if kind == "title" else text)
                        path = f"{site}/{kind}-{i:02}.html"
                        data = page.encode(codec)
                        with open(os.path.join(root, path), "wb") as f:
                            f.write(data)
                        listing.append(f"{path}\t{tld}")
                        truth[path] = (language, codec, name, kind, data)
        with open(os.path.join(root, "list"), "w") as f:
            f.write("\n".join(listing) + "\n")
        result = subprocess.run([runner, root, os.path.join(root, "list")], capture_output=True, text=True,
                                check=True)

        right = collections.defaultdict(lambda: [0, 0, 0, 0, 0, 0])  # (name, kind) -> before, 4 verdicts, total
        wrong_western = []
        for line in result.stdout.splitlines():
            path, *options = line.split("\t")
            language, codec, name, kind, data = truth[path]
            text = data.decode(codec)
            counts = right[(name, kind)]
            counts[5] += 1
            counts[0] += data.decode("cp1252", "replace") == text
            for i, option in enumerate(options):
                ok = option == "utf-8" or data.decode(OPTION_CODECS[option], "replace") == text
                counts[1 + i] += ok
                if not ok and name == "windows-1252":
                    wrong_western.append(f"{path}: {option}")

        names = sorted({name for name, _ in right}, key=lambda n: (n == "windows-1252", n))
        print("Right / all, by encoding and length. before: the converter's default; then the detector alone,")
        print("among its site's pages, and both again with the country's domain as a hint.\n")
        print(f"{'encoding':<14}{'length':<11}{'before':>8}{'alone':>8}{'site':>8}{'alone+tld':>11}"
              f"{'site+tld':>10}{'pages':>7}")
        totals = collections.defaultdict(lambda: [0] * 6)
        for name in names:
            for kind, _, _ in LENGTHS:
                counts = right[(name, kind)]
                cells = "".join(f"{100 * c / counts[5]:>{w}.1f}" for c, w in zip(counts[:5], (8, 8, 8, 11, 10)))
                print(f"{name:<14}{kind:<11}{cells}{counts[5]:>7}")
                group = "Western" if name == "windows-1252" else "others"
                for i in range(6):
                    totals[(group, kind)][i] += counts[i]
        print()
        failures = []
        for (group, kind), counts in sorted(totals.items()):
            cells = "".join(f"{100 * c / counts[5]:>{w}.1f}" for c, w in zip(counts[:5], (8, 8, 8, 11, 10)))
            print(f"{'all ' + group:<14}{kind:<11}{cells}{counts[5]:>7}")
            if group == "others":
                # Titles count among their site's pages; pages and paragraphs alone.
                column = 2 if kind == "title" else 1
                if counts[column] < TARGETS[kind] * counts[5]:
                    failures.append(f"{kind}s: {100 * counts[column] / counts[5]:.1f} % right, below "
                                    f"{100 * TARGETS[kind]:.0f} %")
        for line in wrong_western:
            failures.append(f"Western page read otherwise: {line}")
        if failures:
            print("\n" + "\n".join(failures))
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
