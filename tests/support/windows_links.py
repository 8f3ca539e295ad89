#!/usr/bin/env python3
"""The host side of the bridge (bridge.cc): runs Debian's wkhtmltopdf on a page
the Windows tool handed over, so that the PDF's links read as the Windows
builds of the converter write them.

    windows_links.py ROOT OUTPUT DRIVE DRIVE_HOST [NAME HOST]... -- OPTION...

ROOT is the folder everything happens in, OUTPUT the PDF to write, which the
bridge has found to lie inside it. The input page is the Windows path
DRIVE\\NAME\\... as the tool handed it (names possibly in 8.3 short form),
each level's host path beside it.

The converter resolves relative links against the input path it was given, so
it is given one of the same names: a view inside ROOT holds the handed path's
folders, each filled with links to the entries of the real folder it stands
for, and the page itself as a link. After the converter, each link URI that is
a file: URL is rewritten to the Windows builds' form, file:///C:/dir/a%20b.html:
a path in the view read as the drive's, a drive path the page gave as it is,
any other host path on Wine's Z: drive (which maps /); each character
percent-encoded as its Latin-1 byte where a URI needs it, '?' where Latin-1
lacks it. The cross-reference table is rewritten to match.

Exits with the converter's status; 2 on wrong arguments, 3 when the view
cannot be made.
"""

import os
import re
import subprocess
import sys
import tempfile

CONVERTER = "/usr/bin/wkhtmltopdf"

# Characters a URI path holds as they are (RFC 3986 pchar and '/'), which the
# Windows builds leave unencoded.
PLAIN = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/")


class View:
    """The handed path's folders inside ROOT, each holding links to what the
    real folder holds, so every relative link reaches what it reaches on
    Windows. Only folders inside ROOT are filled: the converter may read
    nothing outside the folder it is allowed, which lies inside ROOT, and a
    view left behind leads nowhere else."""

    PREFIX = ".bridge-view-"

    def __init__(self, root, drive):
        self.root = root
        self.drive = drive
        self.base = tempfile.mkdtemp(prefix=self.PREFIX, dir=root)
        self.top = os.path.join(self.base, drive[0])
        self.folders = [self.base]
        self.links = []

    def fill(self, drive_host, chain):
        """Makes the folders of chain (name, host path) below the drive's; the
        last name is the page's, its path then self.page."""
        os.mkdir(self.top)
        self.folders.append(self.top)
        here, real = self.top, drive_host
        for at, (name, host) in enumerate(chain):
            resolved = os.path.realpath(real)
            if resolved == self.root or resolved.startswith(self.root + "/"):
                for entry in os.listdir(real):
                    if entry != name and not entry.startswith(self.PREFIX):
                        self.link(os.path.join(real, entry), os.path.join(here, entry))
            if at + 1 == len(chain):
                self.page = os.path.join(here, name)
                self.link(host, self.page)
            else:
                here = os.path.join(here, name)
                os.mkdir(here)
                self.folders.append(here)
            real = host

    def link(self, target, name):
        os.symlink(target, name)
        self.links.append(name)

    def remove(self):
        # Only what was made here: the links themselves, never what they
        # name, then the folders, deepest first.
        for name in self.links:
            if os.path.islink(name):
                os.unlink(name)
        for folder in reversed(self.folders):
            os.rmdir(folder)

    def windows_path(self, host_path):
        if host_path == self.top or host_path.startswith(self.top + "/"):
            return self.drive + host_path[len(self.top) :]
        # A drive path the page itself gave (file:///C:/...) is no host path.
        if re.match(r"/[A-Za-z]:(/|$)", host_path):
            return host_path[1:]
        return "Z:" + host_path


