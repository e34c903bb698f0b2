#!/usr/bin/python3
"""End-to-end tests of the flic tool's page sequences, page sources, batches
and options: the built binary run on small fixtures, what it writes read back
with Pillow (and FLIC files through `flic extract`, itself checked against
independent readers in test_cli.py)."""
import json
import os
import random
import shutil
import struct
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import (SAMPLES, ToolTest, info, palette_image, run,  # noqa: E402
                      same_picture, truecolour_image)


def gif_frames(path):
    """The frames of a GIF as Pillow composites them, as RGB."""
    frames = []
    with Image.open(path) as gif:
        for index in range(gif.n_frames):
            gif.seek(index)
            frames.append(gif.convert("RGB"))
    return frames


def flic_frames(path):
    """Every block of a FLIC file as an independent walk of its headers sees it:
    (offset, size, [(chunk type, chunk size)])."""
    with open(path, "rb") as file:
        data = file.read()
    count, = struct.unpack_from("<H", data, 6)
    offset, = struct.unpack_from("<I", data, 80)
    offset = offset or 128
    blocks = []
    while offset + 16 <= len(data) and len(blocks) < count + 1:
        size, kind, chunks = struct.unpack_from("<IHH", data, offset)
        listed, at = [], offset + 16
        for _ in range(chunks):
            chunk_size, chunk_type = struct.unpack_from("<IH", data, at)
            listed.append((chunk_type, chunk_size))
            at += chunk_size
        blocks.append((offset, size, listed))
        offset += size
    return blocks


class SixPages(ToolTest):
    """Six palette pages of one size, a different palette each."""

    def setUp(self):
        super().setUp()
        self.images = [palette_image(24, 16, seed) for seed in range(6)]
        self.inputs = [self.save(image, f"img{n}.png") for n, image in enumerate(self.images)]
        self.flc = self.path("six.flc")
        run("create", *self.inputs, "-o", self.flc)

    def assertFramesAre(self, gif, numbers):
        frames = gif_frames(gif)
        self.assertEqual(len(frames), len(numbers))
        for frame, number in zip(frames, numbers):
            self.assertTrue(same_picture(frame, self.images[number - 1]), number)


class PageOrderTest(SixPages):
    # list, the pages of six it names in order
    SEQUENCES = [("3,1,2", [3, 1, 2]), ("6-1", [6, 5, 4, 3, 2, 1]), ("1-2,1-2", [1, 2, 1, 2]),
                 ("-1-4", [6, 5, 4]), ("2,5-", [2, 5, 6])]

    def test_to_gif_and_optimize_take_pages_in_the_order_given(self):
        for pages, numbers in self.SEQUENCES:
            with self.subTest(pages):
                gif = self.path("part.gif")
                run("to-gif", self.flc, "--pages", pages, "-o", gif)
                self.assertFramesAre(gif, numbers)
                os.remove(gif)
                out = self.path("part.flc")
                run("optimize", self.flc, "--pages", pages, "-o", out)
                self.assertPagesEqual(out, [self.images[n - 1] for n in numbers])
                os.remove(out)

    def test_repeated_pages_follow_each_other(self):
        out = self.path("held.flc")
        run("optimize", self.flc, "--pages", "2,2,2,1", "-o", out)
        self.assertPagesEqual(out, [self.images[1]] * 3 + [self.images[0]])

    def test_extract_names_its_files_by_page_number(self):
        run("extract", self.flc, "--pages", "5,2,5", "-o", self.path("x-%d.png"))
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("x-")),
                         ["x-2.png", "x-5.png"])
        self.assertTrue(same_picture(Image.open(self.path("x-5.png")), self.images[4]))

    def test_a_long_sequence_backwards_reads_like_forwards(self):
        sample = os.path.join(SAMPLES, "sdl_sample.flc")
        forwards = self.path("forwards.gif")
        backwards = self.path("backwards.gif")
        run("to-gif", sample, "--pages", "1-200", "-o", forwards)
        run("to-gif", sample, "--pages", "200-1", "-o", backwards)
        a, b = gif_frames(forwards), gif_frames(backwards)
        self.assertEqual(len(a), len(b))
        self.assertTrue(all(same_picture(x, y) for x, y in zip(a, reversed(b))))


