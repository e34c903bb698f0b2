#!/usr/bin/python3
"""End-to-end tests of the tool's GIF and WebP output and of the timing of
from-gif and create.

GIF files the tool writes are read back by Pillow, by the tool's own giflib
reader (from-gif) and, for what readers do not tell (frame rectangles,
colour tables, disposal), walked block by block here.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import (SAMPLES, ToolTest, info, pages_of, palette_image, run,  # noqa: E402
                      same_picture)


def gif_structure(path):
    """The blocks of a GIF file: screen, global table size, loop count and per
    frame its rectangle, local table size, LZW code size, disposal, delay and
    transparent index."""
    with open(path, "rb") as file:
        data = file.read()
    width, height, flags = struct.unpack("<HHB", data[6:11])
    pos = 13
    table = 2 ** ((flags & 7) + 1) if flags & 0x80 else 0
    pos += 3 * table
    frames, control, loop = [], {}, None
    while True:
        block = data[pos]
        pos += 1
        if block == 0x3B:
            break
        if block == 0x21:
            label, pos = data[pos], pos + 1
            blocks = []
            while data[pos]:
                blocks.append(data[pos + 1:pos + 1 + data[pos]])
                pos += data[pos] + 1
            pos += 1
            if label == 0xF9:
                fields = blocks[0]
                control = {"disposal": fields[0] >> 2 & 7, "delay": fields[1] | fields[2] << 8,
                           "transparent": fields[3] if fields[0] & 1 else None}
            elif label == 0xFF and blocks[0] == b"NETSCAPE2.0":
                loop = blocks[1][1] | blocks[1][2] << 8
            continue
        assert block == 0x2C, f"unexpected block {block:#x} at {pos - 1}"
        left, top, w, h, flags = struct.unpack("<HHHHB", data[pos:pos + 9])
        pos += 9
        local = 2 ** ((flags & 7) + 1) if flags & 0x80 else 0
        pos += 3 * local
        code_size, pos = data[pos], pos + 1
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
        frames.append({"rect": (left, top, w, h), "local": local, "code_size": code_size,
                       **control})
        control = {}
    return {"size": (width, height), "global": table, "loop": loop, "frames": frames}


def pillow_gif(path, mode="RGB"):
    """Every frame as Pillow shows it, with its duration, and the loop count."""
    with Image.open(path) as animation:
        frames = []
        for number in range(animation.n_frames):
            animation.seek(number)
            animation.load()
            frames.append((animation.convert(mode), animation.info.get("duration")))
        return frames, animation.info.get("loop")


def ffmpeg_gif(path):
    """Every frame as FFmpeg decodes it, RGBA with transparent pixels as (0, 0, 0, 0);
    None without FFmpeg."""
    if shutil.which("ffmpeg") is None:
        return None
    with Image.open(path) as gif:
        width, height = gif.size
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vsync", "passthrough",
                             "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                            capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    size = width * height * 4
    return [cleared(result.stdout[start:start + size])
            for start in range(0, len(result.stdout), size)]


def cleared(rgba):
    """RGBA bytes with every transparent pixel as (0, 0, 0, 0)."""
    pixels = bytearray(rgba)
    for at in range(3, len(pixels), 4):
        if pixels[at] == 0:
            pixels[at - 3:at] = b"\0\0\0"
    return bytes(pixels)


def paletted(width, height, pixels, colours):
    image = Image.new("P", (width, height))
    image.putdata(pixels)
    image.putpalette([c for colour in colours for c in colour] + [0] * (768 - 3 * len(colours)))
    return image


# 16 colours: a texture of 0-7, sprites of 8-15
COLOURS = [(i * 30 % 256, i * 70 % 256, 255 - i * 15) for i in range(16)]


def sprite_page(step, width=64, height=48):
    """A textured background with a square moving over it."""
    pixels = []
    for y in range(height):
        for x in range(width):
            inside = 4 + step * 5 <= x < 14 + step * 5 and 10 <= y < 20 + step % 3
            pixels.append(9 + step % 2 if inside else (x // 4 + y // 3) % 8)
    return paletted(width, height, pixels, COLOURS)


class GifToolTest(ToolTest):
    def assertFfmpegAgrees(self, gif):
        """FFmpeg shows every frame as Pillow does."""
        shown = ffmpeg_gif(gif)
        if shown is None:
            return
        frames, _ = pillow_gif(gif, "RGBA")
        self.assertEqual(len(shown), len(frames))
        for number, (theirs, (ours, _)) in enumerate(zip(shown, frames), 1):
            self.assertEqual(theirs, cleared(ours.tobytes()), f"FFmpeg's frame {number}")

    def flc_of(self, images, name="in.flc", delay=40):
        inputs = [self.save(image, f"page{n}.png") for n, image in enumerate(images)]
        flc = self.path(name)
        run("create", *inputs, "--delay", delay, "-o", flc)
        return flc

    def gif_of(self, frames, durations, name="in.gif"):
        gif = self.path(name)
        frames[0].save(gif, save_all=True, append_images=frames[1:], duration=durations,
                       loop=0, optimize=False, disposal=1)
        return gif


class ToGifTest(GifToolTest):
    def test_frames_are_changed_rectangles_that_read_back(self):
        pages = [sprite_page(step) for step in range(8)]
        flc = self.flc_of(pages)
        gif = self.path("out.gif")
        run("to-gif", flc, "-o", gif)
        structure = gif_structure(gif)
        self.assertEqual(structure["global"], 16)  # the colours used, not 256
        self.assertEqual(structure["frames"][0]["rect"], (0, 0, 64, 48))
        for frame in structure["frames"][1:]:
            left, top, width, height = frame["rect"]
            self.assertLess(width * height, 64 * 48 / 4, frame)
            self.assertEqual((frame["local"], frame["disposal"], frame["delay"]), (0, 1, 4))
            self.assertLessEqual(frame["code_size"], 4)
        shown, loop = pillow_gif(gif)
        self.assertEqual(loop, 0)
        for number, ((frame, duration), page) in enumerate(zip(shown, pages), 1):
            with self.subTest(frame=number):
                self.assertEqual(duration, 40)
                self.assertTrue(same_picture(frame, page))
        self.assertFfmpegAgrees(gif)
        # the tool's giflib reader sees the same
        back = self.path("back.flc")
        run("from-gif", gif, "-o", back)
        self.assertPagesEqual(back, pages)
        if shutil.which("gifsicle"):
            theirs = self.path("gifsicle.gif")
            subprocess.run(["gifsicle", "-O3", gif, "-o", theirs], check=True)
            self.assertLessEqual(os.path.getsize(gif), 1.15 * os.path.getsize(theirs))

    def test_pixels_that_stay_are_transparent_even_with_every_colour_in_use(self):
        # all 256 colours in the texture; two squares in opposite corners
        # change, so each frame's rectangle is nearly the whole picture
        colours = [(i, (i * 7) % 256, 255 - i) for i in range(256)]

        def page(step):
            pixels = []
            for y in range(48):
                for x in range(64):
                    square = (2 + step <= x < 8 + step and 2 <= y < 8) or \
                             (56 - step <= x < 62 - step and 40 <= y < 46)
                    pixels.append(7 if square else (x * 5 + y * 3) % 256)
            return paletted(64, 48, pixels, colours)
        pages = [page(step) for step in range(4)]
        gif = self.path("out.gif")
        run("to-gif", self.flc_of(pages), "-o", gif)
        structure = gif_structure(gif)
        self.assertEqual(structure["global"], 256)
        for frame in structure["frames"][1:]:
            self.assertGreater(frame["rect"][2] * frame["rect"][3], 64 * 48 / 2)
            self.assertIsNotNone(frame["transparent"])
        self.assertLess(os.path.getsize(gif), 2 * (3072 + 768))
        for (frame, _), source in zip(pillow_gif(gif)[0], pages):
            self.assertTrue(same_picture(frame, source))

    def test_a_local_table_only_where_the_palette_changed(self):
        # 400 colours in all: the frames of the second palette need their own table
        first = [(i, 255 - i, 100) for i in range(200)]
        second = [(i, 50, 255 - i) for i in range(200)]

        def page(step, colours):
            pixels = [(x + y * 64 + (step if 20 <= x < 30 else 0)) % 200
                      for y in range(48) for x in range(64)]
            return paletted(64, 48, pixels, colours)
        pages = [page(0, first), page(1, first), page(2, second), page(3, first)]
        gif = self.path("out.gif")
        run("to-gif", self.flc_of(pages), "-o", gif)
        frames = gif_structure(gif)["frames"]
        self.assertEqual([frame["local"] > 0 for frame in frames], [False, False, True, False])
        for (frame, _), source in zip(pillow_gif(gif)[0], pages):
            self.assertTrue(same_picture(frame, source))
        self.assertFfmpegAgrees(gif)

    def test_held_pages_add_their_time_to_the_frame_before(self):
        a, b, c = (sprite_page(step) for step in (0, 2, 4))
        flc = self.flc_of([a, a, b, b, b, c], delay=30)
        gif = self.path("out.gif")
        result = run("to-gif", flc, "-o", gif)
        self.assertIn("6 pages as 3 frames written", result.stdout + result.stderr)
        shown, _ = pillow_gif(gif)
        self.assertEqual([duration for _, duration in shown], [60, 90, 30])
        for (frame, _), page in zip(shown, [a, b, c]):
            self.assertTrue(same_picture(frame, page))

    def test_frames_under_20_ms_take_the_pages_after_them(self):
        pages = [sprite_page(step) for step in range(5)]
        gif = self.path("out.gif")
        result = run("to-gif", self.flc_of(pages, delay=10), "-o", gif)
        self.assertIn("2 pages merged into the frames before them, and the last frame raised",
                      result.stderr)
        shown, _ = pillow_gif(gif)
        self.assertEqual([duration for _, duration in shown], [20, 20, 20])
        for (frame, _), page in zip(shown, pages[::2]):
            self.assertTrue(same_picture(frame, page))

    def test_transparent_index(self):
        # index 0 is the key colour: a square of 9 moves over it, so pixels that
        # were drawn become transparent again
        def page(step):
            pixels = [9 if 4 + step * 6 <= x < 20 + step * 6 and 8 <= y < 24 else
                      (3 if y >= 40 else 0) for y in range(48) for x in range(64)]
            return paletted(64, 48, pixels, COLOURS)
        pages = [page(step) for step in range(6)]
        gif = self.path("key.gif")
        run("to-gif", self.flc_of(pages), "--transparent", "0", "-o", gif)
        frames = gif_structure(gif)["frames"]
        self.assertTrue(all(frame["transparent"] is not None for frame in frames))
        self.assertIn(2, [frame["disposal"] for frame in frames])  # restored to transparent
        shown, _ = pillow_gif(gif, "RGBA")
        self.assertEqual(len(shown), 6)
        for number, ((frame, _), source) in enumerate(zip(shown, pages), 1):
            with self.subTest(frame=number):
                want = [(0, 0, 0, 0) if index == 0 else COLOURS[index] + (255,)
                        for index in source.getdata()]
                got = [(0, 0, 0, 0) if pixel[3] == 0 else pixel for pixel in frame.getdata()]
                self.assertEqual(got, want)
        self.assertFfmpegAgrees(gif)

    def test_loop_count(self):
        flc = self.flc_of([sprite_page(0), sprite_page(1)])
        # --loopcount, NETSCAPE loop count (None: no loop extension, played once)
        cases = [([], 0), (["--loopcount", "0"], 0), (["--loopcount", "1"], None),
                 (["--loopcount", "3"], 2)]
        for options, loop in cases:
            with self.subTest(options=options):
                gif = self.path("loop.gif")
                if os.path.exists(gif):
                    os.remove(gif)
                run("to-gif", flc, *options, "-o", gif)
                self.assertEqual(gif_structure(gif)["loop"], loop)
                self.assertEqual(pillow_gif(gif)[1], loop)

    def test_bad_options(self):
        flc = self.flc_of([sprite_page(0)])
        for options in (["--transparent", "256"], ["--loopcount", "x"], ["--loopcount", "-1"]):
            with self.subTest(options=options):
                result = run("to-gif", flc, *options, "-o", self.path("x.gif"), ok=False)
                self.assertEqual(result.returncode, 2)
                self.assertFalse(os.path.exists(self.path("x.gif")))

    def test_lzw_codes_read_back_in_every_reader(self):
        # The tool codes frames itself: small and large frames, 2 to 256
        # colours, noise and patterns that fill the code table so that it is
        # kept full and cleared; giflib (from-gif), Pillow and FFmpeg must all
        # read back the pages.
        cases = [("two colours", 2, 64, 48), ("sixteen colours", 16, 160, 120),
                 ("every colour", 256, 200, 160)]
        for name, colours, width, height in cases:
            with self.subTest(name):
                pages = [palette_image(width, height, seed, colours) for seed in range(3)]
                table = [tuple(pages[0].getpalette()[3 * i:3 * i + 3]) for i in range(colours)]
                rng = random.Random(colours)
                # noise, then stripes, where codes grow long, then noise of the
                # lower colours over noise of the upper ones, which a full
                # table of the first codes badly, so that it is cleared
                pages.append(paletted(width, height, [rng.randrange(colours)
                                                      for _ in range(width * height)], table))
                half = max(1, colours // 2)
                pages.append(paletted(width, height,
                                      [rng.randrange(half) + (half if at * 2 >= width * height
                                                              else 0) % colours
                                       for at in range(width * height)], table))
                pages.append(paletted(width, height, [x // 8 % colours for y in range(height)
                                                      for x in range(width)], table))
                flc = self.flc_of(pages, name + ".flc")
                gif = self.path(name + ".gif")
                run("to-gif", flc, "-o", gif)
                shown, _ = pillow_gif(gif)
                self.assertEqual(len(shown), len(pages))
                for number, ((frame, _), page) in enumerate(zip(shown, pages), 1):
                    self.assertTrue(same_picture(frame, page), f"frame {number}")
                self.assertFfmpegAgrees(gif)
                back = self.path(name + "-back.flc")
                run("from-gif", gif, "-o", back)
                self.assertPagesEqual(back, pages)

    def test_samples_read_back_page_for_page(self):
        for name in ("2422.flc", "a.fli", "sdl_sample.flc", "stars.flc"):
            with self.subTest(name):
                source = os.path.join(SAMPLES, name)
                described = info(source)
                pages = pages_of(self.dir, source, described["frames"])
                gif = self.path(name + ".gif")
                run("to-gif", source, "-o", gif)
                shown, _ = pillow_gif(gif)
                time = 0
                for number, (frame, duration) in enumerate(shown, 1):
                    # the page shown at the frame's start, to within its rounding
                    page = pages[min((time + 5) // described["delay_ms"], len(pages) - 1)]
                    self.assertTrue(same_picture(frame, page), f"frame {number}")
                    time += duration
                self.assertLessEqual(abs(time - len(pages) * described["delay_ms"]), 5)
                self.assertFfmpegAgrees(gif)


class TimingTest(GifToolTest):
    def test_gif_flc_gif_keeps_frames_and_delays(self):
        frames = [sprite_page(step) for step in range(4)]
        gif = self.gif_of(frames, [30, 30, 90, 60])
        flc, back = self.path("mid.flc"), self.path("back.gif")
        run("from-gif", gif, "-o", flc)
        described = info(flc)
        self.assertEqual((described["frames"], described["delay_ms"]), (7, 30))
        run("to-gif", flc, "-o", back)
        shown, _ = pillow_gif(back)
        self.assertEqual([duration for _, duration in shown], [30, 30, 90, 60])
        for (frame, _), source in zip(shown, frames):
            self.assertTrue(same_picture(frame, source))

    def test_jittered_delays_keep_one_frame_per_page(self):
        # 75 ms as FFmpeg writes it: 70 and 80 ms in turn
        frames = [sprite_page(step % 8) for step in range(40)]
        durations = [(n * 75 + 75 + 5) // 10 * 10 - (n * 75 + 5) // 10 * 10 for n in range(40)]
        self.assertEqual(set(durations), {70, 80})
        gif = self.gif_of(frames, durations)
        flc = self.path("jitter.flc")
        result = run("from-gif", gif, "-o", flc)
        self.assertIn("it is 75 ms", result.stderr)
        self.assertIn("in 40 frames for 40 pages; --exact-timing keeps every delay exactly "
                      "(10 ms, 300 frames)", result.stderr)
        described = info(flc)
        self.assertEqual((described["frames"], described["delay_ms"]), (40, 75))
        back = self.path("back.gif")
        run("to-gif", flc, "-o", back)
        shown, _ = pillow_gif(back)
        self.assertEqual(len(shown), 40)
        for (frame, duration), source, want in zip(shown, frames, durations):
            self.assertLessEqual(abs(duration - want), 10)
            self.assertTrue(same_picture(frame, source))
        exact = self.path("exact.flc")
        run("from-gif", gif, "--exact-timing", "-o", exact)
        described = info(exact)
        self.assertEqual((described["frames"], described["delay_ms"]), (300, 10))
        run("create", gif, "-o", self.path("created.flc"))
        self.assertEqual(info(self.path("created.flc"))["frames"], 40)

    def test_chosen_delays(self):
        # GIF delays, the FLC file's frames and delay
        cases = [
            ([70, 70, 70], 3, 70),
            ([30, 60, 120], 7, 30),
            ([20, 30, 20, 30], 4, 25),
            ([100, 10], 6, 19),
            ([170, 180, 340, 170], 5, 172),  # a GIF of a 171 ms animation
        ]
        for durations, count, delay in cases:
            with self.subTest(durations=durations):
                gif = self.gif_of([sprite_page(n) for n in range(len(durations))], durations)
                flc = self.path("out.flc")
                run("from-gif", gif, "-o", flc)
                described = info(flc)
                self.assertEqual((described["frames"], described["delay_ms"]), (count, delay))


def pillow_webp(path):
    with Image.open(path) as animation:
        frames = []
        for number in range(animation.n_frames):
            animation.seek(number)
            animation.load()
            frames.append((animation.convert("RGB"), animation.info.get("duration")))
        return frames, animation.info.get("loop")


class ToWebpTest(GifToolTest):
    def test_lossless_frames_and_times(self):
        a, b, c = (sprite_page(step) for step in (0, 2, 4))
        flc = self.flc_of([a, a, b, c, c, c], delay=45)
        webp = self.path("out.webp")
        result = run("to-webp", flc, "-o", webp)
        self.assertIn("6 pages as 3 frames written", result.stdout + result.stderr)
        with open(webp, "rb") as file:
            self.assertEqual(file.read(12)[8:], b"WEBP")
        shown, loop = pillow_webp(webp)
        self.assertEqual(loop, 0)
        self.assertEqual([duration for _, duration in shown], [90, 45, 135])
        for (frame, _), page in zip(shown, [a, b, c]):
            self.assertTrue(same_picture(frame, page))

    def test_loop_count_quality_and_short_frames(self):
        pages = [sprite_page(step) for step in range(4)]
        flc = self.flc_of(pages, delay=10)
        webp = self.path("out.webp")
        result = run("to-webp", flc, "--loopcount", "3", "--quality", "50", "-o", webp)
        self.assertIn("merged into the frames before them", result.stderr)
        shown, loop = pillow_webp(webp)
        self.assertEqual(loop, 3)
        self.assertEqual([duration for _, duration in shown], [20, 20])

    def test_named_after_the_input_and_refuses_other_names(self):
        flc = self.flc_of([sprite_page(0)], name="walk.flc")
        run("to-webp", flc)
        self.assertTrue(os.path.exists(self.path("walk.webp")))
        result = run("to-webp", flc, ok=False)
        self.assertIn("already exists", result.stderr)
        result = run("to-webp", flc, "-o", self.path("walk.png"), ok=False)
        self.assertIn("name the output .webp", result.stderr)


class OptimizeRepairTest(GifToolTest):
    def test_a_file_without_its_ring_frame_is_repaired_though_larger(self):
        flc = self.flc_of([sprite_page(step) for step in range(3)], name="ring.flc")
        with open(flc, "rb") as file:
            whole = file.read()
        end = 128
        for _ in range(3):  # the pages' frames; the ring frame follows them
            end += int.from_bytes(whole[end:end + 4], "little")
        with open(flc, "wb") as file:
            file.write(whole[:end])
        result = run("optimize", flc)
        self.assertIn(f"3 pages, {len(whole)} bytes ({flc} had {end}; repaired, so larger)",
                      result.stdout)
        with open(flc, "rb") as file:
            self.assertEqual(file.read(), whole)
        # a whole file the rewrite would make larger stays as it was
        result = run("optimize", os.path.join(SAMPLES, "red2.cel"), "-o", self.path("red.flc"))
        self.assertNotIn("repaired", result.stdout)

    def test_the_stamp_keeps_its_size(self):
        source = os.path.join(SAMPLES, "2422.flc")
        out = self.path("out.flc")
        run("optimize", source, "-o", out)
        self.assertEqual(info(out)["stamp"], {"width": 100, "height": 63})
        self.assertLess(os.path.getsize(out), os.path.getsize(source))


if __name__ == "__main__":
    unittest.main()
