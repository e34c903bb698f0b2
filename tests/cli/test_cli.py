#!/usr/bin/python3
"""End-to-end tests of the flic tool: the built binary run on real files.

Pillow is the independent reader of the PNG and GIF files the tool writes and
the maker of the images it is given. FLIC pages are looked at through
`flic extract`, whose output is itself checked against reference hashes of
independent FLIC readers (tests/data/samples/refs.json).
"""
import fcntl
import hashlib
import io
import json
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

FLIC = os.environ["FLIC"]
SAMPLES = os.environ["FLIC_SAMPLES"]


def run(*args, env=None, ok=True):
    """Runs flic; with ok, fails the test unless the exit status is 0."""
    result = subprocess.run([FLIC, *map(str, args)], capture_output=True, text=True,
                            env={**os.environ, **(env or {})}, timeout=120)
    if ok and result.returncode != 0:
        raise AssertionError(f"flic {' '.join(map(str, args))} failed "
                             f"({result.returncode}):\n{result.stderr}")
    return result


def info(path):
    return json.loads(run("info", "--json", path).stdout)[0]


def palette_image(width, height, seed, colours=256):
    """A palette image whose pixels and palette depend on the seed."""
    image = Image.new("P", (width, height))
    image.putdata([(x * 7 + y * 3 + seed * 11) % colours
                   for y in range(height) for x in range(width)])
    image.putpalette([(i * (seed + 3) + c * 85) % 256 for i in range(256) for c in range(3)])
    return image