class PageSourceTest(SixPages):
    def test_cat_joins_animations_in_order(self):
        other = self.path("other.flc")
        run("create", self.inputs[5], self.inputs[4], "-o", other)
        out = self.path("all.flc")
        result = run("cat", self.flc, other, "-o", out)
        self.assertIn("8 frames", result.stdout)
        self.assertPagesEqual(out, self.images + [self.images[5], self.images[4]])

    def test_cat_with_pages_takes_them_from_every_file(self):
        out = self.path("ends.flc")
        run("cat", self.flc, self.flc, "--pages", "-1,1", "-o", out)
        self.assertPagesEqual(out, [self.images[5], self.images[0]] * 2)

    def test_cat_scales_pages_of_another_size_with_a_note(self):
        big = self.path("big.flc")
        run("create", self.save(palette_image(48, 32, 9), "big.png"), "-o", big)
        out = self.path("mixed.flc")
        result = run("cat", self.flc, big, "-o", out)
        self.assertIn("big.flc: a 48 x 32 image, scaled to 24 x 16", result.stderr)
        self.assertEqual((info(out)["width"], info(out)["frames"]), (24, 7))

    def test_cat_takes_only_flic_files(self):
        result = run("cat", self.flc, self.inputs[0], "-o", self.path("x.flc"), ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("img0.png: not a FLIC file (flic create takes images)", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.flc")))

    def test_flic_files_are_page_sources_of_create_append_and_insert(self):
        two = self.path("two.flc")
        run("create", self.inputs[0], self.inputs[1], "-o", two)
        mixed = self.path("mixed.flc")
        run("create", self.inputs[5], two, self.inputs[4], "-o", mixed)
        self.assertPagesEqual(mixed, [self.images[i] for i in (5, 0, 1, 4)])
        run("append", mixed, two, "--pages", "2-1")
        self.assertPagesEqual(mixed, [self.images[i] for i in (5, 0, 1, 4, 1, 0)])
        run("insert", mixed, self.path("two.flc"), "--page", "2")
        self.assertPagesEqual(mixed, [self.images[i] for i in (5, 0, 1, 0, 1, 4, 1, 0)])

    def test_pages_without_a_flic_source_is_a_usage_error(self):
        result = run("create", self.inputs[0], "--pages", "1", "-o", self.path("x.flc"), ok=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--pages chooses the pages of FLIC files", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.flc")))

    def test_fli_files_are_page_sources_too(self):
        out = self.path("from-fli.flc")
        run("create", os.path.join(SAMPLES, "a.fli"), "--pages", "1-3", "-o", out)
        self.assertPagesEqual(out, self.fli_pages(1, 2, 3))

    def fli_pages(self, *numbers):
        pages = []
        for number in numbers:
            name = self.path(f"fli-{number}.png")
            run("extract", os.path.join(SAMPLES, "a.fli"), "--pages", str(number), "-o", name)
            pages.append(Image.open(name))
        return pages


