#!/usr/bin/python3
"""The FLIC file type (host/gdk-pixbuf/flic.xml) in a private MIME database:
`xdg-mime query filetype` names FLIC files by their magic at offset 4, with or
without an extension, and .cel files by their name."""
import os
import shutil
import sys
import tempfile
import unittest

import desktop_support as support

SKIP = None
if shutil.which("xdg-mime") is None or shutil.which("gio") is None:
    SKIP = "xdg-mime or gio is missing: install xdg-utils and libglib2.0-bin"
if SKIP is not None:
    print("skipped:", SKIP, file=sys.stderr)


@unittest.skipIf(SKIP is not None, SKIP)
class FileTypeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = support.private_mime_database()
        if cls.home is None:
            raise unittest.SkipTest("update-mime-database is missing: install shared-mime-info")
        cls.folder = tempfile.mkdtemp(prefix="flic-file-type-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def query(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(data)
        # xdg-mime asks GIO, which reads the shared MIME database, on a GNOME
        # desktop; elsewhere it may ask file(1), which has a database of its own.
        env = {"XDG_DATA_HOME": self.home, "XDG_CURRENT_DESKTOP": "GNOME"}
        return support.run("xdg-mime", "query", "filetype", path, env=env).stdout.strip()

    def test_flic_files_by_magic_and_by_name(self):
        for sample, name in [("2422.flc", "animation"), ("a.fli", "old-animation"),
                             ("sun.cel", "cel"), ("logo.cel", "logo.cel"),
                             ("a.fli", "a.fli"), ("hopper.fli", "hopper.flc")]:
            with self.subTest(name):
                data = support.read(support.sample(sample))
                self.assertEqual(self.query(name, data), "video/x-flic")


if __name__ == "__main__":
    unittest.main()
