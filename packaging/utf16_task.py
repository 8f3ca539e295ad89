#!/usr/bin/python3
"""Writes the nightly task as Task Scheduler imports it: UTF-16 little-endian
with the byte order mark, declaring encoding="UTF-16". schtasks /Create /XML
refuses a UTF-8 task file, with or without a byte order mark; the source
stays UTF-8 so that diffs and editors show it as text.

Usage: utf16_task.py SOURCE TARGET
"""
import pathlib
import sys

SOURCE_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'
TARGET_DECLARATION = '<?xml version="1.0" encoding="UTF-16"?>\n'


def convert(text):
    # The declaration must name the encoding the bytes are in; a source that
    # declares anything else is not silently shipped with a wrong one.
    if not text.startswith(SOURCE_DECLARATION):
        raise SystemExit(f"utf16_task: the source does not begin with {SOURCE_DECLARATION.strip()}")
    return ("\ufeff" + TARGET_DECLARATION + text[len(SOURCE_DECLARATION):]).encode("utf-16-le")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, target = (pathlib.Path(argument) for argument in sys.argv[1:])
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(convert(source.read_text(encoding="utf-8")))