class FrameListTest(ToolTest):
    def test_every_frame_is_listed_as_the_file_stores_it(self):
        for name in ("2422.flc", "a.fli", "sdl_sample.flc", "red2.cel"):
            with self.subTest(name):
                path = os.path.join(SAMPLES, name)
                described = json.loads(run("info", "--frames", "--json", path).stdout)[0]
                listed = described["frame_list"]
                blocks = flic_frames(path)
                self.assertEqual([(f["offset"], f["size"]) for f in listed],
                                 [(offset, size) for offset, size, _ in blocks])
                for frame, (_, _, chunks) in zip(listed, blocks):
                    self.assertEqual([(c["size"]) for c in frame["chunks"]],
                                     [size for _, size in chunks])
                frames = [f for f in listed if f["kind"] == "frame"]
                self.assertEqual(len(frames), described["frames"])
                self.assertEqual([f["frame"] for f in frames],
                                 list(range(1, described["frames"] + 1)))
                self.assertEqual(frames[0]["palette_changes"], 256)
                rings = [f for f in listed if f["kind"] == "ring"]
                self.assertEqual(len(rings), len(blocks) - described["frames"])

    def test_held_frames_and_palette_changes(self):
        a = self.save(palette_image(16, 8, 1), "a.png")
        b = palette_image(16, 8, 1)
        b.putpalette([255, 0, 0] + list(b.getpalette())[3:])
        b = self.save(b, "b.png")
        out = self.path("held.flc")
        run("create", a, a, b, "-o", out)
        listed = json.loads(run("info", "--frames", "--json", out).stdout)[0]["frame_list"]
        self.assertEqual([(f["kind"], f["held"]) for f in listed],
                         [("frame", False), ("frame", True), ("frame", False), ("ring", False)])
        self.assertEqual(listed[2]["palette_changes"], 1)
        self.assertEqual([c["type"] for c in listed[0]["chunks"]], ["COLOR_256", "BYTE_RUN"])
        text = run("info", "--frames", out).stdout.splitlines()
        self.assertEqual(len(text), 5)
        self.assertRegex(text[1], r"^  frame 1: offset 128, \d+ bytes: COLOR_256 \d+, BYTE_RUN \d+"
                                  r" \(256 colours changed\)$")
        self.assertIn("held", text[2])
        self.assertIn("(1 colour changed)", text[3])
        self.assertTrue(text[4].startswith("  ring frame: offset "))

    def test_a_truncated_file_lists_the_frames_it_holds(self):
        with open(os.path.join(SAMPLES, "2422.flc"), "rb") as file:
            data = file.read()
        cut = self.path("cut.flc")
        with open(cut, "wb") as file:
            file.write(data[:9000])
        result = run("info", "--frames", cut, ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len([line for line in result.stdout.splitlines()
                              if line.startswith("  frame ")]), 4)
        self.assertIn("which the file does not hold", result.stdout)


    def test_damaged_headers_are_listed_without_harm(self):
        with open(os.path.join(SAMPLES, "2422.flc"), "rb") as file:
            data = bytearray(file.read())
        rng = random.Random(20)
        path = self.path("hostile.flc")
        for trial in range(60):
            damaged = bytearray(data)
            for _ in range(rng.randint(1, 8)):
                at = rng.choice([6, 80, 2906, 2910, 2912, 2922, 6508, rng.randrange(len(data))])
                damaged[at:at + 4] = rng.randbytes(4)
            with open(path, "wb") as file:
                file.write(damaged[:rng.randint(100, len(damaged))])
            with self.subTest(trial=trial):
                result = run("info", "--frames", "--json", path, ok=False)
                self.assertIn(result.returncode, (0, 1), result.stderr)
                if result.stdout:
                    self.assertIsInstance(json.loads(result.stdout), list)


class BatchTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.a, self.c = self.path("a.flc"), self.path("c.flc")
        run("create", *self.palette_pngs(2), "-o", self.a)
        shutil.copy(self.a, self.c)
        self.bad = self.path("bad.flc")
        with open(self.bad, "wb") as file:
            file.write(b"not a FLIC file at all" * 10)

    def test_one_bad_file_is_told_and_the_others_are_done(self):
        # command, options, outputs each good file gets
        cases = [(["to-gif"], [".gif"]), (["extract"], ["-0001.png", "-0002.png"]),
                 (["optimize"], []), (["set-delay", "80"], []),
                 (["delete", "--pages", "1"], [])]
        for command, suffixes in cases:
            with self.subTest(command[0]):
                result = run(*command, self.a, self.bad, self.c, ok=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("bad.flc: not a FLIC file", result.stderr)
                for good in (self.a, self.c):
                    for suffix in suffixes:
                        self.assertTrue(os.path.exists(good[:-4] + suffix), good + suffix)
                        os.remove(good[:-4] + suffix)
        for good in (self.a, self.c):
            self.assertEqual((info(good)["frames"], info(good)["delay_ms"]), (1, 80))

    def test_set_delay_takes_the_delay_first_or_last(self):
        run("set-delay", "70", self.a, self.c)
        self.assertEqual([info(p)["delay_ms"] for p in (self.a, self.c)], [70, 70])
        run("set-delay", self.a, "90")
        self.assertEqual(info(self.a)["delay_ms"], 90)

    def test_several_files_take_no_single_output_name(self):
        for command in (["to-gif", "-o", "x.gif"], ["extract", "-o", "x-%d.png"],
                        ["optimize", "-o", "x.flc"]):
            with self.subTest(command[0]):
                result = run(command[0], self.a, self.c, *command[1:], ok=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn("each output is named after its file", result.stderr)

    def test_all_good_is_exit_status_0(self):
        result = run("to-gif", self.a, self.c)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(len(result.stdout.splitlines()), 2)


class QuietTest(ToolTest):
    def test_quiet_silences_notes_and_reports_but_not_failures(self):
        small = self.save(palette_image(10, 10, 1), "small.png")
        big = self.save(palette_image(20, 20, 2), "big.png")
        out = self.path("out.flc")
        loud = run("create", small, big, "-o", out)
        self.assertIn("scaled to", loud.stderr)
        self.assertIn("out.flc: 2 frames", loud.stdout)
        for flag in ("-q", "--quiet"):
            with self.subTest(flag):
                quiet = run(flag, "create", small, big, "-o", out)
                self.assertEqual((quiet.stdout, quiet.stderr), ("", ""))
                quiet = run("to-gif", out, flag, "-o", self.path("out.gif"))
                self.assertEqual((quiet.stdout, quiet.stderr), ("", ""))
        failed = run("-q", "info", self.path("missing.flc"), ok=False)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("missing.flc", failed.stderr)
        self.assertIn("out.flc: FLC", run("-q", "info", out).stdout)  # what was asked for


class ColourTest(ToolTest):
    def used_colours(self, flc):
        page = self.path("page.png")
        run("extract", flc, "--pages", "1", "-o", page)
        with Image.open(page) as image:
            return len(set(image.convert("RGB").getdata()))

    def transitions(self, flc):
        """Pixels whose right neighbour has another colour: dithering makes many."""
        page = self.path("page.png")
        run("extract", flc, "--pages", "1", "-o", page)
        with Image.open(page) as image:
            data = image.convert("RGB")
            width, height = data.size
            pixels = data.load()
            return sum(pixels[x, y] != pixels[x + 1, y]
                       for y in range(height) for x in range(width - 1))

    def test_colors_limits_every_kind_of_picture(self):
        truecolour = self.save(truecolour_image(64, 48, 1), "t.png")
        palette = self.save(palette_image(64, 48, 2), "p.png")
        for colours in (2, 16, 100):
            for source in (truecolour, palette):
                with self.subTest(colours=colours, source=source):
                    out = self.path("c.flc")
                    run("create", source, "--colors", colours, "-o", out)
                    self.assertLessEqual(self.used_colours(out), colours)

    def test_dithering_is_on_by_default_and_can_be_turned_off(self):
        source = self.save(truecolour_image(64, 48, 3), "t.png")
        counts = {}
        for flag in ("--dither", "--no-dither"):
            out = self.path(f"{flag[2:]}.flc")
            run("create", source, "--colors", "8", flag, "-o", out)
            counts[flag] = self.transitions(out)
        default = self.path("default.flc")
        run("create", source, "--colors", "8", "-o", default)
        self.assertEqual(self.transitions(default), counts["--dither"])
        self.assertGreater(counts["--dither"], 2 * counts["--no-dither"])

    def test_bad_colour_options_are_usage_errors(self):
        source = self.save(truecolour_image(8, 8, 1), "t.png")
        for options in (["--colors", "1"], ["--colors", "257"], ["--colors", "many"],
                        ["--dither", "--no-dither"]):
            with self.subTest(options):
                result = run("create", source, *options, "-o", self.path("x.flc"), ok=False)
                self.assertEqual(result.returncode, 2, result.stderr)


class ReshapeTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.image = palette_image(40, 30, 4)
        self.png = self.save(self.image, "in.png")
        self.flc = self.path("in.flc")
        run("create", self.png, self.png, "-o", self.flc)

    def test_every_writing_command_crops_and_resizes(self):
        crop = self.image.crop((5, 6, 5 + 20, 6 + 10))
        # command and its arguments (the output last), how to read the result
        for command, read in (
                (["create", self.png, "-o", "out.flc"], "flc"),
                (["cat", self.flc, "-o", "out.flc"], "flc"),
                (["optimize", self.flc, "-o", "out.flc"], "flc"),
                (["to-gif", self.flc, "-o", "out.gif"], "gif"),
                (["extract", self.flc, "--pages", "1", "-o", "out.png"], "png")):
            for options, size, picture in ((["--crop", "5,6,20,10"], (20, 10), crop),
                                           (["--resize", "80x60"], (80, 60), None),
                                           (["--crop", "5,6,20,10", "--resize", "10x5"],
                                            (10, 5), None)):
                with self.subTest(command[0], options=options):
                    out = self.path(command[-1])
                    run(*command[:-1], out, *options)
                    if read == "flc":
                        page = self.path("page.png")
                        run("extract", out, "--pages", "1", "-o", page)
                        os.remove(out)
                        out = page
                    with Image.open(out) as written:
                        written.load()
                    os.remove(out)
                    self.assertEqual(written.size, size)
                    if picture is not None:
                        self.assertTrue(same_picture(written, picture))

    def test_a_doubled_size_keeps_every_pixel(self):
        out = self.path("double.png")
        run("extract", self.flc, "--pages", "1", "--resize", "80x60", "-o", out)
        self.assertTrue(same_picture(Image.open(out), self.image.resize((80, 60), Image.NEAREST)))

    def test_bad_shapes(self):
        for options, status, message in ((["--crop", "30,0,20,10"], 1, "reaches past the 40 x 30"),
                                         (["--crop", "1,2,3"], 2, "X,Y,WIDTH,HEIGHT"),
                                         (["--resize", "0x5"], 2, "a picture has pixels"),
                                         (["--resize", "big"], 2, "WIDTHxHEIGHT")):
            with self.subTest(options):
                result = run("create", self.png, *options, "-o", self.path("x.flc"), ok=False)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.path("x.flc")))


