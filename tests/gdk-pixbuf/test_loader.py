#!/usr/bin/python3
"""The gdk-pixbuf loader as image viewers drive it: GdkPixbuf from Python,
with a loader cache that lists the build tree's loader alone
(GDK_PIXBUF_MODULE_FILE) and the FLIC file type in a private MIME database,
so that nothing needs installing. Every picture is compared with the
module's page, as `flic extract` writes it."""
import os
import shutil
import sys
import tempfile
import unittest

import desktop_support as support

# GLib looks at XDG_DATA_HOME once: it is set before gi is imported.
DATA_HOME = support.private_mime_database()
if DATA_HOME is not None:
    os.environ["XDG_DATA_HOME"] = DATA_HOME

SKIP = None
try:
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
except (ImportError, ValueError) as error:
    SKIP = f"GdkPixbuf from Python is missing ({error}): install python3-gi gir1.2-gdkpixbuf-2.0"
if SKIP is None and DATA_HOME is None:
    SKIP = "update-mime-database is missing: install shared-mime-info"
if SKIP is not None:
    print("skipped:", SKIP, file=sys.stderr)

ZERO_DELAY_SHOWN_MS = 50
PAGES = support.ModulePages()


def rgb(pixbuf):
    """The pixbuf's pixels as rows of RGB bytes without padding."""
    assert pixbuf.get_n_channels() == 3 and not pixbuf.get_has_alpha()
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.read_pixel_bytes().get_data()
    return b"".join(data[y * stride:y * stride + width * 3] for y in range(height))


def at(start, milliseconds):
    """A GTimeVal milliseconds after start (seconds)."""
    time = GLib.TimeVal()
    total = start * 1000000 + milliseconds * 1000
    time.tv_sec, time.tv_usec = divmod(total, 1000000)
    return time


def load_by_stream(data, piece=1000, kind=None):
    """Feeds the bytes to a GdkPixbufLoader as viewers do (of the loader named
    kind, or the one the bytes call for); the loader and the error that
    writing or closing it gave, if any."""
    loader = GdkPixbuf.PixbufLoader.new_with_type(kind) if kind else GdkPixbuf.PixbufLoader()
    try:
        for i in range(0, len(data), piece):
            loader.write(data[i:i + piece])
    except GLib.Error as error:
        return loader, error
    try:
        loader.close()
    except GLib.Error as error:
        return loader, error
    return loader, None


@unittest.skipIf(SKIP is not None, SKIP)
class LoaderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="flic-loader-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def copy(self, name, as_name, data=None):
        path = os.path.join(self.folder, as_name)
        with open(path, "wb") as out:
            out.write(data if data is not None else support.read(support.sample(name)))
        return path

    def assertPage(self, pixbuf, path, number, message=""):
        page = PAGES.of(path)[number - 1]
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), page.size, message)
        self.assertTrue(rgb(pixbuf) == page.tobytes(), f"page {number} differs {message}")

    def assertPlays(self, animation, path, pages, delay):
        """Every page at its time and for its delay, then page 1 again."""
        shown = delay or ZERO_DELAY_SHOWN_MS
        iterator = animation.get_iter(at(1000, 0))
        self.assertPage(iterator.get_pixbuf(), path, 1)
        self.assertEqual(iterator.get_delay_time(), shown)
        for number in range(2, pages + 1):
            self.assertTrue(iterator.advance(at(1000, (number - 1) * shown)))
            self.assertPage(iterator.get_pixbuf(), path, number)
            self.assertEqual(iterator.get_delay_time(), shown, f"page {number}")
        # Through the ring frame back to page 1.
        self.assertTrue(iterator.advance(at(1000, pages * shown)))
        self.assertPage(iterator.get_pixbuf(), path, 1, "after the last page")


@unittest.skipIf(SKIP is not None, SKIP)
class StaticPictureTest(LoaderTest):
    def test_page_one_of_every_sample(self):
        for name in support.SAMPLE_NAMES:
            with self.subTest(name):
                path = support.sample(name)
                self.assertPage(GdkPixbuf.Pixbuf.new_from_file(path), path, 1)

    def test_known_by_magic_without_extension(self):
        for name, as_name in [("2422.flc", "flc-file"), ("a.fli", "fli-file"),
                              ("logo.cel", "logo.cel")]:
            with self.subTest(name):
                path = self.copy(name, as_name)
                self.assertPage(GdkPixbuf.Pixbuf.new_from_file(path), path, 1)
                found, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
                self.assertEqual(found.get_name(), "flic")
                self.assertEqual((width, height), PAGES.of(path)[0].size)

    def test_scaled_on_request(self):
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(support.sample("2422.flc"), 80, 50)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (80, 50))

    def test_not_flic(self):
        header = bytearray(support.read(support.sample("2422.flc"))[:128])
        header[4:6] = b"\x12\xAE"
        path = self.copy("2422.flc", "bad.flc", bytes(header) + bytes(1000))
        with self.assertRaises(GLib.Error):
            GdkPixbuf.Pixbuf.new_from_file(path)
        loader, error = load_by_stream(bytes(header) + bytes(1000), kind="flic")
        self.assertIsNotNone(error)
        self.assertIn("not a FLIC file", error.message)


