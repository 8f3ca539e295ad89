#!/usr/bin/python3
"""The zip users unpack: one folder, named for the project's version, holding
the program, empty bin, pb and pb2 folders, a README that says where the
converter goes and how to run the tool every night, and the task for that.

Usage: check_package.py BUILD_FOLDER CPACK   the zip CPack packs in a build
       check_package.py --release ZIP        a zip made by scripts/release,
                                             whose bytes depend on nothing
                                             but its files
"""
import hashlib
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent
# What unpacks as a folder on Windows too: the MS-DOS folder attribute.
FOLDER_ATTRIBUTES = 0o40755 << 16 | 0x10
PROGRAM_ATTRIBUTES = 0o100755 << 16
FILE_ATTRIBUTES = 0o100644 << 16
TASK_NAMESPACE = "http://schemas.microsoft.com/windows/2004/02/mit/task"


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(mirrorpdf VERSION (\d+\.\d+\.\d+)[\s)]", text, re.MULTILINE)
    assert found, "CMakeLists.txt names no project version"
    return found.group(1)


VERSION = project_version()
FOLDER = f"mirrorpdf-{VERSION}-win32"


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Package(unittest.TestCase):
    zip = None
    program = None  # the program the zip must hold, when known
    released = False

    def test_named_for_the_version_and_the_windows_build(self):
        self.assertEqual(self.zip.name, FOLDER + ".zip")

    def test_unpacks_to_one_ready_folder(self):
        with zipfile.ZipFile(self.zip) as archive, tempfile.TemporaryDirectory() as unpacked:
            archive.extractall(unpacked)
            top = pathlib.Path(unpacked)
            self.assertEqual([entry.name for entry in top.iterdir()], [FOLDER])
            folder = top / FOLDER
            self.assertEqual(sorted(entry.name for entry in folder.iterdir()),
                             ["README.txt", "bin", "mirrorpdf-nightly.xml", "mirrorpdf.exe", "pb", "pb2"])
            for name in ("bin", "pb", "pb2"):
                with self.subTest(folder=name):
                    self.assertTrue((folder / name).is_dir())
                    self.assertEqual(list((folder / name).iterdir()), [])
            if self.program:
                self.assertEqual(digest((folder / "mirrorpdf.exe").read_bytes()), digest(self.program.read_bytes()))

    def test_readme_names_the_version_and_says_where_the_converter_goes(self):
        with zipfile.ZipFile(self.zip) as archive:
            readme = archive.read(FOLDER + "/README.txt").decode("utf-8")
        self.assertEqual(readme.splitlines()[0], "mirrorpdf " + VERSION)
        for words in ("wkhtmltopdf.exe", "bin\\wkhtmltopdf.exe", "pb\\sub\\page.html", "pb2\\sub\\page.pdf"):
            with self.subTest(words=words):
                self.assertIn(words, readme)

    def test_readme_says_where_the_converter_comes_from_and_how_to_run_every_night(self):
        with zipfile.ZipFile(self.zip) as archive:
            readme = archive.read(FOLDER + "/README.txt").decode("utf-8")
        flat = " ".join(readme.split())
        for words in ("installer puts wkhtmltopdf.exe into the bin folder", "copy it from there",
                      "schtasks /Create /TN mirrorpdf /XML mirrorpdf-nightly.xml", "replace C:\\mirrorpdf",
                      "Wake the computer to run this task", "Allow wake timers", "closes the lid",
                      # How to keep the task in the encoding schtasks reads.
                      "ERROR: The task XML is malformed.", "UTF-16 LE", '"Unicode"'):
            with self.subTest(words=words):
                self.assertIn(words, flat)

    def test_nightly_task_is_utf16_le_with_its_byte_order_mark_and_declaration(self):
        # schtasks /Create /XML refuses a UTF-8 task file, with or without
        # its own mark, as malformed; UTF-16 LE after its byte order mark is
        # what it reads whatever the file holds, and the declaration must say
        # so.
        with zipfile.ZipFile(self.zip) as archive:
            data = archive.read(FOLDER + "/mirrorpdf-nightly.xml")
        self.assertEqual(data[:2], b"\xff\xfe", "no UTF-16 LE byte order mark")
        text = data.decode("utf-16-le").removeprefix("\ufeff")
        self.assertTrue(text.startswith('<?xml version="1.0" encoding="UTF-16"?>'), repr(text[:60]))
        # A stretch in another encoding, read as UTF-16, pairs its bytes into
        # other characters: text that is no XML.
        self.assertEqual(ElementTree.fromstring(text).tag, "{%s}Task" % TASK_NAMESPACE)

    def test_nightly_task_wakes_runs_on_battery_has_no_time_limit_and_runs_in_the_tools_folder(self):
        with zipfile.ZipFile(self.zip) as archive:
            data = archive.read(FOLDER + "/mirrorpdf-nightly.xml")
        # Read in whatever encoding its bytes show, so that this test judges
        # the settings alone.
        task = ElementTree.fromstring(data)
        ns = {"t": TASK_NAMESPACE}
        self.assertEqual(task.tag, "{%s}Task" % ns["t"])
        # 1.2, what Windows Vista reads: WakeToRun and the battery settings are
        # in it.
        self.assertEqual(task.get("version"), "1.2")

        def text(path):
            found = task.findall(path, ns)
            self.assertEqual(len(found), 1, path)
            return found[0].text

        triggers = task.findall("t:Triggers/*", ns)
        self.assertEqual([trigger.tag for trigger in triggers], ["{%s}CalendarTrigger" % ns["t"]])
        self.assertRegex(text("t:Triggers/t:CalendarTrigger/t:StartBoundary"), r"^\d{4}-\d\d-\d\dT02:00:00$")
        self.assertEqual(text("t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval"), "1")
        expected = {
            "WakeToRun": "true",
            "DisallowStartIfOnBatteries": "false",
            "StopIfGoingOnBatteries": "false",
            # No limit; the default stops a task after 3 days.
            "ExecutionTimeLimit": "PT0S",
            # A night run still going at the next 02:00 is not run twice.
            "MultipleInstancesPolicy": "IgnoreNew",
            "Enabled": "true",
            "RunOnlyIfIdle": "false",
        }
        for name, value in expected.items():
            with self.subTest(setting=name):
                self.assertEqual(text("t:Settings/t:" + name), value)
        self.assertEqual(text("t:Settings/t:IdleSettings/t:StopOnIdleEnd"), "false")

        execs = task.findall("t:Actions/t:Exec", ns)
        self.assertEqual(len(execs), 1)
        command = text("t:Actions/t:Exec/t:Command")
        folder = text("t:Actions/t:Exec/t:WorkingDirectory")
        # The tool's own folder is the program's, with the same placeholder
        # in both places that the README names.
        self.assertEqual(command, folder + "\\mirrorpdf.exe")
        self.assertEqual(folder, "C:\\mirrorpdf")
        self.assertEqual(task.findall("t:Actions/t:Exec/t:Arguments", ns), [])
        context = task.find("t:Actions", ns).get("Context")
        self.assertEqual([p.get("id") for p in task.findall("t:Principals/t:Principal", ns)], [context])

    def test_released_zip_has_sorted_entries_one_time_and_fixed_modes(self):
        if not self.released:
            self.skipTest("packed by CPack, with the build's times")
        with zipfile.ZipFile(self.zip) as archive:
            entries = archive.infolist()
        names = [entry.filename for entry in entries]
        self.assertEqual(names, sorted(names))
        self.assertEqual(len({entry.date_time for entry in entries}), 1)
        for entry in entries:
            with self.subTest(entry=entry.filename):
                if entry.is_dir():
                    expected = FOLDER_ATTRIBUTES
                elif entry.filename.endswith(".exe"):
                    expected = PROGRAM_ATTRIBUTES
                else:
                    expected = FILE_ATTRIBUTES
                self.assertEqual(entry.external_attr, expected)
                self.assertEqual(entry.extra, b"")


def packed_by_cpack(build, cpack, output):
    subprocess.run([cpack, "-G", "ZIP", "-B", output, "--config", str(build / "CPackConfig.cmake")],
                   cwd=build, check=True, stdout=subprocess.DEVNULL)
    zips = list(pathlib.Path(output).glob("*.zip"))
    assert len(zips) == 1, zips
    return zips[0]


if __name__ == "__main__":
    if sys.argv[1] == "--release":
        sys.argv.pop(1)
        Package.zip = pathlib.Path(sys.argv.pop(1)).resolve()
        Package.released = True
        unittest.main(verbosity=2)
    else:
        build = pathlib.Path(sys.argv.pop(1)).resolve()
        cpack = sys.argv.pop(1)
        with tempfile.TemporaryDirectory() as output:
            Package.zip = packed_by_cpack(build, cpack, output)
            Package.program = build / "mirrorpdf.exe"
            passed = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
        sys.exit(0 if passed else 1)