class TransparencyTest(ToolTest):
    def sprite(self):
        """Half transparent, half of a few colours."""
        image = Image.new("RGBA", (20, 10), (0, 0, 0, 0))
        for x in range(10, 20):
            for y in range(10):
                image.putpixel((x, y), (x * 12, y * 20, 200, 255))
        return image

    def test_transparent_pixels_become_one_key_that_extract_keeps_transparent(self):
        for options in ([], ["--colors", "8"]):
            with self.subTest(options):
                sprite = self.sprite()
                out = self.path("sprite.flc")
                result = run("create", self.save(sprite, "sprite.png"), *options, "-o", out)
                key = int(result.stderr.split("fully transparent pixels are index ")[1].split()[0])
                png = self.path("sprite-1.png")
                run("extract", out, "--transparent", key, "-o", png)
                with Image.open(png) as written:
                    self.assertEqual(written.mode, "P")
                    self.assertEqual(written.info["transparency"], key)
                    indices = list(written.getdata())
                    alpha = [a for *_, a in written.convert("RGBA").getdata()]
                expected = [a for *_, a in sprite.getdata()]
                self.assertEqual([a == 0 for a in alpha], [a == 0 for a in expected])
                self.assertEqual(sum(i == key for i in indices), 100)
                os.remove(out)
                os.remove(png)

    def test_no_key_without_transparent_pixels(self):
        result = run("create", self.save(truecolour_image(8, 8, 1), "t.png"), "-o",
                     self.path("t.flc"))
        self.assertNotIn("transparent", result.stderr)

    def test_extract_without_transparent_writes_an_opaque_png(self):
        flc = self.path("p.flc")
        run("create", self.save(palette_image(8, 8, 1), "p.png"), "-o", flc)
        run("extract", flc, "-o", self.path("o-%d.png"))
        self.assertNotIn("transparency", Image.open(self.path("o-1.png")).info)