@unittest.skipIf(SKIP is not None, SKIP)
class AnimationTest(LoaderTest):
    def test_every_page_of_every_sample_at_its_delay(self):
        for name in support.SAMPLE_NAMES:
            with self.subTest(name):
                path = support.sample(name)
                animation = GdkPixbuf.PixbufAnimation.new_from_file(path)
                pages = support.REFS[name]["frameCount"]
                self.assertEqual((animation.get_width(), animation.get_height()),
                                 PAGES.of(path)[0].size)
                self.assertPage(animation.get_static_image(), path, 1)
                if pages == 1:
                    self.assertTrue(animation.is_static_image())
                    self.assertEqual(animation.get_iter(at(1000, 0)).get_delay_time(), -1)
                    continue
                self.assertFalse(animation.is_static_image())
                self.assertPlays(animation, path, pages, support.delay_ms(name))

    def test_fli_delay_in_seventieths(self):
        animation = GdkPixbuf.PixbufAnimation.new_from_file(support.sample("a.fli"))
        self.assertEqual(animation.get_iter(at(1000, 0)).get_delay_time(), 71)  # speed 5

    def test_stream_as_viewers_read_it(self):
        path = support.sample("sun.cel")
        loader, error = load_by_stream(support.read(path), piece=333)
        self.assertIsNone(error)
        self.assertPage(loader.get_pixbuf(), path, 1)
        self.assertPlays(loader.get_animation(), path, 10, support.delay_ms("sun.cel"))

    def test_time_passed_over(self):
        path = support.sample("sdl_sample.flc")
        iterator = GdkPixbuf.PixbufAnimation.new_from_file(path).get_iter(at(1000, 0))
        self.assertTrue(iterator.advance(at(1000, 149 * 10 + 3)))
        self.assertPage(iterator.get_pixbuf(), path, 150)
        self.assertEqual(iterator.get_delay_time(), 7)  # what is left of page 150
        # A clock that goes back starts the animation over.
        self.assertTrue(iterator.advance(at(999, 0)))
        self.assertPage(iterator.get_pixbuf(), path, 1)

    def test_picture_held_by_the_caller_stays(self):
        path = support.sample("sdl_sample.flc")
        iterator = GdkPixbuf.PixbufAnimation.new_from_file(path).get_iter(at(1000, 0))
        iterator.advance(at(1000, 10))
        held = iterator.get_pixbuf()
        iterator.advance(at(1000, 20))
        self.assertPage(held, path, 2)
        self.assertPage(iterator.get_pixbuf(), path, 3)

    def test_iterators_play_on_their_own(self):
        path = support.sample("sdl_sample.flc")
        animation = GdkPixbuf.PixbufAnimation.new_from_file(path)
        first, second = animation.get_iter(at(1000, 0)), animation.get_iter(at(1000, 500))
        first.advance(at(1000, 600))
        second.advance(at(1000, 600))
        self.assertPage(first.get_pixbuf(), path, 61)
        self.assertPage(second.get_pixbuf(), path, 11)


