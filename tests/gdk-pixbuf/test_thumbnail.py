#!/usr/bin/python3
"""`flic thumbnail -s SIZE INPUT OUTPUT.png`, as a file manager runs it
through the installed flic.thumbnailer entry: the postage stamp when it is at
least as large as asked, else page 1 scaled down in colour."""
import os
import shutil
import tempfile
import unittest

from PIL import Image, ImageChops, ImageStat

import desktop_support as support

PAGES = support.ModulePages()


def opened(path):
    with Image.open(path) as image:
        image.load()
        return image.copy()


class ThumbnailTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="flic-thumbnail-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def thumbnail(self, name, size, **kwargs):
        output = os.path.join(self.folder, "thumbnail.png")
        result = support.run(support.FLIC, "thumbnail", "-s", size, support.sample(name), output,
                             **kwargs)
        return result if result.returncode != 0 else opened(output)

    def stamp(self, name):
        output = os.path.join(self.folder, "stamp.png")
        support.run(support.FLIC, "stamp", support.sample(name), "-o", output)
        return opened(output).convert("RGB")

    def test_stamp_when_large_enough(self):
        # 2422.flc and logo.cel have stamps of 100 x 63 and 60 x 63.
        for name, size in [("2422.flc", 100), ("2422.flc", 63), ("logo.cel", 63)]:
            with self.subTest(name=name, size=size):
                thumbnail = self.thumbnail(name, size)
                stamp = self.stamp(name)
                self.assertEqual(thumbnail.mode, "RGB")
                if max(stamp.size) == size:
                    self.assertEqual(thumbnail.tobytes(), stamp.tobytes())
                else:
                    self.assertEqual(max(thumbnail.size), size)

    def test_page_one_otherwise(self):
        # (file, size, thumbnail size): no stamp, a stamp too small, a picture
        # smaller than asked (kept as it is).
        cases = [("hopper.fli", 64, (64, 64)), ("2422.flc", 128, (128, 80)),
                 ("num3.fli", 256, (256, 192)), ("logo.cel", 128, (84, 88)),
                 ("red2.cel", 100, (37, 36))]
        for name, size, expected in cases:
            with self.subTest(name=name, size=size):
                thumbnail = self.thumbnail(name, size)
                self.assertEqual(thumbnail.size, expected)
                page = PAGES.of(support.sample(name))[0]
                if page.size == expected:
                    self.assertEqual(thumbnail.tobytes(), page.tobytes())
                    continue
                # Colours are averaged: close to the page scaled by Pillow's box filter.
                reference = page.resize(expected, Image.BOX)
                difference = ImageStat.Stat(ImageChops.difference(thumbnail, reference)).mean
                self.assertLess(max(difference), 8, difference)

    def test_output_that_exists_is_replaced(self):
        # Thumbnail factories hand over a temporary file they made themselves.
        output = os.path.join(self.folder, "made-by-the-factory.png")
        open(output, "wb").close()
        support.run(support.FLIC, "thumbnail", "-s", 32, support.sample("sun.cel"), output)
        self.assertEqual(max(opened(output).size), 32)

    def test_failures(self):
        not_flic = os.path.join(self.folder, "not.flc")
        with open(not_flic, "wb") as file:
            file.write(bytes(300))
        output = os.path.join(self.folder, "out.png")
        cases = [(["-s", "64", not_flic, output], 1, "not a FLIC file"),
                 (["-s", "0", support.sample("sun.cel"), output], 2, "-s"),
                 (["-s", "64", support.sample("sun.cel"), output + ".gif"], 1, ".png"),
                 (["-s", "64", support.sample("sun.cel")], 2, "")]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments):
                result = support.run(support.FLIC, "thumbnail", *arguments, ok=False)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        PAGES.close()