class MessageTest(ToolTest):
    def test_a_usage_error_shows_the_usage_line_and_where_help_is(self):
        result = run("extract", "a.flc", "--bogus", ok=False)
        self.assertEqual(result.returncode, 2)
        usage = run("extract", "--help").stdout.split("\n\n")[0]
        self.assertEqual(result.stderr, "flic extract: unknown option --bogus\n" + usage +
                         "\n(flic extract --help tells more)\n")
        for args in ([], ["frobnicate"]):
            with self.subTest(args):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 2)
                self.assertNotIn("commands:", result.stderr)
                self.assertIn("flic --help", result.stderr)

    def test_messages_name_what_the_user_wrote(self):
        """Each argument vector (files as {flc}, {other}, {slower}, {gif}, {dir}),
        its exit status, and the phrases its standard error and output hold, or
        must not hold."""
        png = self.save(palette_image(16, 12, 1), "p.png")
        flc, other = self.path("a.flc"), self.path("b.flc")
        run("create", png, png, png, "-o", flc, "--stamp")
        run("create", self.save(palette_image(16, 12, 2), "q.png"), png, "-o", other,
            "--stamp", "--delay", "70")
        slower = self.path("c.flc")
        run("create", png, png, "-o", slower, "--stamp", "--delay", "80")
        gif = self.path("b.gif")
        run("to-gif", other, "-o", gif)
        cases = [
            (["info", "--frames=1", "{flc}"], 2, ["option --frames takes no value"], ["\\x"]),
            (["info", "--json=yes", "{flc}"], 2, ["option --json takes no value"], ["\\x"]),
            (["info", "--bogus=1", "{flc}"], 2, ["unknown option --bogus=1"], []),
            (["extract", "{flc}", "-o"], 2, ["option -o needs a value"], []),
            (["set-delay", "80ms", "{flc}"], 2, ["bad value '80ms' for the delay"], ["a.flc"]),
            (["set-delay", "{flc}", "80ms"], 2, ["bad value '80ms' for the delay"], []),
            (["optimize", "{flc}", "-O2"], 2, ["bad value '2' for -O", "-O3"], []),
            (["to-gif", "{flc}", "#0", "--pages", "1", "-o", "{dir}/s.gif"], 2,
             ["--pages or as #N-M, not both"], []),
            (["extract", "{flc}", "--pages", "2", "-o", "{dir}/one.png"], 0,
             ["1 page written, {dir}/one.png\n"], [".."]),
            (["extract", "{flc}", "-o", "{dir}/new/deeper/%d.png"], 0,
             ["3 pages written, {dir}/new/deeper/1.png .. {dir}/new/deeper/3.png"], []),
            (["cat", "{other}", "{slower}", "-o", "{dir}/cat.flc"], 0,
             ["the frames' delays differ (70 to 80 ms)", "within 10 ms of its delay"], ["GIF"]),
            (["create", "{gif}", "{slower}", "-o", "{dir}/mixed.flc"], 0,
             ["GIF delays come in 10 ms steps"], []),
            (["--info", "{flc}"], 0, ["a.flc: FLC, 16 x 12, 3 frames"], []),
            (["-I", "{flc}"], 0, ["a.flc: FLC, 16 x 12, 3 frames"], []),
            (["to-gif", "{flc}", "-O3", "#1-2", "-o", "{dir}/two.gif"], 0,
             ["2 pages as 1 frame written to {dir}/two.gif"], []),
            (["extract", "{flc}", "#0", "-o", "{dir}/first.png"], 0,
             ["1 page written, {dir}/first.png"], []),
        ]
        for args, status, phrases, absent in cases:
            words = [word.format(flc=flc, other=other, slower=slower, gif=gif, dir=self.dir)
                     for word in args]
            with self.subTest(" ".join(args)):
                result = run(*words, ok=False)
                said = result.stderr + result.stdout
                self.assertEqual(result.returncode, status, said)
                for phrase in phrases:
                    self.assertIn(phrase.format(dir=self.dir), said)
                for phrase in absent:
                    self.assertNotIn(phrase, said)
        # Files that all have a stamp of one size give theirs; a GIF has none.
        self.assertEqual(info(self.path("cat.flc"))["stamp"], info(other)["stamp"])
        self.assertIsNotNone(info(other)["stamp"])
        self.assertIsNone(info(self.path("mixed.flc"))["stamp"])

    def test_file_names_are_printed_with_unprintable_characters_escaped(self):
        name = "new\nline\x1b[31m\u00e9.flc"
        for args in (["info", self.path(name)], ["to-gif", self.path(name), "-o", "-"]):
            with self.subTest(args[0]):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn("new\\nline\\x1B[31m\u00e9.flc", result.stderr)
                self.assertNotIn("\x1b", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1)
        path = self.path(name)
        run("create", self.save(palette_image(8, 8, 1), "p.png"), "-o", path)
        result = run("info", path)
        self.assertIn("new\\nline\\x1B[31m\u00e9.flc: FLC", result.stdout)
        self.assertEqual(json.loads(run("info", "--json", path).stdout)[0]["file"], path)


if __name__ == "__main__":
    unittest.main()