@unittest.skipIf(SKIP is not None, SKIP)
class DamagedFileTest(LoaderTest):
    def truncated(self, inside_page):
        """2422.flc cut 20 bytes into the frame of a page; the bytes and the
        offset of that frame."""
        data = support.read(support.sample("2422.flc"))
        offsets = support.frame_offsets(data)
        start = offsets[inside_page - 1]
        self.assertGreater(offsets[inside_page] - start, 40)
        return data[:start + 20], start

    def test_truncated_shows_the_pages_before(self):
        data, frame = self.truncated(12)
        path = self.copy("2422.flc", "cut.flc", data)
        good = support.sample("2422.flc")
        loader, error = load_by_stream(data)
        self.assertIsNotNone(error)
        self.assertTrue(error.matches(GdkPixbuf.pixbuf_error_quark(),
                                      GdkPixbuf.PixbufError.CORRUPT_IMAGE))
        self.assertIn("page 12 of 27", error.message)
        self.assertIn(f"byte {frame}", error.message)
        self.assertIn("pages 1 .. 11 are shown", error.message)
        self.assertPlays(loader.get_animation(), good, 11, support.delay_ms("2422.flc"))
        # Page 1 alone is whole: a picture, not a failure.
        self.assertPage(GdkPixbuf.Pixbuf.new_from_file(path), good, 1)
        self.assertPlays(GdkPixbuf.PixbufAnimation.new_from_file(path), good, 11,
                         support.delay_ms("2422.flc"))

    def test_truncated_in_page_one(self):
        data, _ = self.truncated(1)
        path = self.copy("2422.flc", "cut.flc", data)
        for load in (GdkPixbuf.Pixbuf.new_from_file, GdkPixbuf.PixbufAnimation.new_from_file):
            with self.subTest(load.__name__), self.assertRaises(GLib.Error) as raised:
                load(path)
            self.assertIn("page 1 of 27", raised.exception.message)
        loader, error = load_by_stream(data)
        self.assertIn("page 1 of 27", error.message)
        self.assertIsNone(loader.get_animation())

    def test_damaged_page_found_while_playing(self):
        data = bytearray(support.read(support.sample("sdl_sample.flc")))
        offsets = support.frame_offsets(data)
        chunk = offsets[4] + 16  # the first chunk of page 5
        data[chunk + 4:chunk + 6] = (99).to_bytes(2, "little")  # a chunk type no reader knows
        path = self.copy("sdl_sample.flc", "damaged.flc", bytes(data))
        good = support.sample("sdl_sample.flc")
        iterator = GdkPixbuf.PixbufAnimation.new_from_file(path).get_iter(at(1000, 0))
        for number in range(2, 5):
            iterator.advance(at(1000, (number - 1) * 10))
            self.assertPage(iterator.get_pixbuf(), good, number)
        # Page 5 cannot be decoded: pages 1 .. 4 go round.
        iterator.advance(at(1000, 40))
        self.assertPage(iterator.get_pixbuf(), good, 1)
        iterator.advance(at(1000, 50))
        self.assertPage(iterator.get_pixbuf(), good, 2)

    def test_hostile_files_answer_with_an_error(self):
        folder = os.path.join(support.SAMPLES, "malformed")
        for name in sorted(os.listdir(folder)):
            with self.subTest(name):
                path = self.copy(name, "hostile.flc", support.read(os.path.join(folder, name)))
                try:
                    animation = GdkPixbuf.PixbufAnimation.new_from_file(path)
                except GLib.Error:
                    continue
                iterator = animation.get_iter(at(1000, 0))
                for step in range(1, 50):
                    iterator.advance(at(1000, step * 100))
                    self.assertIsNotNone(iterator.get_pixbuf())

    def test_a_file_rewritten_while_playing_shows_no_page_of_it(self):
        # The loader keeps the file open and reads pages as they come due:
        # another program rewriting it meanwhile (here with pictures of
        # another size) must not be read into pictures of the old size.
        from PIL import Image

        def flc(name, width, height):
            pictures = []
            for seed in range(3):
                picture = Image.new("P", (width, height))
                picture.putdata([(x * 7 + y * 3 + seed * 11) % 256
                                 for y in range(height) for x in range(width)])
                picture.putpalette([(i * (seed + 3) + c * 85) % 256
                                    for i in range(256) for c in range(3)])
                pictures.append(os.path.join(self.folder, f"{name}-{seed}.png"))
                picture.save(pictures[-1])
            path = os.path.join(self.folder, name + ".flc")
            support.run(support.FLIC, "create", *pictures, "-o", path)
            return path

        original = flc("original", 48, 32)
        for swap, size in {"narrower": (40, 32), "wider": (56, 32), "taller": (48, 40),
                           "shorter": (48, 24)}.items():
            with self.subTest(swap):
                other = support.read(flc(swap, *size))
                path = self.copy("", "played.flc", support.read(original))
                iterator = GdkPixbuf.PixbufAnimation.new_from_file(path).get_iter(at(1000, 0))
                with open(path, "r+b") as file:  # the same file, rewritten
                    file.truncate(0)
                    file.write(other)
                iterator.advance(at(1000, 100))
                self.assertPage(iterator.get_pixbuf(), original, 1)


if __name__ == "__main__":
    try:
        unittest.main()
    finally:
        PAGES.close()
        if DATA_HOME is not None:
            shutil.rmtree(DATA_HOME, ignore_errors=True)