def percent_decoded(text):
    return re.sub(rb"%([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text)


def windows_uri(uri, view):
    """The URI as the Windows builds write it for the same file; None for
    any URI that is no file: URL of this machine."""
    match = re.match(rb"(?i)file://(localhost)?(/[^?#]*)(.*)$", uri, re.S)
    if not match:
        return None
    path = percent_decoded(match.group(2)).decode("utf-8", "surrogateescape")
    encoded = "".join(
        c if c in PLAIN else "%%%02X" % ord(c) if ord(c) < 0x100 else "?" for c in view.windows_path(path)
    )
    return b"file:///" + encoded.encode("ascii") + match.group(3)


def literal_string(data, at):
    """The literal string whose '(' is at data[at]: its bytes and the offset
    just past its ')'; None where it does not end. The host converter escapes
    only parentheses and backslashes."""
    out, depth, at = bytearray(), 1, at + 1
    while at < len(data):
        c = data[at]
        if c == ord("\\"):
            at += 1
            if at == len(data):
                return None
            c = data[at]
        elif c == ord("("):
            depth += 1
        elif c == ord(")"):
            depth -= 1
            if depth == 0:
                return bytes(out), at + 1
        out.append(c)
        at += 1
    return None


def written_string(value):
    return b"(" + re.sub(rb"([()\\])", rb"\\\1", value) + b")"


def rewrite_links(data, view):
    """The PDF with its file: link URIs in the Windows form and its one
    cross-reference table moved to match; None where the file is not laid
    out as the host converter writes it."""
    end = re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", data)
    if not end:
        return None
    xref = int(end.group(1))
    table = re.compile(rb"xref\r?\n").match(data, xref)
    if not table:
        return None
    # Each entry: where its offset's ten digits are, and the offset.
    entries = []
    at = table.end()
    while True:
        section = re.compile(rb"(\d+) (\d+)\s*\r?\n").match(data, at)
        if not section:
            break
        at = section.end()
        for _ in range(int(section.group(2))):
            entry = re.compile(rb"(\d{10}) (\d{5}) ([nf])").match(data, at)
            if not entry:
                return None
            if entry.group(3) == b"n":
                entries.append((at, int(entry.group(1))))
            at += 20

    # The URIs of each object, up to its stream where it has one.
    edits = []
    for _, offset in entries:
        stop = data.find(b"endobj", offset)
        if stop < 0:
            return None
        stream = data.find(b"stream", offset, stop)
        body_end = stream if stream >= 0 else stop
        for uri in re.compile(rb"/URI\s*\(").finditer(data, offset, body_end):
            parsed = literal_string(data, uri.end() - 1)
            if parsed is None:
                return None
            value, after = parsed
            new = windows_uri(value, view)
            if new is not None and new != value:
                edits.append((uri.end() - 1, after, written_string(new)))

    def moved(offset):
        return offset + sum(len(text) - (stop - start) for start, stop, text in edits if start < offset)

    out, last = bytearray(), 0
    for start, stop, text in sorted(edits):
        out += data[last:start] + text
        last = stop
    out += data[last:]
    for place, offset in entries:
        new_place = moved(place)
        out[new_place : new_place + 10] = b"%010d" % moved(offset)
    digits = end.start(1) + len(out) - len(data)
    out[digits : digits + len(end.group(1))] = str(moved(xref)).encode()
    return bytes(out)


def main(argv):
    split = argv.index("--")
    root, output, drive, drive_host, *pairs = argv[1:split]
    options = argv[split + 1 :]
    if len(pairs) < 2 or len(pairs) % 2:
        return 2
    try:
        view = View(root, drive)
    except OSError as error:
        print(f"windows_links: no view: {error}", file=sys.stderr)
        return 3
    try:
        try:
            view.fill(drive_host, list(zip(pairs[0::2], pairs[1::2])))
        except OSError as error:
            print(f"windows_links: no view: {error}", file=sys.stderr)
            return 3
        status = subprocess.call([CONVERTER, "--quiet", *options, view.page, output])
        try:
            with open(output, "rb") as f:
                data = f.read()
        except OSError:
            return status
        rewritten = rewrite_links(data, view)
        if rewritten is None:
            print(f"windows_links: links of {output} left as written", file=sys.stderr)
        elif rewritten != data:
            with open(output, "wb") as f:
                f.write(rewritten)
        return status
    finally:
        view.remove()

if __name__ == "__main__":
    sys.exit(main(sys.argv))