def truecolour_image(width, height, seed):
    """A smooth picture with far more than 256 colours."""
    image = Image.new("RGB", (width, height))
    image.putdata([((x * 255) // width, (y * 255) // height, (x + y + seed * 40) % 256)
                   for y in range(height) for x in range(width)])
    return image


def pages_of(directory, path, count):
    """The pages of the animation, extracted as PNG and opened with Pillow."""
    pattern = os.path.join(directory, "page-%04d.png")
    run("extract", path, "-o", pattern)
    pages = [Image.open(pattern % n) for n in range(1, count + 1)]
    for page in pages:
        page.load()
    return pages


def same_picture(a, b):
    return a.convert("RGB").tobytes() == b.convert("RGB").tobytes()


def mean_error(a, b):
    pa, pb = a.convert("RGB").tobytes(), b.convert("RGB").tobytes()
    return sum(abs(x - y) for x, y in zip(pa, pb)) / len(pa)


class ToolTest(unittest.TestCase):
    """Each test works in a directory of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="flic-cli-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def save(self, image, name, **options):
        image.save(self.path(name), **options)
        return self.path(name)

    def palette_pngs(self, count, width=48, height=32):
        return [self.save(palette_image(width, height, seed), f"in{seed}.png")
                for seed in range(count)]

    def assertPagesEqual(self, path, expected):
        """The animation holds exactly these pictures: indices and palette."""
        self.assertEqual(info(path)["frames"], len(expected))
        extracted = pages_of(tempfile.mkdtemp(dir=self.dir), path, len(expected))
        for number, (page, want) in enumerate(zip(extracted, expected), start=1):
            with self.subTest(page=number):
                self.assertTrue(same_picture(page, want))

    def listing(self):
        return sorted(os.listdir(self.dir))


class InfoTest(ToolTest):
    # file, kind, width, height, frames, delay in ms, stamp
    SAMPLES = [
        ("2422.flc", "FLC", 320, 200, 27, 171, {"width": 100, "height": 63}),
        ("a.fli", "FLI", 320, 200, 384, 71, None),
        ("sdl_sample.flc", "FLC", 160, 124, 200, 10, None),
        ("red2.cel", "FLC", 37, 36, 1, 71, {"width": 64, "height": 63}),
    ]

    def copy_sample(self, name):
        return shutil.copy(os.path.join(SAMPLES, name), self.path(name))

    def test_json_describes_each_sample(self):
        for name, kind, width, height, frames, delay, stamp in self.SAMPLES:
            with self.subTest(name):
                described = info(self.copy_sample(name))
                self.assertEqual(
                    (described["kind"], described["width"], described["height"],
                     described["frames"], described["delay_ms"], described["bits_per_pixel"],
                     described["stamp"]),
                    (kind, width, height, frames, delay, 8, stamp))

    def test_text_line_per_file(self):
        files = [self.copy_sample(name) for name, *_ in self.SAMPLES[:2]]
        lines = run("info", *files).stdout.splitlines()
        self.assertEqual(lines, [
            f"{files[0]}: FLC, 320 x 200, 27 frames, 171 ms per frame, 8 bits per pixel, "
            "stamp 100 x 63",
            f"{files[1]}: FLI, 320 x 200, 384 frames, 71 ms per frame, 8 bits per pixel, "
            "stamp none",
        ])

    def test_a_bad_file_fails_but_the_others_are_described(self):
        good = self.copy_sample("2422.flc")
        result = run("info", "--json", good, self.path("missing.flc"), ok=False)
        self.assertEqual(result.returncode, 1)
        described = json.loads(result.stdout)
        self.assertEqual(described[0]["frames"], 27)
        self.assertIn("No such file", described[1]["error"])
        self.assertIn("missing.flc: No such file", result.stderr)

    def test_stamp_of_a_read_only_file_is_shown(self):
        # The module only reads a file for its stamp. Root may write any
        # file, so the tool then runs as nobody.
        path = self.copy_sample("2422.flc")
        os.chmod(self.dir, 0o755)
        os.chmod(path, 0o444)
        command = [FLIC, "info", "--json", path]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
        if result.returncode in (126, 127) or "error while loading" in result.stderr:
            self.skipTest("nobody may not run the build's flic: " + result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        described = json.loads(result.stdout)[0]
        self.assertEqual(described["frames"], 27)
        self.assertEqual(described["stamp"], {"width": 100, "height": 63})


class ExtractTest(ToolTest):
    def references(self, name):
        with open(os.path.join(SAMPLES, "refs.json")) as refs:
            return json.load(refs)[name]["pages"]

    def test_pages_match_independent_readers(self):
        for name in ("sun.cel", "2422.flc"):
            with self.subTest(name):
                refs = self.references(name)
                out = tempfile.mkdtemp(dir=self.dir)
                pages = pages_of(out, os.path.join(SAMPLES, name), len(refs))
                for number, (page, ref) in enumerate(zip(pages, refs), start=1):
                    self.assertEqual(page.mode, "P")
                    self.assertEqual(hashlib.sha256(page.tobytes()).hexdigest(), ref["index"],
                                     f"page {number} pixels")
                    palette = bytes(page.getpalette()).ljust(768, b"\0")
                    self.assertEqual(hashlib.sha256(palette).hexdigest(), ref["palette"],
                                     f"page {number} palette")

    def test_page_list_and_default_names(self):
        flc = shutil.copy(os.path.join(SAMPLES, "sun.cel"), self.path("sun.cel"))
        run("extract", flc, "--pages", "2-4,9,3")
        self.assertEqual(self.listing(), ["sun-0002.png", "sun-0003.png", "sun-0004.png",
                                          "sun-0009.png", "sun.cel"])

    def test_bad_lists_and_patterns_are_usage_errors(self):
        flc = os.path.join(SAMPLES, "sun.cel")
        for args in (["--pages", "3-1"], ["--pages", "x"], ["-o", "no-number.png"],
                     ["-o", "two-%d-%d.png"], ["--bogus"]):
            with self.subTest(args):
                result = run("extract", flc, *args, ok=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("usage: flic extract", result.stderr)
        self.assertEqual(self.listing(), [])


class DamagedFileTest(ToolTest):
    """The first half of a 200-frame file: 100 whole frames, then nothing."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(SAMPLES, "sdl_sample.flc"), "rb") as file:
            data = file.read()
        self.flc = self.path("half.flc")
        with open(self.flc, "wb") as file:
            file.write(data[:len(data) // 2])
        with open(os.path.join(SAMPLES, "refs.json")) as refs:
            self.refs = json.load(refs)["sdl_sample.flc"]["pages"][:100]

    def test_info_counts_the_frames_that_are_there(self):
        result = run("info", "--json", self.flc, ok=False)
        self.assertEqual(result.returncode, 1)
        described = json.loads(result.stdout)[0]
        self.assertEqual((described["frames"], described["complete_frames"],
                          described["truncated"]), (200, 100, True))
        self.assertIn("half.flc: truncated FLIC file: 100 of its 200 frames", result.stderr)
        text = run("info", self.flc, ok=False).stdout
        self.assertIn("100 of 200 frames (truncated)", text)
        whole = info(os.path.join(SAMPLES, "sdl_sample.flc"))
        self.assertEqual((whole["complete_frames"], whole["truncated"]), (200, False))

    def test_without_salvage_nothing_is_written(self):
        for args in (["extract", self.flc, "-o", self.path("p-%d.png")],
                     ["to-gif", self.flc, "-o", self.path("half.gif")]):
            with self.subTest(args[0]):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn("truncated FLIC file: 100 of its 200 frames are in it, frame 101 "
                              "(at byte 53545) is cut short; --salvage writes the 100 pages",
                              result.stderr)
                self.assertEqual(self.listing(), ["half.flc"])

    def test_salvage_writes_every_page_that_reads(self):
        result = run("extract", self.flc, "-o", self.path("p-%03d.png"), "--salvage", ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("truncated FLIC file: 100 of its 200 frames are in it, frame 101 (at byte "
                      "53545) is cut short; the 100 pages before it were written", result.stderr)
        for number, ref in enumerate(self.refs, start=1):
            with Image.open(self.path(f"p-{number:03d}.png")) as page:
                self.assertEqual(hashlib.sha256(page.tobytes()).hexdigest(), ref["index"],
                                 f"page {number}")
        gif = self.path("half.gif")
        result = run("to-gif", self.flc, "-o", gif, "--salvage", ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("100 pages as", result.stdout + result.stderr)
        with Image.open(gif) as animation:
            shown = 0
            for number in range(animation.n_frames):
                animation.seek(number)
                shown += animation.info["duration"]
            self.assertEqual(shown, 1000)  # 100 pages of 10 ms, held ones folded


def pillow_frames(path):
    """Every frame as Pillow's FLI reader shows it, indices and palette; None when Pillow
    cannot read the file (it refuses some real files)."""
    frames = []
    try:
        with Image.open(path) as animation:
            for number in range(animation.n_frames):
                animation.seek(number)
                palette = bytes(animation.getpalette()).ljust(768, b"\0")[:768]
                frames.append((animation.tobytes(), palette))
    except OSError:
        return None
    return frames


def ffmpeg_frames(path, width, height, count):
    """The first count frames FFmpeg decodes: indices and palette."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                             "pal8", "-"], capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    size = width * height
    frames = [(result.stdout[start:start + size], result.stdout[start + size:start + size + 1024])
              for start in range(0, len(result.stdout), size + 1024)]
    return frames[:count]


class OptimizeTest(ToolTest):
    SAMPLE_NAMES = ["2422.flc", "a.fli", "hopper.fli", "logo.cel", "num3.fli", "red2.cel",
                    "sdl_sample.flc", "serenity.fli", "stars.flc", "sun.cel"]

    def test_every_sample_reads_back_page_for_page(self):
        with open(os.path.join(SAMPLES, "refs.json")) as refs:
            references = json.load(refs)
        for name in self.SAMPLE_NAMES:
            with self.subTest(name):
                source = os.path.join(SAMPLES, name)
                out = self.path(name + ".flc")
                result = run("optimize", source, "-o", out)
                # hopper.fli is damaged (its frame runs past the end) but every page reads
                before = json.loads(run("info", "--json", source, ok=False).stdout)[0]
                after = info(out)
                self.assertEqual(after["kind"], "FLC")
                self.assertEqual((after["frames"], after["delay_ms"]),
                                 (before["frames"], before["delay_ms"]))
                self.assertEqual(after["stamp"], before["stamp"])  # of the same size
                # hopper.fli lacks its ring frame, which the rewrite adds
                if before["kind"] == "FLC" and "repaired, so larger" not in result.stdout:
                    self.assertLessEqual(os.path.getsize(out), os.path.getsize(source))
                pages = pages_of(tempfile.mkdtemp(dir=self.dir), out, after["frames"])
                for number, (page, ref) in enumerate(zip(pages, references[name]["pages"]), 1):
                    self.assertEqual(hashlib.sha256(page.tobytes()).hexdigest(), ref["index"],
                                     f"page {number}")
                    palette = bytes(page.getpalette()).ljust(768, b"\0")
                    self.assertEqual(hashlib.sha256(palette).hexdigest(), ref["palette"],
                                     f"page {number} palette")
                self.assertPeersAgree(source, out, after, references[name]["pages"])

    def assertPeersAgree(self, source, out, described, refs):
        """Pillow and FFmpeg see the pages the module sees (refs), as far as they read
        FLIC files: Pillow refuses some real files and keeps palette changes after page 1
        only in part, so its pixels count and only page 1's palette; FFmpeg widens 6-bit
        palettes its own way, so the written file's palettes are checked, not the
        original's."""
        shown = pillow_frames(out)
        if shown is not None or pillow_frames(source) is not None:
            self.assertEqual([hashlib.sha256(pixels).hexdigest() for pixels, _ in shown],
                             [ref["index"] for ref in refs], "Pillow's pixels")
            self.assertEqual(hashlib.sha256(shown[0][1]).hexdigest(), refs[0]["palette"])
        if shutil.which("ffmpeg") is None:
            return
        shape = (described["width"], described["height"], described["frames"])
        written = ffmpeg_frames(out, *shape)
        with open(source, "rb") as original, open(out, "rb") as kept:
            if original.read() == kept.read() and len(written) < shape[2]:
                return  # a file kept as it was, which FFmpeg does not read
        self.assertEqual([hashlib.sha256(pixels).hexdigest() for pixels, _ in written],
                         [ref["index"] for ref in refs], "FFmpeg's pixels")
        rgb = [bytes(b for i in range(256) for b in palette[4 * i:4 * i + 3][::-1])
               for _, palette in written]
        self.assertEqual([hashlib.sha256(palette).hexdigest() for palette in rgb],
                         [ref["palette"] for ref in refs], "FFmpeg's palettes")

    def test_in_place_and_named_after_the_input(self):
        flc = shutil.copy(os.path.join(SAMPLES, "sdl_sample.flc"), self.path("sdl.flc"))
        size = os.path.getsize(flc)
        run("optimize", flc)
        self.assertLess(os.path.getsize(flc), size)
        self.assertEqual(info(flc)["frames"], 200)
        fli = shutil.copy(os.path.join(SAMPLES, "serenity.fli"), self.path("old.fli"))
        run("optimize", fli)
        self.assertEqual(info(self.path("old.flc"))["kind"], "FLC")
        result = run("optimize", fli, ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("old.flc: already exists; name it with -o", result.stderr)

    def test_an_fli_file_is_edited_once_optimized(self):
        fli = shutil.copy(os.path.join(SAMPLES, "serenity.fli"), self.path("old.fli"))
        result = run("append", fli, self.palette_pngs(1)[0], ok=False)
        self.assertIn(f"flic optimize {fli} makes an FLC file of it", result.stderr)
        run("optimize", fli, "-o", self.path("new.flc"))
        run("append", self.path("new.flc"), self.path("in0.png"))
        self.assertEqual(info(self.path("new.flc"))["frames"], 3)

    def test_pages_and_salvage(self):
        with open(os.path.join(SAMPLES, "sdl_sample.flc"), "rb") as file:
            data = file.read()
        half = self.path("half.flc")
        with open(half, "wb") as file:
            file.write(data[:len(data) // 2])
        out = self.path("out.flc")
        result = run("optimize", half, "-o", out, ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(out))
        result = run("optimize", half, "-o", out, "--salvage", ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("the 100 pages before it were written", result.stderr)
        self.assertEqual(info(out)["frames"], 100)
        run("optimize", os.path.join(SAMPLES, "sun.cel"), "--pages", "2,-1", "-o", out)
        self.assertEqual(info(out)["frames"], 2)


class CreateTest(ToolTest):
    def test_palette_pngs_come_back_pixel_for_pixel(self):
        inputs = self.palette_pngs(3)
        flc = self.path("out.flc")
        run("create", *inputs, "-o", flc)
        self.assertEqual(info(flc), {"file": flc, "kind": "FLC", "width": 48, "height": 32,
                                     "frames": 3, "complete_frames": 3, "truncated": False,
                                     "damage": None,
                                     "delay_ms": 0, "bits_per_pixel": 8,
                                     "stamp": None})
        pages = pages_of(self.dir, flc, 3)
        for page, source in zip(pages, inputs):
            with self.subTest(source):
                want = Image.open(source)
                self.assertEqual(page.tobytes(), want.tobytes())
                self.assertEqual(page.getpalette(), want.getpalette())

    def test_truecolour_pngs_are_reduced_closely(self):
        sources = [truecolour_image(64, 48, seed) for seed in range(2)]
        inputs = [self.save(image, f"true{n}.png") for n, image in enumerate(sources)]
        flc = self.path("true.flc")
        run("create", *inputs, "-o", flc)
        for page, source in zip(pages_of(self.dir, flc, 2), sources):
            self.assertLess(mean_error(page, source), 6.0)

    def test_truecolour_pictures_share_one_palette(self):
        # A sprite moving over a still picture, as PNG files and as a GIF.
        def frame(step):
            picture = truecolour_image(64, 48, 1)
            picture.paste((250, 40, 20), (4 + step * 9, 10, 14 + step * 9, 20))
            return picture
        sources = [frame(step) for step in range(3)]
        inputs = [self.save(image, f"true{n}.png") for n, image in enumerate(sources)]
        gif = self.path("moving.gif")
        frames = [frame(step) for step in range(3, 6)]
        frames[0].save(gif, save_all=True, append_images=frames[1:])
        flc = self.path("shared.flc")
        run("create", *inputs, gif, "-o", flc)
        pages = pages_of(self.dir, flc, 6)
        for number, page in enumerate(pages[1:], start=2):
            self.assertEqual(page.getpalette(), pages[0].getpalette(), f"page {number}")
        with Image.open(gif) as animation:
            shown = []
            for number in range(3):
                animation.seek(number)
                shown.append(animation.convert("RGB"))
        for number, (page, source) in enumerate(zip(pages, sources + shown), start=1):
            self.assertLess(mean_error(page, source), 6.0, f"page {number}")

    def test_a_gif_keeps_its_colour_table_index_for_index(self):
        palette = [(i * 37 + c * 91) % 256 for i in range(256) for c in range(3)]
        frames = []
        for seed in range(3):
            frame = Image.new("P", (40, 24))
            frame.putdata([(x * 3 + y * 5 + seed * 17) % 200 for y in range(24) for x in range(40)])
            frame.putpalette(palette)
            frames.append(frame)
        gif = self.path("table.gif")
        frames[0].save(gif, save_all=True, append_images=frames[1:], optimize=False,
                       disposal=1)
        flc = self.path("table.flc")
        run("from-gif", gif, "-o", flc)
        for number, (page, frame) in enumerate(zip(pages_of(self.dir, flc, 3), frames), 1):
            with self.subTest(page=number):
                self.assertEqual(page.tobytes(), frame.tobytes())
                self.assertEqual(page.getpalette()[:600], palette[:600])

    def test_truecolour_with_few_colours_stays_exact(self):
        source = palette_image(40, 30, 5, colours=200).convert("RGB")
        flc = self.path("few.flc")
        run("create", self.save(source, "few.png"), "-o", flc)
        self.assertTrue(same_picture(pages_of(self.dir, flc, 1)[0], source))

    def test_other_png_kinds_keep_their_picture(self):
        small = palette_image(24, 20, 3, colours=16)
        # image, save options
        cases = [
            ("4-bit palette", small, {"bits": 4}),
            ("grey", palette_image(24, 20, 4).convert("L"), {}),
            ("grey and alpha", palette_image(24, 20, 4).convert("LA"), {}),
            ("opaque RGBA", small.convert("RGBA"), {}),
        ]
        for name, image, options in cases:
            with self.subTest(name):
                flc = self.path("kind.flc")
                run("create", self.save(image, "kind.png", **options), "-o", flc)
                self.assertTrue(same_picture(pages_of(self.dir, flc, 1)[0], image))

    def test_delay_and_stamp(self):
        flc = self.path("out.flc")
        run("create", *self.palette_pngs(2), "--delay", "80", "--stamp", "-o", flc)
        described = info(flc)
        self.assertEqual((described["delay_ms"], described["stamp"]),
                         (80, {"width": 48, "height": 32}))
        with open(flc, "rb") as file:
            self.assertEqual(file.read(20)[16:20], (80).to_bytes(4, "little"))

    def test_other_sizes_are_scaled_with_a_note(self):
        big = self.save(palette_image(96, 64, 1), "big.png")
        flc = self.path("out.flc")
        result = run("create", self.palette_pngs(1)[0], big, "-o", flc)
        self.assertIn("big.png: a 96 x 64 image, scaled to 48 x 32", result.stderr)
        self.assertEqual(info(flc)["frames"], 2)


class GifTest(ToolTest):
    def test_to_gif_is_read_back_with_frames_and_delays(self):
        flc = self.path("sun.cel")
        shutil.copy(os.path.join(SAMPLES, "sun.cel"), flc)
        pages = pages_of(self.dir, flc, 10)
        gif = self.path("sun.gif")
        result = run("to-gif", flc, "-o", gif)
        # 5 ms pages: each frame takes the pages after it until it lasts 20 ms
        self.assertIn("7 pages merged into the frames before them, and the last frame raised",
                      result.stderr)
        with Image.open(gif) as animation:
            self.assertEqual(animation.n_frames, 3)
            self.assertEqual(animation.info["loop"], 0)
            for number, page in enumerate([pages[0], pages[4], pages[8]]):
                animation.seek(number)
                with self.subTest(frame=number + 1):
                    self.assertEqual(animation.info["duration"], 20)
                    self.assertTrue(same_picture(animation, page))

    def test_palette_changes_reach_the_gif(self):
        flc = self.path("day.flc")
        inputs = self.palette_pngs(3)
        run("create", *inputs, "--delay", "120", "-o", flc)
        gif = self.path("day.gif")
        run("to-gif", flc, "-o", gif)
        with Image.open(gif) as animation:
            self.assertEqual(animation.n_frames, 3)
            for number, source in enumerate(inputs):
                animation.seek(number)
                self.assertEqual(animation.info["duration"], 120)
                self.assertTrue(same_picture(animation, Image.open(source)))

    def test_from_gif_takes_every_frame_and_the_delay(self):
        frames = [palette_image(40, 24, seed, colours=64) for seed in range(4)]
        gif = self.path("in.gif")
        frames[0].save(gif, save_all=True, append_images=frames[1:], duration=70, loop=0,
                       optimize=False)
        flc = self.path("out.flc")
        run("from-gif", gif, "-o", flc, "--stamp")
        described = info(flc)
        self.assertEqual((described["frames"], described["delay_ms"]), (4, 70))
        self.assertIsNotNone(described["stamp"])
        with Image.open(gif) as animation:
            for number, page in enumerate(pages_of(self.dir, flc, 4)):
                animation.seek(number)
                self.assertTrue(same_picture(page, animation), f"frame {number + 1}")

    def test_differing_delays_are_kept_exactly(self):
        frames = [palette_image(40, 24, seed, colours=64) for seed in range(3)]
        gif = self.path("paced.gif")
        frames[0].save(gif, save_all=True, append_images=frames[1:], duration=[30, 60, 120],
                       loop=0, optimize=False)
        flc = self.path("paced.flc")
        result = run("from-gif", gif, "-o", flc)
        self.assertIn("delays differ (30 to 120 ms)", result.stderr)
        self.assertIn("it is 30 ms", result.stderr)
        described = info(flc)
        self.assertEqual((described["frames"], described["delay_ms"]), (7, 30))
        with Image.open(gif) as animation:
            shown = []
            for number in range(3):
                animation.seek(number)
                shown.append(animation.convert("RGB"))
        a, b, c = shown
        self.assertPagesEqual(flc, [a, b, b, c, c, c, c])
        # one delay for all
        run("from-gif", gif, "-o", flc, "--delay", "50")
        described = info(flc)
        self.assertEqual((described["frames"], described["delay_ms"]), (3, 50))

    def test_partial_frames_are_composited_as_a_viewer_shows_them(self):
        # A moving square over a still background: Pillow stores the later
        # frames as the rectangles that changed.
        frames = []
        for step in range(4):
            frame = Image.new("RGB", (40, 30), (20, 40, 160))
            frame.paste((250, 200, 0), (4 + step * 8, 6, 14 + step * 8, 16))
            frames.append(frame)
        gif = self.path("moving.gif")
        frames[0].save(gif, save_all=True, append_images=frames[1:], duration=50, loop=0)
        flc = self.path("moving.flc")
        run("create", gif, "-o", flc)
        self.assertPagesEqual(flc, frames)

    def test_round_trip_through_gif(self):
        flc = self.path("a.flc")
        run("create", *self.palette_pngs(3), "-o", flc)
        gif, back = self.path("a.gif"), self.path("back.flc")
        run("to-gif", flc, "-o", gif)
        run("from-gif", gif, "-o", back)
        self.assertPagesEqual(back, [Image.open(p) for p in sorted(
            self.path(f"in{n}.png") for n in range(3))])

    def test_from_gif_refuses_other_images(self):
        png = self.palette_pngs(1)[0]
        result = run("from-gif", png, "-o", self.path("out.flc"), ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("in0.png: not a GIF image", result.stderr)
        self.assertNotIn("out.flc", self.listing())


class EditTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.images = [palette_image(48, 32, seed) for seed in range(6)]
        self.inputs = [self.save(image, f"img{n}.png") for n, image in enumerate(self.images)]
        self.flc = self.path("edit.flc")
        run("create", *self.inputs[:3], "--stamp", "--delay", "40", "-o", self.flc)

    def test_page_editors(self):
        a, b, c, d, e, f = self.images
        # command arguments, pages afterwards, stamp afterwards
        steps = [
            (["append", self.flc, self.inputs[3]], [a, b, c, d], True),
            (["insert", self.flc, self.inputs[4], "--page", "2"], [a, e, b, c, d], True),
            (["insert", self.flc, self.inputs[5], "--page", "6"], [a, e, b, c, d, f], True),
            (["replace", self.flc, self.inputs[3], "--page", "6"], [a, e, b, c, d, d], True),
            (["delete", self.flc, "--pages", "3"], [a, e, c, d, d], True),
            (["replace", self.flc, self.inputs[5], "--page", "1", "--stamp"],
             [f, e, c, d, d], True),
            (["insert", self.flc, self.inputs[1], "--page", "1"], [b, f, e, c, d, d], False),
            (["delete", self.flc, "--pages", "6"], [b, f, e, c, d], False),
        ]
        for args, pages, stamped in steps:
            with self.subTest(args[0:1] + args[3:]):
                run(*args)
                self.assertPagesEqual(self.flc, pages)
                described = info(self.flc)
                self.assertEqual(described["delay_ms"], 40)
                self.assertEqual(described["stamp"] is not None, stamped)

    def test_losing_the_stamp_is_told(self):
        result = run("delete", self.flc, "--pages", "1")
        self.assertIn("postage stamp is gone", result.stderr)
        self.assertIsNone(info(self.flc)["stamp"])

    def test_every_frame_of_a_gif_is_inserted(self):
        gif = self.path("two.gif")
        self.images[3].save(gif, save_all=True, append_images=[self.images[4]], duration=40)
        run("insert", self.flc, gif, "--page", "2")
        a, b, c, d, e, _ = self.images
        self.assertPagesEqual(self.flc, [a, d, e, b, c])

    def test_stamp_only_with_a_new_first_page(self):
        for args, message in (
                (["append", self.flc, self.inputs[3], "--stamp"], "unknown option --stamp"),
                (["insert", self.flc, self.inputs[3], "--page", "2", "--stamp"],
                 "--stamp applies only when page 1 gets a new image")):
            with self.subTest(args[0]):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)

    def test_edits_keep_the_file_mode(self):
        os.chmod(self.flc, 0o640)
        run("append", self.flc, self.inputs[3])
        self.assertEqual(os.stat(self.flc).st_mode & 0o777, 0o640)
        self.assertEqual(self.listing(), sorted(["edit.flc", *map(os.path.basename,
                                                                  self.inputs)]))


class StampTest(ToolTest):
    SIX_CUBE_LEVELS = [0, 42, 85, 128, 170, 213]

    def test_stamp_png_has_the_six_cube_palette(self):
        source = truecolour_image(320, 200, 2)
        flc = self.path("big.flc")
        run("create", self.save(source, "big.png"), "--stamp", "-o", flc)
        out = self.path("stamp.png")
        run("stamp", flc, "-o", out)
        with Image.open(out) as stamp:
            self.assertEqual((stamp.mode, stamp.size), ("P", (100, 62)))
            palette = stamp.getpalette()[:216 * 3]
            self.assertEqual(palette[:6], [0, 0, 0, 0, 0, 42])
            self.assertEqual(palette[-3:], [213, 213, 213])
            self.assertTrue(set(palette) <= set(self.SIX_CUBE_LEVELS))
            # Six levels per colour are coarse; the picture is still the source's.
            self.assertLess(mean_error(stamp, source.resize((100, 62))), 30)

    def test_stamp_of_a_sample(self):
        out = self.path("s.png")
        run("stamp", os.path.join(SAMPLES, "2422.flc"), "-o", out)
        self.assertEqual(Image.open(out).size, (100, 63))


def run_bytes(*args, stdin=b"", env=None):
    """Runs flic with bytes in and out; fails the test unless it succeeds."""
    result = subprocess.run([FLIC, *map(str, args)], input=stdin, capture_output=True,
                            env={**os.environ, **(env or {})}, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"flic {' '.join(map(str, args))} failed "
                             f"({result.returncode}):\n{result.stderr.decode()}")
    return result


class StreamTest(ToolTest):
    """- stands for standard input and, for stream formats, standard output."""

    def setUp(self):
        super().setUp()
        self.sample = os.path.join(SAMPLES, "sun.cel")
        with open(self.sample, "rb") as file:
            self.sample_bytes = file.read()

    def test_standard_input_reads_like_a_file(self):
        described = json.loads(run_bytes("info", "--json", "-", stdin=self.sample_bytes).stdout)
        self.assertEqual((described[0]["file"], described[0]["frames"]), ("standard input", 10))
        text = run_bytes("info", "-", stdin=self.sample_bytes).stdout.decode()
        self.assertTrue(text.startswith("standard input: FLC, 146 x 140, 10 frames"), text)
        run_bytes("extract", "-", "-o", self.path("in-%d.png"), stdin=self.sample_bytes)
        run("extract", self.sample, "-o", self.path("file-%d.png"))
        for page in range(1, 11):
            self.assertTrue(same_picture(Image.open(self.path(f"in-{page}.png")),
                                         Image.open(self.path(f"file-{page}.png"))))

    def test_images_from_standard_input(self):
        source = palette_image(30, 20, 4)
        png = io.BytesIO()
        source.save(png, format="PNG")
        flc = self.path("piped.flc")
        temporary = {"TMPDIR": tempfile.mkdtemp(dir=self.dir)}
        run_bytes("create", "-", "-o", flc, stdin=png.getvalue(), env=temporary)
        self.assertPagesEqual(flc, [source])
        run_bytes("append", flc, "-", stdin=png.getvalue(), env=temporary)
        self.assertPagesEqual(flc, [source, source])
        self.assertEqual(os.listdir(temporary["TMPDIR"]), [])

    def test_stream_outputs_go_to_standard_output(self):
        run("to-gif", self.sample, "-o", self.path("file.gif"))
        run("extract", self.sample, "--pages", "-1", "-o", self.path("last.png"))
        run("stamp", os.path.join(SAMPLES, "2422.flc"), "-o", self.path("stamp.png"))
        # command, the file the same command writes
        cases = [
            (["to-gif", "-", "-o", "-"], "file.gif"),
            (["extract", "-", "--pages", "-1", "-o", "-"], "last.png"),
        ]
        for args, written in cases:
            with self.subTest(args[0]):
                result = run_bytes(*args, stdin=self.sample_bytes)
                with open(self.path(written), "rb") as file:
                    self.assertEqual(result.stdout, file.read())
                self.assertIn(b"standard input: ", result.stderr)
        with open(os.path.join(SAMPLES, "2422.flc"), "rb") as file:
            stamp = run_bytes("stamp", "-", "-o", "-", stdin=file.read()).stdout
        with open(self.path("stamp.png"), "rb") as file:
            self.assertEqual(stamp, file.read())

    def test_one_page_only_to_standard_output(self):
        result = run("extract", self.sample, "--pages", "1-2", "-o", "-", ok=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("-o - writes a single page", result.stderr)
        self.assertEqual(result.stdout, "")


class PagesTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.images = [palette_image(24, 16, seed) for seed in range(6)]
        inputs = [self.save(image, f"img{n}.png") for n, image in enumerate(self.images)]
        self.flc = self.path("six.flc")
        run("create", *inputs, "-o", self.flc)

    def test_lists_choose_pages_in_every_command(self):
        # list, the pages it names of six
        for pages, numbers in (("3-", [3, 4, 5, 6]), ("-1", [6]), ("-2-", [5, 6]),
                               ("1,-1", [1, 6]), ("2-3,5-", [2, 3, 5, 6])):
            with self.subTest(pages):
                out = tempfile.mkdtemp(dir=self.dir)
                run("extract", self.flc, "--pages", pages, "-o", os.path.join(out, "%d.png"))
                self.assertEqual(sorted(os.listdir(out)), sorted(f"{n}.png" for n in numbers))
                gif = os.path.join(out, "part.gif")
                run("to-gif", self.flc, "--pages", pages, "-o", gif)
                with Image.open(gif) as animation:
                    self.assertEqual(animation.n_frames, len(numbers))
                    for frame, number in enumerate(numbers):
                        animation.seek(frame)
                        self.assertTrue(same_picture(animation, self.images[number - 1]))
                copy = shutil.copy(self.flc, os.path.join(out, "copy.flc"))
                run("delete", copy, "--pages", pages)
                self.assertPagesEqual(copy, [image for n, image in enumerate(self.images, 1)
                                             if n not in numbers])

    def test_list_errors_are_told_the_same_way_everywhere(self):
        # list, exit status, message
        cases = [("0", 2, "pages count from 1"), ("5-2", 2, "runs backwards"),
                 ("x", 2, "is not a page or a range"), ("-1-2", 2, "runs backwards"),
                 ("7", 1, "page 7 is out of range"), ("-7", 1, "page -7 is out of range"),
                 ("1-6", 2, "every page")]
        before = snapshot(self.flc)
        for commands in (["extract", "-o", self.path("x-%d.png")],
                         ["to-gif", "-o", self.path("x.gif")], ["delete"]):
            for pages, status, message in cases:
                if pages == "1-6" and commands[0] != "delete":
                    continue
                if pages in ("5-2", "-1-2") and commands[0] == "to-gif":
                    continue  # a sequence there: the pages backwards (test_options.py)
                with self.subTest(commands[0], pages=pages):
                    result = run(commands[0], self.flc, *commands[1:], "--pages", pages, ok=False)
                    self.assertEqual(result.returncode, status if pages != "1-6" else 1,
                                     result.stderr)
                    self.assertIn(message, result.stderr)
        self.assertEqual(snapshot(self.flc), before)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(
            ["six.flc", *(f"img{n}.png" for n in range(6))]))

    def test_replace_takes_a_page_per_image(self):
        gif = self.path("two.gif")
        self.images[0].save(gif, save_all=True, append_images=[self.images[1]])
        run("replace", self.flc, gif, "--page", "5")
        a, b, c, d, _, _ = self.images
        self.assertPagesEqual(self.flc, [a, b, c, d, a, b])
        result = run("replace", self.flc, gif, "--page", "6", ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("page 7 is out of range", result.stderr)

    def test_set_delay(self):
        run("set-delay", self.flc, "120")
        self.assertEqual(info(self.flc)["delay_ms"], 120)
        self.assertPagesEqual(self.flc, self.images)
        result = run("set-delay", os.path.join(SAMPLES, "a.fli"), "50", ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FLI files are read-only", result.stderr)


def as_nobody(command):
    """The command run as the user nobody when the tests run as root."""
    if os.geteuid() == 0:
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
    return command


class MessageTest(ToolTest):
    def test_json_escapes_file_names_that_are_not_utf8(self):
        name = os.fsencode(self.dir) + b"/bad\xff\xfe name \xc3\xa9.flc"
        shutil.copy(os.path.join(SAMPLES, "sun.cel"), name)
        missing = os.fsencode(self.dir) + b"/gone\x80.flc"
        result = subprocess.run([os.fsencode(FLIC), b"info", b"--json", name, missing],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        described = json.loads(result.stdout.decode("utf-8"))
        self.assertEqual(described[0]["file"], self.dir + "/bad\\xFF\\xFE name \u00e9.flc")
        self.assertEqual(described[0]["frames"], 10)
        self.assertEqual(described[1]["file"], self.dir + "/gone\\x80.flc")
        self.assertIn("gone\\x80.flc: No such file", described[1]["error"])

    def test_counts_and_notes(self):
        one = self.path("one.flc")
        run("create", self.palette_pngs(1)[0], "-o", one)
        self.assertIn("1 frame written", run("to-gif", one, "-o", self.path("one.gif")).stdout)
        frames = [palette_image(96, 64, seed) for seed in range(30)]
        gif = self.path("big.gif")
        frames[0].save(gif, save_all=True, append_images=frames[1:])
        result = run("create", self.palette_pngs(1)[0], gif, "-o", self.path("mixed.flc"))
        notes = [line for line in result.stderr.splitlines() if "scaled" in line]
        self.assertEqual(notes, [f"flic: {gif}: 30 frames of another size, scaled to 48 x 32"])

    def test_the_page_limit_of_the_format_is_named(self):
        frames = [Image.new("P", (1, 1), n % 2) for n in range(4001)]
        gif = self.path("long.gif")
        frames[0].save(gif, save_all=True, append_images=frames[1:], optimize=False)
        result = run("create", gif, "-o", self.path("long.flc"), ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FLC files hold at most 4000 pages", result.stderr)

    def test_a_full_disk_is_told_with_the_name_given(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        disk = self.path("disk")
        os.mkdir(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", disk])
        noise = random.Random(7)
        big = [self.save(Image.frombytes("RGB", (200, 150), noise.randbytes(200 * 150 * 3)),
                         f"big{n}.png") for n in range(3)]
        flc = self.path("big.flc")
        run("create", *big, "-o", flc)
        small = os.path.join(disk, "small.flc")
        run("create", self.save(Image.new("RGB", (200, 150), (9, 80, 200)), "plain.png"),
            "-o", small)
        with open(os.path.join(disk, "filler"), "wb") as filler:
            space = os.statvfs(disk)
            filler.write(bytes(space.f_bavail * space.f_frsize - 40 * 1024))
        for args, name in ((["create", *big, "-o", os.path.join(disk, "x.flc")], "x.flc"),
                           (["to-gif", flc, "-o", os.path.join(disk, "x.gif")], "x.gif"),
                           (["extract", flc, "-o", os.path.join(disk, "x-%d.png")], "x-"),
                           (["append", small, *big], "small.flc")):
            with self.subTest(args[0]):
                before = snapshot(small)
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.splitlines()[-1].startswith(
                    f"flic: {disk}/{name}"), result.stderr)
                self.assertIn("no space left on the device", result.stderr)
                self.assertNotIn("libpng", result.stderr)
                self.assertEqual(sorted(os.listdir(disk)), ["filler", "small.flc"])
                self.assertEqual(snapshot(small), before)

    def test_a_writable_file_in_a_folder_that_is_not(self):
        folder = self.path("closed")
        os.mkdir(folder)
        flc = os.path.join(folder, "a.flc")
        png = self.palette_pngs(1)[0]
        run("create", png, "-o", flc)
        os.chmod(self.dir, 0o755)
        os.chmod(png, 0o644)
        os.chmod(flc, 0o666)
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        # One page is appended in place by the module, whose undo data lives in the
        # file itself.
        result = subprocess.run(as_nobody([FLIC, "append", flc, png]), capture_output=True,
                                text=True, timeout=60)
        if result.returncode in (126, 127) or "error while loading" in result.stderr:
            self.skipTest("nobody may not run the build's flic: " + result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(info(flc)["frames"], 2)
        self.assertEqual(os.listdir(folder), ["a.flc"])
        # Two pages are written on a copy, which would have to lie beside the file.
        before = snapshot(flc)
        result = subprocess.run(as_nobody([FLIC, "append", flc, png, png]), capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"flic: {flc}: cannot be changed safely: flic keeps its working copy "
                      f"beside it, and cannot create a file in {folder}: permission denied",
                      result.stderr)
        self.assertEqual(snapshot(flc), before)
        self.assertEqual(os.listdir(folder), ["a.flc"])
        new = os.path.join(folder, "new.flc")
        result = subprocess.run(as_nobody([FLIC, "create", png, "-o", new]),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"flic: {new}: cannot create a file in {folder}: permission denied",
                      result.stderr)


class PixelLimitTest(ToolTest):
    def test_pictures_over_the_limit_are_refused_with_the_limit_named(self):
        png = self.save(truecolour_image(60, 50, 1), "big.png")
        gif = self.path("big.gif")
        truecolour_image(60, 50, 2).save(gif)
        flc = self.path("ok.flc")
        run("create", png, "-o", flc)
        # arguments, the file named
        for args, name in ((["--max-pixels", "2999", "info", flc], flc),
                           (["create", png, "-o", self.path("x.flc"), "--max-pixels=2999"], png),
                           (["--max-pixels", "2999", "from-gif", gif, "-o", self.path("y.flc")],
                            gif)):
            with self.subTest(args[1] if args[0] != "create" else "create"):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"{name}: a 60 x 50 picture has more pixels than the 2999 flic "
                              "takes (--max-pixels N raises the limit)", result.stderr)
        self.assertEqual(info(flc)["frames"], 1)
        run("--max-pixels", "3000", "info", flc)
        for value in ("0", "x", "-5"):
            with self.subTest(value=value):
                self.assertEqual(run("--max-pixels", value, "info", flc, ok=False).returncode, 2)


class ErrorTest(ToolTest):
    def make_inputs(self):
        with open(self.path("notes.txt"), "w") as file:
            file.write("these are not pictures\n" * 20)
        os.mkdir(self.path("folder"))
        png, other = self.palette_pngs(2)
        good = self.path("good.flc")
        run("create", png, other, "-o", good)
        with open(good, "rb") as file:
            data = file.read()
        with open(self.path("cut.flc"), "wb") as file:
            # into page 2, which begins where the header's second frame offset says
            file.write(data[:int.from_bytes(data[84:88], "little") + 20])
        with open(self.path("tiny.flc"), "wb") as file:
            file.write(data[:100])
        shutil.copy(os.path.join(SAMPLES, "serenity.fli"), self.path("old.fli"))
        return png

    def test_each_failure_names_the_file_and_leaves_nothing_behind(self):
        png = self.make_inputs()
        p = self.path
        # arguments, message
        cases = [
            (["info", p("missing.flc")], "missing.flc: No such file or directory"),
            (["extract", p("folder"), "-o", p("x-%d.png")], "folder: is a directory"),
            (["to-gif", p("notes.txt"), "-o", p("x.gif")], "notes.txt: not a FLIC file"),
            (["info", p("tiny.flc")], "tiny.flc: not a FLIC file (100 bytes"),
            (["extract", p("cut.flc"), "-o", p("x-%d.png")],
             "cut.flc: truncated FLIC file: 1 of its 2 frames are in it, frame 2 (at byte"),
            (["append", p("old.fli"), png], "old.fli: FLI files are read-only; save as .flc"),
            (["delete", p("old.fli"), "--pages", "1"], "old.fli: FLI files are read-only"),
            (["create", png, "-o", p("new.fli")], "new.fli: FLI files are read-only"),
            (["create", p("notes.txt"), "-o", p("x.flc")], "notes.txt: not a PNG, GIF or FLIC file"),
            (["create", p("cut.flc"), "-o", p("x.flc")], "cut.flc: truncated FLIC file"),
            (["create", png, p("missing.png"), "-o", p("x.flc")], "missing.png: No such file"),
            (["append", p("good.flc"), p("folder")], "folder: is a directory"),
            (["extract", p("good.flc"), "--pages", "3", "-o", p("x-%d.png")],
             "good.flc: page 3 is out of range (the animation has 2 pages)"),
            (["replace", p("good.flc"), png, "--page", "3"], "good.flc: page 3 is out of range"),
            (["insert", p("good.flc"), png, "--page", "4"], "good.flc: page 4 is out of range"),
            (["delete", p("good.flc"), "--pages", "9"], "good.flc: page 9 is out of range"),
            (["stamp", p("good.flc"), "-o", p("x.png")], "good.flc: has no postage stamp"),
            (["create", png, "-o", p("folder")], "folder: is a directory"),
            (["create", png, p("notes.txt"), "-o", p("good.flc")], "notes.txt: not a PNG, GIF or FLIC"),
            (["append", p("cut.flc"), png], "cut.flc: truncated FLIC file"),
            (["delete", p("cut.flc"), "--pages", "1"], "cut.flc: truncated FLIC file"),
        ]
        before = {name: self.contents(name) for name in ("good.flc", "old.fli", "cut.flc")}
        listing = self.listing()
        for args, message in cases:
            with self.subTest(args[0], message=message):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.startswith(f"flic: {self.dir}/{message}"),
                                result.stderr)
                self.assertEqual(self.listing(), listing)
        for name, data in before.items():
            self.assertEqual(self.contents(name), data, f"{name} changed")

    def contents(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def test_hostile_files_fail_cleanly(self):
        malformed = os.path.join(SAMPLES, "malformed")
        for name in sorted(os.listdir(malformed)):
            path = os.path.join(malformed, name)
            for args in (["to-gif", path, "-o", self.path("out.gif")],
                         ["extract", path, "-o", self.path("out-%d.png")]):
                with self.subTest(name, command=args[0]):
                    result = run(*args, ok=False)
                    self.assertIn(result.returncode, (0, 1), result.stderr)
                    if result.returncode == 1:
                        self.assertTrue(result.stderr.startswith(f"flic: {path}: "),
                                        result.stderr)
                        self.assertEqual(self.listing(), [])
                    for output in os.listdir(self.dir):
                        os.remove(self.path(output))

    def test_usage_errors(self):
        for args in ([], ["frobnicate"], ["info"], ["delete", "a.flc"], ["create", "a.png"],
                     ["create", "a.png", "b.png", "c.png"], ["extract", "a.flc", "--pages"],
                     ["create", "b.png", "-o", "a.flc", "--delay", "soon"],
                     ["create", "b.png", "-o", "-"], ["append", "-", "b.png"],
                     ["delete", "a.flc", "--pages", "0"], ["delete", "a.flc", "--pages", "5-2"],
                     ["append", "a.flc", "b.png", "--stamp"], ["set-delay", "a.flc", "-5"],
                     ["to-gif", "-"]):
            with self.subTest(args):
                self.assertEqual(run(*args, ok=False).returncode, 2)

    def test_help_and_version(self):
        self.assertRegex(run("--version").stdout, r"^flic \d+\.\d+\.\d+\n$")
        overview = run("--help").stdout
        for command in ("info", "extract", "create", "append", "insert", "replace", "delete",
                        "set-delay", "stamp", "to-gif", "from-gif", "demo"):
            with self.subTest(command):
                self.assertIn(f"  {command} ", overview)
                text = run(command, "--help").stdout
                self.assertTrue(text.startswith(f"usage: flic {command}"))
                self.assertIn(f"  flic {command}", text)


def snapshot(path):
    """What a file is: its kind, and its bytes or where it links to."""
    status = os.lstat(path)
    if stat.S_ISLNK(status.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISREG(status.st_mode):
        with open(path, "rb") as file:
            return ("file", status.st_ino, file.read())
    return ("other", stat.S_IFMT(status.st_mode), status.st_ino)


def leftovers(directory):
    return [name for name in os.listdir(directory) if ".flic-" in name]


def locked(path):
    """Whether another open of the file holds the kernel's lock (flock) on it, as
    an edit does from before it reads the file until it is done."""
    with open(path, "rb") as file:
        try:
            fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        fcntl.flock(file, fcntl.LOCK_UN)
        return False


class InPlaceEditTest(ToolTest):
    """An edit of one page, and set-delay, is made in the file itself: the same
    file, seen through every name, with no working copy; an edit of several
    pages replaces the file by a copy."""

    def test_one_page_is_changed_in_the_file_itself(self):
        pngs = self.palette_pngs(3)
        flc, link = self.path("a.flc"), self.path("link.flc")
        for edit, frames in ((["append", pngs[0]], 5), (["insert", pngs[1], "--page", "1"], 5),
                             (["replace", pngs[2], "--page", "2"], 4),
                             (["delete", "--pages", "1"], 4), (["set-delay", "70"], 4)):
            with self.subTest(edit[0]):
                for name in (flc, link):
                    if os.path.exists(name):
                        os.unlink(name)
                run("create", *pngs, pngs[0], "-o", flc, "--delay", "40")
                if edit[0] == "delete":
                    run("append", flc, pngs[1])
                os.link(flc, link)
                inode = os.stat(flc).st_ino
                run(edit[0], flc, *edit[1:])
                self.assertEqual(os.stat(flc).st_ino, inode)
                self.assertEqual(snapshot(link), snapshot(flc))
                self.assertEqual(info(flc)["frames"], frames)
                self.assertEqual(leftovers(self.dir), [])
        self.assertEqual(info(flc)["delay_ms"], 70)

    def test_several_pages_replace_the_file_by_a_copy(self):
        pngs = self.palette_pngs(2)
        flc = self.path("a.flc")
        run("create", *pngs, "-o", flc)
        inode = os.stat(flc).st_ino
        run("append", flc, *pngs)
        self.assertNotEqual(os.stat(flc).st_ino, inode)
        self.assertEqual(info(flc)["frames"], 4)


class SafeOutputTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.png = self.palette_pngs(1)[0]
        self.flc = self.path("a.flc")
        run("create", self.png, self.png, "-o", self.flc)

    def test_refusals_leave_every_file_as_it_was(self):
        p = self.path
        os.link(self.flc, p("hard.flc"))
        os.symlink("a.flc", p("link.flc"))
        os.mkfifo(p("pipe.gif"))
        with open(p("notes.flc"), "w") as file:
            file.write("not an animation\n")
        run("extract", self.flc, "--pages", "1")  # a-0001.png now exists
        if os.geteuid() == 0:
            os.mknod(p("null.gif"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        # arguments, message
        cases = [
            (["to-gif", self.flc, "-o", self.flc], "a.flc: is also an input"),
            (["to-gif", self.flc, "-o", p("hard.flc")], "hard.flc: is also an input"),
            (["to-gif", p("link.flc"), "-o", self.flc], "a.flc: is also an input"),
            (["create", self.png, "-o", self.png], "in0.png: is also an input"),
            (["to-gif", self.flc, "-o", p("pipe.gif")], "pipe.gif: is a named pipe"),
            (["to-gif", self.flc, "-o", p("a.png")], "a.png: this command writes GIF files"),
            (["create", self.png, "-o", p("out.gif")], "out.gif: flic writes FLC files"),
            (["create", self.png, "-o", p("notes.flc")], "notes.flc: exists and is not a FLIC file"),
            (["extract", self.flc, "--pages", "1"], "a-0001.png: already exists"),
            (["stamp", self.flc, "-o", p("s.gif")], "s.gif: this command writes PNG files"),
        ]
        if os.geteuid() == 0:
            cases.append((["to-gif", self.flc, "-o", p("null.gif")], "null.gif: is a character device"))
        before = {name: snapshot(p(name)) for name in self.listing()}
        for args, message in cases:
            with self.subTest(args[0], message=message):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.startswith(f"flic: {self.dir}/{message}"),
                                result.stderr)
                self.assertEqual({name: snapshot(p(name)) for name in self.listing()}, before)

    def test_force_replaces_a_file_that_is_not_flic(self):
        notes = self.path("notes.dat")
        with open(notes, "w") as file:
            file.write("not an animation\n")
        run("create", self.png, "--force", "-o", notes)
        self.assertEqual(info(notes)["frames"], 1)

    def test_links_are_written_through(self):
        os.mkdir(self.path("real"))
        target = shutil.copy(self.flc, self.path("real/b.flc"))
        os.symlink("real/b.flc", self.path("link.flc"))
        os.symlink("real/b.gif", self.path("link.gif"))  # dangling until written
        os.link(target, self.path("hard.flc"))
        # command, the file it changes, frames afterwards
        steps = [
            (["delete", self.path("link.flc"), "--pages", "2"], 1),
            (["append", self.path("hard.flc"), self.png], 2),
            (["append", self.path("link.flc"), self.png], 3),
        ]
        inode = os.stat(target).st_ino
        for args, frames in steps:
            with self.subTest(args[0], file=os.path.basename(args[1])):
                run(*args)
                for name in ("link.flc", "hard.flc", "real/b.flc"):
                    self.assertEqual(info(self.path(name))["frames"], frames, name)
                self.assertTrue(os.path.islink(self.path("link.flc")))
                self.assertEqual(os.stat(target).st_ino, inode)
                self.assertEqual(os.stat(target).st_nlink, 2)
        run("to-gif", target, "-o", self.path("link.gif"))
        self.assertTrue(os.path.islink(self.path("link.gif")))
        with Image.open(self.path("real/b.gif")) as gif:
            self.assertEqual(gif.n_frames, 1)  # three pages of one picture
        self.assertEqual(leftovers(self.dir) + leftovers(self.path("real")), [])

    def test_edits_keep_owner_group_and_mode(self):
        if os.geteuid() != 0:
            self.skipTest("giving a file to another user needs root")
        os.chown(self.flc, 65534, 65534)
        os.chmod(self.flc, 0o640)
        for args in (["append", self.flc, self.png], ["delete", self.flc, "--pages", "1"],
                     ["create", self.png, "-o", self.flc]):
            with self.subTest(args[0]):
                run(*args)
                status = os.stat(self.flc)
                self.assertEqual((status.st_uid, status.st_gid, status.st_mode & 0o7777),
                                 (65534, 65534, 0o640))

    def test_a_file_of_another_owner_is_written_back_in_place(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user")
        os.chmod(self.dir, 0o777)
        os.chmod(self.png, 0o644)
        os.chmod(self.flc, 0o666)  # root's, writable by all: nobody may not give a copy to root
        inode = os.stat(self.flc).st_ino
        result = subprocess.run(as_nobody([FLIC, "append", self.flc, self.png]),
                                capture_output=True, text=True, timeout=60)
        if result.returncode in (126, 127) or "error while loading" in result.stderr:
            self.skipTest("nobody may not run the build's flic: " + result.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        status = os.stat(self.flc)
        self.assertEqual((status.st_uid, status.st_ino, status.st_mode & 0o777), (0, inode, 0o666))
        self.assertEqual(info(self.flc)["frames"], 3)
        self.assertEqual(leftovers(self.dir), [])

    def test_concurrent_edits_lose_nothing(self):
        slow = {**os.environ, "FLIC_TEST_PAGE_DELAY_MS": "300"}
        first = subprocess.Popen([FLIC, "append", self.flc, self.png], env=slow,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # An append is made in place: no working copy shows that it has begun.
        self.wait_for(lambda: locked(self.flc))
        second = run("append", self.flc, self.png)
        self.assertEqual(first.wait(timeout=60), 0, first.stderr.read())
        first.stdout.close()
        first.stderr.close()
        self.assertIn("another flic is changing the file; waiting", second.stderr)
        self.assertEqual(info(self.flc)["frames"], 4)

    def test_a_file_another_program_edits_is_refused(self):
        # A host editing through the module holds the kernel's flock on it.
        before = snapshot(self.flc)
        with open(self.flc, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = run("append", self.flc, self.png, ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("being edited by another program", result.stderr)
        self.assertEqual(snapshot(self.flc), before)
        self.assertEqual(leftovers(self.dir), [])

    def wait_for(self, condition):
        deadline = time.monotonic() + 30
        while not condition():
            self.assertLess(time.monotonic(), deadline, "timed out")
            time.sleep(0.01)

    def test_interrupts_remove_the_temporary_file(self):
        inputs = self.palette_pngs(20)
        slow = {**os.environ, "FLIC_TEST_PAGE_DELAY_MS": "200"}
        for signal_number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143),
                                      (signal.SIGHUP, 129)):
            with self.subTest(signal_number.name):
                out = self.path("out.flc")
                process = subprocess.Popen([FLIC, "create", *inputs, "-o", out], env=slow,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.wait_for(lambda: leftovers(self.dir))
                time.sleep(0.3)  # past the first page
                process.send_signal(signal_number)
                self.assertEqual(process.wait(timeout=60), status)
                self.assertEqual(leftovers(self.dir), [])
                self.assertFalse(os.path.exists(out))

    def test_a_killed_run_is_cleaned_up_by_the_next(self):
        inputs = self.palette_pngs(5)
        slow = {**os.environ, "FLIC_TEST_PAGE_DELAY_MS": "500"}
        gif = self.path("five.gif")
        Image.open(inputs[0]).save(gif, save_all=True,
                                   append_images=[Image.open(i) for i in inputs[1:]])
        process = subprocess.Popen([FLIC, "insert", self.flc, gif, "--page", "1"], env=slow)
        self.wait_for(lambda: leftovers(self.dir))
        process.kill()
        process.wait(timeout=60)
        # The copy, and the kernel's journal of its edit when the kill came during one.
        self.assertIn(len(leftovers(self.dir)), (1, 2))
        run("append", self.flc, self.png)
        self.assertEqual(leftovers(self.dir), [])
        self.assertEqual(info(self.flc)["frames"], 3)


class ManPageTest(ToolTest):
    PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "cli",
                        "flic.1")

    def test_every_command_and_option_is_in_the_man_page(self):
        with open(self.PAGE) as file:
            page = file.read()
        overview = run("--help").stdout
        listing = overview[overview.index("commands:"):overview.index("\n\n", overview.index("commands:"))]
        commands = re.findall(r"^  ([a-z-]+) +\S", listing, re.MULTILINE)
        self.assertIn("set-delay", commands)
        for command in commands:
            with self.subTest(command):
                self.assertRegex(page, r'\n\.B[IR]? "?' + command.replace("-", r"\\-") + r"\b")
                synopsis = run(command, "--help").stdout.splitlines()[0]
                for option in re.findall(r"--[a-z-]+", synopsis):
                    self.assertIn(option.replace("-", "\\-"), page)

    def test_the_man_page_renders_without_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        result = subprocess.run(["groff", "-man", "-ww", "-z", self.PAGE], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class ProgressTest(ToolTest):
    """The bar shows on a terminal only; FLIC_PROGRESS_AFTER_MS=0 shows it at once."""

    def extract_command(self):
        return [FLIC, "extract", os.path.join(SAMPLES, "sdl_sample.flc"), "-o",
                self.path("p-%d.png")]

    def test_bar_on_a_terminal(self):
        command = " ".join(self.extract_command())
        # Bytes, not text: text mode would turn the bar's carriage returns into newlines.
        result = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True,
                                env={**os.environ, "FLIC_PROGRESS_AFTER_MS": "0"}, timeout=120)
        screen = result.stdout.decode()
        self.assertEqual(result.returncode, 0, screen)
        self.assertIn("\rextracting [", screen)
        self.assertIn("200/200", screen)
        # The bar is cleared before the summary is printed.
        self.assertRegex(screen, r"200/200\r +\r\S*sdl_sample.flc: 200 pages written")

    def test_one_bar_over_reading_reduction_and_writing(self):
        inputs = [self.save(truecolour_image(64, 48, seed), f"t{seed}.png") for seed in range(4)]
        command = " ".join([FLIC, "create", *inputs, "-o", self.path("out.flc")])
        result = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True,
                                env={**os.environ, "FLIC_PROGRESS_AFTER_MS": "0"}, timeout=120)
        screen = result.stdout.decode()
        self.assertEqual(result.returncode, 0, screen)
        bar = screen[:screen.index("out.flc: 4 frames")]
        self.assertNotIn("\n", bar)  # one line, redrawn
        drawn = re.findall(r"\r([a-z ]+) \[[#.]+\] (\d+)/(\d+)", bar)
        stages = [label for label, _, _ in drawn]
        self.assertEqual(sorted(set(stages), key=stages.index),
                         ["reading", "reducing colours", "writing"])
        counts = [int(done) for _, done, _ in drawn]
        self.assertEqual(counts, sorted(counts))
        self.assertEqual(drawn[-1][1:], ("9", "9"))  # 4 files, 1 palette, 4 pages

    def test_no_bar_otherwise(self):
        result = subprocess.run(self.extract_command(), capture_output=True, text=True,
                                env={**os.environ, "FLIC_PROGRESS_AFTER_MS": "0"}, timeout=120)
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("[", result.stderr)
        self.assertEqual(result.stderr, "")


class DemoTest(ToolTest):
    def test_demo_writes_edits_checks_and_converts(self):
        result = run("demo", self.dir)
        self.assertIn("read back all 32 pages", result.stdout)
        self.assertIn("demo.flc: FLC, 256 x 160, 32 frames, 60 ms per frame", result.stdout)
        pages = sorted(os.listdir(self.path("pages")))
        self.assertEqual(len(pages), 32)
        with Image.open(self.path("demo.gif")) as gif:
            self.assertEqual(gif.n_frames, 32)
            gif.seek(31)
            self.assertTrue(same_picture(gif, Image.open(self.path("pages/" + pages[-1]))))
        self.assertEqual(Image.open(self.path("stamp.png")).size, (100, 62))


def first_chunk(data, chunk_type):
    """The offset of the first chunk of that type in the first frame."""
    frame = struct.unpack_from("<I", data, 80)[0] or 128
    position, (chunks,) = frame + 16, struct.unpack_from("<H", data, frame + 6)
    for _ in range(chunks):
        size, kind = struct.unpack_from("<IH", data, position)
        if kind == chunk_type:
            return position
        position += size
    raise AssertionError(f"no chunk of type {chunk_type}")


def sanitized():
    """Whether the tool runs with AddressSanitizer, which reserves more address
    space than any limit on it leaves."""
    libraries = subprocess.run(["ldd", FLIC], capture_output=True, text=True).stdout
    return "libasan" in libraries


class HostileInputTest(ToolTest):
    """Files that lie: headers and stamps without pixels, a file replaced
    between its description and its pages, a picture far larger than its
    file; and names as long as a folder takes, too few colours for
    transparency."""

    def assertRefused(self, result, message):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertNotIn("Sanitizer", result.stderr)
        self.assertNotIn("runtime error", result.stderr)
        self.assertIn(message, result.stderr)

    def commands(self, flc):
        p = self.path
        return [["info", flc], ["extract", flc, "-o", p("page-%04d.png")],
                ["to-gif", flc, "-o", p("out.gif")], ["to-webp", flc, "-o", p("out.webp")],
                ["optimize", flc, "-o", p("out.flc")], ["cat", flc, flc, "-o", p("cat.flc")],
                ["stamp", flc, "-o", p("stamp.png")], ["thumbnail", flc, p("thumb.png")]]

    def test_headers_without_pixels_are_refused_by_every_command(self):
        source = open(os.path.join(SAMPLES, "sdl_sample.flc"), "rb").read()
        for width, height in [(0, 124), (160, 0), (0, 0)]:
            data = bytearray(source)
            struct.pack_into("<HH", data, 8, width, height)
            flc = self.path("empty.flc")
            with open(flc, "wb") as file:
                file.write(data)
            for command in self.commands(flc):
                with self.subTest(size=(width, height), command=command[0]):
                    self.assertRefused(run(*command, ok=False), "not a FLIC file")
                    self.assertEqual(self.listing(), ["empty.flc"])

    def test_a_stamp_without_pixels_is_none(self):
        source = open(os.path.join(SAMPLES, "2422.flc"), "rb").read()
        for field, offset in [("height", 6), ("width", 8)]:
            data = bytearray(source)
            struct.pack_into("<H", data, first_chunk(data, 18) + offset, 0)
            flc = self.path("stamp.flc")
            with open(flc, "wb") as file:
                file.write(data)
            with self.subTest(field=field):
                self.assertIsNone(info(flc)["stamp"])
                self.assertRefused(run("stamp", flc, "-o", self.path("s.png"), ok=False),
                                   "no postage stamp")
                run("thumbnail", "-s", "64", flc, self.path("t.png"))
                with Image.open(self.path("t.png")) as thumbnail:  # page 1
                    self.assertEqual(thumbnail.size, (64, 40))

    def test_a_file_replaced_before_its_pages_are_read_is_refused(self):
        # Another program renames a file of another size over it once flic
        # has identified it: the module then reads rows of another width.
        flc = self.path("read.flc")
        run("create", *self.palette_pngs(2, 48, 32), "-o", flc)
        env = {"FLIC_MODULE": os.environ["FLIC_SWAPPING_MODULE"],
               "FLIC_REAL_MODULE": os.environ["FLIC_MODULE_FILE"],
               "FLIC_SWAP_FROM": self.path("other.flc")}
        original = open(flc, "rb").read()
        inputs = self.listing()
        for swap, (width, height) in {"narrower": (40, 32), "wider": (56, 32),
                                      "taller": (48, 40), "shorter": (48, 24)}.items():
            run("create", self.save(palette_image(width, height, 5), "other.png"), "-o",
                self.path("other.flc"))
            other = open(self.path("other.flc"), "rb").read()
            os.unlink(self.path("other.png"))
            for command in self.commands(flc)[1:3] + self.commands(flc)[7:]:
                with self.subTest(swap=swap, command=command[0]):
                    for name, data in [("read.flc", original), ("other.flc", other)]:
                        with open(self.path(name), "wb") as file:
                            file.write(data)
                    result = run(*command, env=env, ok=False)
                    self.assertRefused(result, "changed while flic read it")
                    self.assertEqual(self.listing(), inputs)  # other.flc took its place

    def test_colours_too_few_for_transparency_are_raised(self):
        picture = truecolour_image(24, 16, 1).convert("RGBA")
        picture.putdata([(r, g, b, 0 if x < 6 else 255) for x, (r, g, b, _) in
                         zip([i % 24 for i in range(24 * 16)], picture.getdata())])
        png = self.save(picture, "alpha.png")
        flc = self.path("two.flc")
        result = run("create", png, "--colors", "2", "-o", flc)
        self.assertIn("--colors 2", result.stderr)
        page = pages_of(tempfile.mkdtemp(dir=self.dir), flc, 1)[0]
        self.assertLessEqual(len(page.convert("RGB").getcolors()), 3)

    def test_names_as_long_as_a_folder_takes(self):
        # The kernel stages a new file beside it, as ".NAME.flic-new-PID-N":
        # flic's own working copies must fit whatever the name's length.
        sample = os.path.join(SAMPLES, "red2.cel")
        for length in [239, 241]:
            flc = self.path("a" * (length - 4) + ".flc")
            shutil.copyfile(sample, flc)
            with self.subTest(length=length, command="to-gif"):
                run("to-gif", flc)
                self.assertTrue(os.path.exists(flc[:-4] + ".gif"))
            with self.subTest(length=length, command="extract"):
                run("extract", flc)  # NAME-0001.png
                self.assertTrue(os.path.exists(flc[:-4] + "-0001.png"))
        flc = self.path("a" * 237 + ".flc")
        for length in [246, 254, 255]:
            with self.subTest(length=length, command="optimize"):
                out = self.path("b" * (length - 4) + ".flc")
                run("optimize", flc, "-o", out)
                with Image.open(out) as written:  # opening it is the journal's concern
                    self.assertEqual(written.size, (37, 36))

    def test_a_thumbnail_takes_memory_by_its_own_size(self):
        # 144 bytes: a header of 4096 x 36864 pixels and one empty frame.
        header = bytearray(128)
        struct.pack_into("<IHHHHHH", header, 0, 144, 0xAF12, 1, 4096, 36864, 8, 3)
        struct.pack_into("<I", header, 80, 128)
        flc = self.path("tall.flc")
        with open(flc, "wb") as file:
            file.write(bytes(header) + struct.pack("<IHH8x", 16, 0xF1FA, 0))
        out = self.path("thumb.png")
        command = [FLIC, "thumbnail", flc, out]
        if sanitized():
            print("AddressSanitizer: the thumbnail's memory is not limited here")
        else:  # the page itself would take 600 MB
            command = ["prlimit", f"--as={300 << 20}"] + command
        result = subprocess.run(command, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with Image.open(out) as thumbnail:
            self.assertEqual(thumbnail.size, (14, 128))
            self.assertEqual(thumbnail.convert("RGB").getextrema(), ((0, 0),) * 3)


if __name__ == "__main__":
    unittest.main()
