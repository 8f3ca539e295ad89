#!/usr/bin/python3
"""check_package.py refuses a zip whose nightly task is in any encoding that
schtasks /Create /XML refuses: the zip is copied with only the task's bytes
changed, and the check must then fail on the task's encoding and on nothing
else.

Usage: task_encoding_faults.py ZIP   a zip that passes check_package.py --release
"""
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
TASK = "/mirrorpdf-nightly.xml"
ENCODING_TEST = "test_nightly_task_is_utf16_le_with_its_byte_order_mark_and_declaration"
UTF8 = '<?xml version="1.0" encoding="UTF-8"?>'
UTF16 = '<?xml version="1.0" encoding="UTF-16"?>'


def utf16(text):
    return ("\ufeff" + text).encode("utf-16-le")


def mixed(text):
    # The declaration in UTF-16, the rest left as it was.
    head, rest = text.split("\n", 1)
    return utf16(head + "\n") + rest.encode("utf-8")


class TaskEncoding(unittest.TestCase):
    zip = None

    def test_every_encoding_schtasks_refuses_fails_the_check(self):
        with zipfile.ZipFile(self.zip) as archive:
            entries = [(info, archive.read(info)) for info in archive.infolist()]
        shipped = next(data for info, data in entries if info.filename.endswith(TASK))
        text = shipped[2:].decode("utf-16-le")
        as_utf8 = text.replace(UTF16, UTF8, 1)
        source = (SOURCE / "packaging/mirrorpdf-nightly.xml").read_bytes()
        faults = {
            "the repository's UTF-8 source": source,
            "UTF-8 with its byte order mark": b"\xef\xbb\xbf" + as_utf8.encode("utf-8"),
            "UTF-16 LE without a byte order mark": text.encode("utf-16-le"),
            "UTF-16 BE with its byte order mark": ("\ufeff" + text).encode("utf-16-be"),
            "UTF-16 LE declaring UTF-8": utf16(as_utf8),
            "UTF-16 LE only as far as the declaration": mixed(text),
        }
        for fault, data in faults.items():
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as folder:
                doctored = pathlib.Path(folder) / self.zip.name
                with zipfile.ZipFile(doctored, "w") as archive:
                    for info, original in entries:
                        archive.writestr(info, data if info.filename.endswith(TASK) else original)
                run = subprocess.run([sys.executable, HERE / "check_package.py", "--release", doctored],
                                     capture_output=True, text=True)
                failed = set(re.findall(r"^(?:FAIL|ERROR): (test_\w+)", run.stderr, re.MULTILINE))
                self.assertNotEqual(run.returncode, 0, run.stderr)
                self.assertIn(ENCODING_TEST, failed, run.stderr)
                self.assertEqual({name for name in failed if "nightly_task" not in name}, set(), run.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    TaskEncoding.zip = pathlib.Path(sys.argv.pop(1)).resolve()
    unittest.main(verbosity=2)
