#!/usr/bin/python3
"""The GIMP plug-in as GIMP's users drive it from scripts: gimp-console-2.10
in batch mode runs Script-Fu (flic_batch.scm) over many files at once, in a
private GIMP profile (GIMP2_DIRECTORY) whose plug-in folder holds the build's
plug-in, so that nothing needs installing. What GIMP opened is exported
layer by layer with GIMP's PNG plug-in and compared with the module's pages
as `flic extract` writes them; what GIMP saved is read back by the module,
FFmpeg and Pillow. Each class starts GIMP once. The layers' pixels are read
from GIMP's own format (xcf.py), which GIMP saves without a plug-in."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

import xcf

FLIC = os.environ["FLIC"]
PLUGIN = os.environ["FLIC_GIMP_PLUGIN"]
SAMPLES = os.environ["FLIC_SAMPLES"]
REGRESSIONS = os.environ["FLIC_REGRESSIONS"]
GIMP = shutil.which("gimp-console-2.10")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "flic_batch.scm")
SKIP_STATUS = 77  # ctest's SKIP_RETURN_CODE for this test

with open(os.path.join(SAMPLES, "refs.json")) as refs_file:
    REFS = json.load(refs_file)
SAMPLE_NAMES = sorted(REFS)
INDEXED, RGB = "2", "0"  # GIMP's image base types


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def delay_ms(name):
    """The delay the module gives every page: FLC speed is in milliseconds,
    FLI speed in 1/70 s."""
    ref = REFS[name]
    return ref["speed"] if ref["magic"] == 0xAF12 else ref["speed"] * 1000 // 70


def run(*args, ok=True):
    result = subprocess.run([str(a) for a in args], capture_output=True, timeout=600)
    if ok and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed ({result.returncode}):\n"
                             f"{result.stderr.decode(errors='replace')}")
    return result


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def module_pages(path, folder, salvage=False):
    """The file's pages as the module decodes them (`flic extract`), palette
    images in page order."""
    os.makedirs(folder)
    run(FLIC, "extract", path, "-o", os.path.join(folder, "%04d.png"),
        *(["--salvage"] if salvage else []), ok=not salvage)
    return [Image.open(os.path.join(folder, name)) for name in sorted(os.listdir(folder))]


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def write_bytes(path, data):
    with open(path, "wb") as file:
        file.write(data)


def rgb(image):
    return image.convert("RGB").tobytes()


def flic_info(path):
    return json.loads(run(FLIC, "info", "--json", path).stdout)[0]


class Gimp:
    """One batch run of GIMP in a profile of its own, with the plug-in in its
    plug-in folder; Script-Fu commands report to a file, read back as records
    (lists of fields)."""

    def __init__(self, folder, plugin=PLUGIN):
        self.folder = folder
        plugins = os.path.join(folder, "profile", "plug-ins", "file-flic")
        os.makedirs(plugins)
        if plugin is not None:
            shutil.copy2(plugin, plugins)
        self.report = os.path.join(folder, "report.txt")
        self.commands = []

    def add(self, label, command):
        """A command; a failure of it is reported as a record "failed" label."""
        self.commands.append(f"(if (not (catch #f (begin {command} #t)))\n"
                             f"    (report port \"failed\" {scheme_string(label)}))")

    def run(self, extra_env=None):
        script = os.path.join(self.folder, "batch.scm")
        with open(script, "w") as out:
            out.write(f"(load {scheme_string(SCRIPT)})\n"
                      f"(define port (open-output-file {scheme_string(self.report)}))\n")
            out.write("\n".join(self.commands))
            out.write("\n(close-output-port port)\n")
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        env["GIMP2_DIRECTORY"] = os.path.join(self.folder, "profile")
        # A sanitized plug-in writes what it finds here rather than only to
        # GIMP's error output; GIMP's own libraries' leaks are not ours.
        sanitizer_log = os.path.join(self.folder, "sanitizer")
        env["ASAN_OPTIONS"] = f"detect_leaks=0:log_path={sanitizer_log}"
        env["UBSAN_OPTIONS"] = f"print_stacktrace=1:log_path={sanitizer_log}"
        env.update(extra_env or {})
        result = subprocess.run([GIMP, "-i", "-b", f"(load {scheme_string(script)})",
                                 "-b", "(gimp-quit 0)"], capture_output=True, env=env,
                                timeout=1800)
        self.stderr = result.stderr.decode(errors="replace")
        self.sanitizer_reports = [name for name in os.listdir(self.folder)
                                  if name.startswith("sanitizer")]
        with open(self.report) as report:
            self.records = [line.rstrip("\n").split("\t")[:-1] for line in report]
        return self


def opened_images(records):
    """The images open-and-export reported, by file."""
    images = {}
    current = None
    for record in records:
        kind, fields = record[0], record[1:]
        if kind == "file":
            current = images[fields[0]] = {"layers": []}
        elif kind == "layer":
            current["layers"].append(fields)
        elif kind in ("type", "size", "colormap"):
            current[kind] = fields
    return images


@unittest.skipIf(GIMP is None, "gimp-console-2.10 not found")
class GimpTest(unittest.TestCase):
    def assertBatchClean(self, gimp):
        failed = [record for record in gimp.records if record[0] == "failed"]
        self.assertEqual(failed, [], gimp.stderr)
        self.assertNotIn("crashed", gimp.stderr)
        self.assertNotIn("returned no return values", gimp.stderr)
        self.assertEqual(gimp.sanitizer_reports, [], gimp.stderr)


class OpenTest(GimpTest):
    """Every sample opened in GIMP, exported layer by layer, saved back as FLC;
    and the thumbnails."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="flic-gimp-open-")
        cls.gimp = Gimp(cls.folder)
        for sub in ("kept", "saved", "thumbnails"):
            os.makedirs(os.path.join(cls.folder, sub))
        # A FLIC file known by its content alone.
        cls.unnamed = os.path.join(cls.folder, "no-extension")
        shutil.copy(os.path.join(SAMPLES, "sun.cel"), cls.unnamed)
        for name in SAMPLE_NAMES + [cls.unnamed]:
            path = os.path.join(SAMPLES, name)
            cls.gimp.add(name, f"(let ((image (open-and-keep port {scheme_string(path)} "
                               f"{scheme_string(cls.kept(name))})))\n"
                               f"  (export-by-name image {scheme_string(cls.saved(name))})\n"
                               f"  (gimp-image-delete image))")
            cls.gimp.add(name + " thumbnail",
                         f"(export-thumbnail port {scheme_string(path)} "
                         f"{scheme_string(cls.thumbnail(name))})")
        cls.stamped = os.path.join(cls.folder, "stamped.flc")
        cls.gimp.add("stamped",
                     f"(let ((image (car (gimp-file-load RUN-NONINTERACTIVE "
                     f"{scheme_string(os.path.join(SAMPLES, 'sdl_sample.flc'))} \"\"))))\n"
                     f"  (export-flic image {scheme_string(cls.stamped)} 30 1 1)\n"
                     f"  (gimp-image-delete image))")
        cls.gimp.run()
        cls.images = opened_images(cls.gimp.records)
        cls.thumbnails = {record[1]: record[2:] for record in cls.gimp.records
                          if record[0] == "thumbnail"}
        cls.pages = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def kept(cls, name):
        return os.path.join(cls.folder, "kept", os.path.basename(name) + ".xcf")

    @classmethod
    def saved(cls, name):
        return os.path.join(cls.folder, "saved", os.path.basename(name) + ".flc")

    @classmethod
    def thumbnail(cls, name):
        return os.path.join(cls.folder, "thumbnails", os.path.basename(name) + ".png")

    def module_pages(self, name):
        if name not in self.pages:
            self.pages[name] = module_pages(os.path.join(SAMPLES, name),
                                            os.path.join(self.folder, "module", name))
        return self.pages[name]

    def gimp_layers(self, name):
        """The layers GIMP kept of the file, bottom first."""
        return list(reversed(xcf.read(self.kept(name)).layers))

    def test_the_batch_runs_clean(self):
        self.assertBatchClean(self.gimp)

    def test_every_page_is_a_layer_equal_to_the_modules_page(self):
        for name in SAMPLE_NAMES:
            with self.subTest(name):
                path = os.path.join(SAMPLES, name)
                image = self.images[path]
                pages = self.module_pages(name)
                self.assertEqual(len(pages), REFS[name]["frameCount"])
                self.assertEqual(len(image["layers"]), len(pages))
                self.assertEqual(image["size"], [str(REFS[name]["width"]),
                                                 str(REFS[name]["height"])])
                indexed = image["type"] == [INDEXED]
                for number, (layer, page) in enumerate(zip(self.gimp_layers(name), pages), 1):
                    self.assertEqual((layer.width, layer.height, layer.offsets), (*page.size, (0, 0)),
                                     f"page {number}")
                    # Indexed layers hold the page's indices, RGB ones its colours.
                    self.assertEqual(layer.channels, 1 if indexed else 3)
                    self.assertEqual(layer.pixels, page.tobytes() if indexed else rgb(page),
                                     f"page {number}")

    def test_layers_are_named_with_their_delays(self):
        for name in SAMPLE_NAMES:
            with self.subTest(name):
                layers = self.images[os.path.join(SAMPLES, name)]["layers"]
                self.assertEqual([layer[0] for layer in layers],
                                 [f"Frame {n} ({delay_ms(name)}ms)"
                                  for n in range(1, len(layers) + 1)])

    def test_one_palette_makes_an_indexed_image_with_it(self):
        for name in SAMPLE_NAMES:
            with self.subTest(name):
                image = self.images[os.path.join(SAMPLES, name)]
                palettes = {page["palette"] for page in REFS[name]["pages"]}
                self.assertEqual(image["type"], [INDEXED if len(palettes) == 1 else RGB])
                if len(palettes) == 1:
                    colormap = bytes(int(value) for value in image["colormap"])
                    self.assertEqual(sha256(colormap), palettes.pop())

    def test_a_file_is_known_by_its_content(self):
        image = self.images.get(self.unnamed)
        self.assertIsNotNone(image, self.gimp.stderr)
        self.assertEqual(len(image["layers"]), REFS["sun.cel"]["frameCount"])
        self.assertEqual([layer.pixels for layer in self.gimp_layers(self.unnamed)],
                         [page.tobytes() for page in self.module_pages("sun.cel")])

    def test_saved_layers_read_back_the_same_by_the_module(self):
        for name in SAMPLE_NAMES:
            with self.subTest(name):
                saved = self.saved(name)
                info = flic_info(saved)
                self.assertEqual((info["kind"], info["frames"], info["damage"]),
                                 ("FLC", REFS[name]["frameCount"], None))
                self.assertEqual(info["delay_ms"], delay_ms(name))
                back = module_pages(saved, os.path.join(self.folder, "back", name))
                self.assertEqual([rgb(page) for page in back],
                                 [rgb(page) for page in self.module_pages(name)])

    def test_saved_layers_read_back_the_same_by_pillow(self):
        for name in SAMPLE_NAMES:
            with self.subTest(name):
                expected = [rgb(page) for page in self.module_pages(name)]
                with Image.open(self.saved(name)) as animation:
                    self.assertEqual(animation.n_frames, len(expected))
                    for number, page in enumerate(expected):
                        animation.seek(number)
                        self.assertEqual(animation.info["duration"], delay_ms(name))
                        self.assertEqual(rgb(animation), page, f"page {number + 1}")

    @unittest.skipIf(shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None,
                     "ffmpeg not found")
    def test_saved_layers_read_back_the_same_by_ffmpeg(self):
        for name in SAMPLE_NAMES:
            with self.subTest(name):
                saved = self.saved(name)
                expected = [rgb(page) for page in self.module_pages(name)]
                decoded = run("ffmpeg", "-v", "error", "-i", saved, "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-").stdout
                size = len(expected[0])
                frames = [decoded[at:at + size] for at in range(0, len(decoded), size)]
                # FFmpeg shows the ring frame, back to page 1, as one frame more.
                self.assertEqual(len(frames), len(expected) + 1)
                self.assertEqual(frames[:-1], expected)
                times = run("ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                            "frame=pts_time", "-of", "csv=p=0", saved).stdout.split()
                steps = {round((float(b) - float(a)) * 1000)
                         for a, b in zip(times, times[1:])}
                self.assertEqual(steps, {delay_ms(name)} if len(times) > 1 else set())

    def test_a_stamp_and_one_delay_on_request(self):
        info = flic_info(self.stamped)
        self.assertEqual((info["frames"], info["delay_ms"]), (200, 30))
        self.assertIsInstance(info["stamp"], dict)
        # Page 1, 160 x 124, fitted into the stamp's 100 x 63.
        self.assertEqual((info["stamp"]["width"], info["stamp"]["height"]), (81, 63))

    def test_the_thumbnail_is_the_postage_stamp(self):
        for name in SAMPLE_NAMES:
            with self.subTest(name):
                ref = REFS[name]
                answer = self.thumbnails[os.path.join(SAMPLES, name)]
                self.assertEqual(answer[:2], [str(ref["width"]), str(ref["height"])])
                with Image.open(self.thumbnail(name)) as thumbnail:
                    stamp = ref["stamp"]
                    if stamp is None:
                        self.assertEqual(rgb(thumbnail), rgb(self.module_pages(name)[0]))
                        continue
                    self.assertEqual(thumbnail.size, (stamp["width"], stamp["height"]))
                    if stamp["pixels"] is not None:
                        self.assertEqual(sha256(thumbnail.tobytes()), stamp["pixels"])


# Images the export tests make in GIMP, by name: base type, width, height and
# layers from the bottom, (name, x, y, width, height, colour), a colour of
# None being transparent. Layers reach past the canvas and leave parts of it
# bare; an indexed image is the RGB one converted by GIMP.
SOLID_LAYERS = [("Frame 1 (50ms)", 0, 0, 8, 6, (200, 30, 30)),
                ("Frame 2 (50ms)", 2, 3, 4, 2, (20, 180, 40)),
                ("Frame 3 (50ms)", -2, -1, 4, 4, (10, 20, 250)),
                ("Frame 4 (50ms)", 0, 0, 8, 6, None)]
COMPOSED = {
    "rgb": ("RGB", 8, 6, SOLID_LAYERS),
    "indexed": ("INDEXED", 8, 6, SOLID_LAYERS),
    "gray": ("GRAY", 5, 4, [("Frame 1 (50ms)", 0, 0, 5, 4, (77, 77, 77)),
                            ("Frame 2 (50ms)", 1, 1, 2, 2, (200, 200, 200))]),
}
# Delays from the names, the default (200 ms) for a name without one: the
# file's delay divides them all, and each layer is held for its frames.
TIMED_LAYERS = [("Frame 1 (40ms)", 0, 0, 4, 4, (255, 0, 0)),
                ("Frame 2 (120ms)", 0, 0, 4, 4, (0, 255, 0)),
                ("walk (80 ms)", 0, 0, 4, 4, (0, 0, 255)),
                ("no delay here", 0, 0, 4, 4, (255, 255, 0))]
TIMED_FRAMES = [0, 1, 1, 1, 2, 2, 3, 3, 3, 3, 3]  # layer shown by each frame
# Delays that would take more frames than a FLIC file holds.
UNTIMEABLE_LAYERS = [("Frame 1 (1ms)", 0, 0, 4, 4, (255, 0, 0)),
                     ("Frame 2 (5000ms)", 0, 0, 4, 4, (0, 255, 0))]


def scheme_layers(layers):
    items = []
    for name, x, y, width, height, colour in layers:
        red, green, blue = colour if colour is not None else (-1, 0, 0)
        items.append(f"(list {scheme_string(name)} {x} {y} {width} {height} "
                     f"{red} {green} {blue})")
    return "(list " + " ".join(items) + ")"


def composed_pages(kept):
    """What each layer of the image GIMP kept shows on the canvas, as a FLIC
    page has it: indices of an indexed image (0 where the layer is
    transparent or does not reach), colours of others (black there)."""
    indexed = kept.base_type == 2
    pages = []
    for layer in reversed(kept.layers):
        colours = 1 if indexed else 3
        canvas = bytearray(kept.width * kept.height * colours)
        for y in range(layer.height):
            for x in range(layer.width):
                cx, cy = x + layer.offsets[0], y + layer.offsets[1]
                if not (0 <= cx < kept.width and 0 <= cy < kept.height):
                    continue
                at = (y * layer.width + x) * layer.channels
                pixel = layer.pixels[at:at + layer.channels]
                opaque = layer.channels in (1, 3) or pixel[-1] >= 128
                if not opaque:
                    continue
                if layer.channels <= 2 and not indexed:  # grey
                    pixel = pixel[:1] * 3
                out = (cy * kept.width + cx) * colours
                canvas[out:out + colours] = pixel[:colours]
        pages.append(bytes(canvas))
    return pages


class ExportTest(GimpTest):
    """Images made in GIMP exported as FLC: layers composed onto the canvas,
    palettes kept or shared, delays from the names, refusals that keep the
    file there was."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="flic-gimp-export-")
        cls.gimp = Gimp(cls.folder)
        for name, (kind, width, height, layers) in COMPOSED.items():
            base = "RGB" if kind == "INDEXED" else kind
            convert = ("(gimp-image-convert-indexed image CONVERT-DITHER-NONE "
                       "CONVERT-PALETTE-GENERATE 256 FALSE FALSE \"\")"
                       if kind == "INDEXED" else "")
            cls.gimp.add(name, f"(let ((image (make-image {base} {width} {height} "
                               f"{scheme_layers(layers)})))\n"
                               f"  {convert}\n"
                               f"  (keep image {scheme_string(cls.kept(name))})\n"
                               f"  (export-flic image {scheme_string(cls.saved(name))} 100 0 0)\n"
                               f"  (gimp-image-delete image))")
        cls.timed = os.path.join(cls.folder, "timed.flc")
        cls.gimp.add("timed", f"(let ((image (make-image RGB 4 4 {scheme_layers(TIMED_LAYERS)})))\n"
                              f"  (export-flic image {scheme_string(cls.timed)} 200 0 0)\n"
                              f"  (gimp-image-delete image))")
        # Exported by its name, as GIMP's own export does in scripts: GIMP
        # gives the options as zeros.
        cls.by_name = os.path.join(cls.folder, "by-name.flc")
        cls.gimp.add("by name",
                     f"(let ((image (make-image RGB 4 4 {scheme_layers(TIMED_LAYERS[1:])})))\n"
                     f"  (export-by-name image {scheme_string(cls.by_name)})\n"
                     f"  (gimp-image-delete image))")
        # A refused export leaves the file it would have replaced as it was,
        # and nothing beside it.
        cls.untouched_folder = os.path.join(cls.folder, "untouched")
        os.makedirs(cls.untouched_folder)
        cls.untouched = os.path.join(cls.untouched_folder, "old.flc")
        with open(cls.untouched, "wb") as old:
            old.write(b"the file there was")
        cls.gimp.add("untimeable",
                     f"(let ((image (make-image RGB 4 4 {scheme_layers(UNTIMEABLE_LAYERS)})))\n"
                     f"  (try-export port \"untimeable\" image {scheme_string(cls.untouched)} "
                     f"100 0 0)\n"
                     f"  (gimp-image-delete image))")
        # A file replaced keeps its mode.
        cls.replaced = os.path.join(cls.folder, "replaced.flc")
        with open(cls.replaced, "wb") as old:
            old.write(b"to be replaced")
        os.chmod(cls.replaced, 0o640)
        cls.gimp.add("replaced",
                     f"(let ((image (make-image RGB 4 4 {scheme_layers(TIMED_LAYERS[:1])})))\n"
                     f"  (export-flic image {scheme_string(cls.replaced)} 100 0 0)\n"
                     f"  (gimp-image-delete image))")
        cls.gimp.run()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def kept(cls, name):
        return os.path.join(cls.folder, name + ".xcf")

    @classmethod
    def saved(cls, name):
        return os.path.join(cls.folder, name + ".flc")

    def test_the_batch_runs_clean(self):
        self.assertBatchClean(self.gimp)

    def test_layers_are_composed_onto_the_canvas(self):
        for name, (kind, width, height, layers) in COMPOSED.items():
            with self.subTest(name):
                kept = xcf.read(self.kept(name))
                expected = composed_pages(kept)
                pages = module_pages(self.saved(name), os.path.join(self.folder, "pages", name))
                self.assertEqual(len(pages), len(layers))
                if kind == "INDEXED":
                    self.assertEqual([page.tobytes() for page in pages], expected)
                    for page in pages:
                        palette = bytes(page.getpalette())
                        self.assertEqual(palette[:len(kept.colormap)], kept.colormap)
                else:
                    self.assertEqual([rgb(page) for page in pages], expected)
                with Image.open(self.saved(name)) as animation:
                    for number, page in enumerate(pages):
                        animation.seek(number)
                        self.assertEqual(rgb(animation), rgb(page), f"page {number + 1}")

    def test_delays_come_from_the_layer_names(self):
        info = flic_info(self.timed)
        self.assertEqual((info["frames"], info["delay_ms"]), (len(TIMED_FRAMES), 40))
        pages = module_pages(self.timed, os.path.join(self.folder, "pages", "timed"))
        colours = [bytes(layer[5]) * 16 for layer in TIMED_LAYERS]
        self.assertEqual([rgb(page) for page in pages], [colours[i] for i in TIMED_FRAMES])
        with Image.open(self.timed) as animation:
            self.assertEqual((animation.n_frames, animation.info["duration"]),
                             (len(TIMED_FRAMES), 40))

    def test_an_export_by_name_takes_delays_from_the_names_alone(self):
        info = flic_info(self.by_name)
        # 120 ms and 80 ms from the names, 0 for the third, which then shows
        # for the file's delay: three frames of 40 ms, two, and one.
        self.assertEqual((info["frames"], info["delay_ms"], info["stamp"]), (6, 40, None))

    def test_a_refused_export_keeps_the_file_there_was(self):
        self.assertIn(["refused", "untimeable"], self.gimp.records)
        self.assertIn("at most 4000", self.gimp.stderr)
        self.assertEqual(os.listdir(self.untouched_folder), ["old.flc"])
        with open(self.untouched, "rb") as old:
            self.assertEqual(old.read(), b"the file there was")

    def test_a_replaced_file_keeps_its_mode(self):
        self.assertEqual(os.stat(self.replaced).st_mode & 0o777, 0o640)
        self.assertEqual(flic_info(self.replaced)["frames"], 1)


def patched(data, *changes):
    """data with (offset, width, value) little-endian fields written over it."""
    out = bytearray(data)
    for offset, width, value in changes:
        out[offset:offset + width] = value.to_bytes(width, "little")
    return bytes(out)


def first_frame(data):
    return int.from_bytes(data[80:84], "little") or 128


# Hostile variants of a sample, by name: each makes the file's bytes from the
# sample's. Header: frame count at 6, width at 8, height at 10, first frame
# at 80; a frame: size at 0, chunk count at 6, its first chunk's size at 16.
HOSTILE_VARIANTS = {
    "width-0": lambda d: patched(d, (8, 2, 0)),
    "largest-picture": lambda d: patched(d, (8, 2, 0xFFFF), (10, 2, 0xFFFF)),
    "frame-count-0": lambda d: patched(d, (6, 2, 0)),
    "frame-count-past-4000": lambda d: patched(d, (6, 2, 0xFFFF)),
    "first-frame-past-the-end": lambda d: patched(d, (80, 4, len(d) + 1000)),
    "frame-size-0": lambda d: patched(d, (first_frame(d), 4, 0)),
    "chunk-size-4-gib": lambda d: patched(d, (first_frame(d) + 16, 4, 0xFFFFFFFF)),
    "chunk-count-65535": lambda d: patched(d, (first_frame(d) + 6, 2, 0xFFFF)),
    "header-only": lambda d: d[:128],
}
# Samples cut short, with the share of their bytes kept.
TRUNCATIONS = [("sdl_sample.flc", 0.5), ("a.fli", 0.4), ("2422.flc", 0.7), ("sun.cel", 0.6),
               ("sun.cel", 0.05)]


class DamageTest(GimpTest):
    """Damaged and hostile files through the plug-in (built with the
    sanitizers in a sanitized build): a truncated file opens up to its last
    whole page with a message naming the page; every hostile file is opened or
    refused, never a crash."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="flic-gimp-damage-")
        cls.gimp = Gimp(cls.folder)
        cls.truncated = []
        for name, share in TRUNCATIONS:
            data = read_bytes(os.path.join(SAMPLES, name))
            path = os.path.join(cls.folder, f"{int(share * 100)}-percent-of-{name}")
            write_bytes(path, data[:int(len(data) * share)])
            cls.truncated.append((path, REFS[name]["frameCount"]))
        cls.hostile = []
        sun = read_bytes(os.path.join(SAMPLES, "sun.cel"))
        for label, variant in HOSTILE_VARIANTS.items():
            path = os.path.join(cls.folder, label + ".flc")
            write_bytes(path, variant(sun))
            cls.hostile.append(path)
        for folder in (os.path.join(SAMPLES, "malformed"), REGRESSIONS):
            cls.hostile += [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
        for path in [path for path, _ in cls.truncated] + cls.hostile:
            cls.gimp.add(path, f"(try-open port {scheme_string(path)})")
        cls.gimp.run()
        cls.answers = {record[1]: record for record in cls.gimp.records
                       if record[0] in ("opened", "refused")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_batch_runs_clean(self):
        self.assertBatchClean(self.gimp)

    def test_a_truncated_file_opens_up_to_its_last_whole_page(self):
        for path, page_count in self.truncated:
            with self.subTest(os.path.basename(path)):
                whole = len(module_pages(path, path + "-pages", salvage=True))
                self.assertLess(whole, page_count)
                # The damage in the words of `flic info`, which every host uses.
                damage = json.loads(run(FLIC, "info", "--json", path, ok=False).stdout)[0]
                self.assertTrue(damage["damage"].startswith("truncated FLIC file: "), damage)
                failure = (f"{damage['damage']}; page {whole + 1} of {page_count} "
                           "cannot be read")
                if whole == 0:
                    self.assertEqual(self.answers[path], ["refused", path])
                    self.assertIn(f"{os.path.basename(path)}': {failure}", self.gimp.stderr)
                    continue
                self.assertEqual(self.answers[path], ["opened", path, str(whole)])
                opened = "page 1 is" if whole == 1 else f"pages 1 to {whole} are"
                self.assertIn(f"{os.path.basename(path)}: {failure}; {opened} opened",
                              self.gimp.stderr)

    def test_every_hostile_file_is_opened_or_refused(self):
        for path in self.hostile:
            with self.subTest(os.path.relpath(path, self.folder)):
                self.assertIn(path, self.answers)


@unittest.skipIf(os.environ.get("FLIC_BUILD_DIR") is None, "no build to install")
class InstallTest(GimpTest):
    """The plug-in installed into a scratch prefix, found by GIMP through its
    plug-in path (gimprc), loads the module, kernel and writer installed with
    it; taken out of the path, GIMP's own FLIC plug-in answers again."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="flic-gimp-install-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        run("cmake", "--install", os.environ["FLIC_BUILD_DIR"], "--prefix", cls.prefix)
        cls.sample = os.path.join(SAMPLES, "sun.cel")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open_sample(self, name, plugin_folder, env=None):
        gimp = Gimp(os.path.join(self.folder, name), plugin=None)
        if plugin_folder is not None:
            with open(os.path.join(gimp.folder, "profile", "gimprc"), "w") as gimprc:
                # Of two plug-ins that register one procedure, GIMP keeps the
                # one found first: the folder comes before GIMP's own.
                gimprc.write(f'(plug-in-path "${{gimp_dir}}/plug-ins:{plugin_folder}:'
                             f'${{gimp_plug_in_dir}}/plug-ins")\n')
        gimp.add("sample", f"(try-open port {scheme_string(self.sample)})")
        return gimp.run(env)

    def test_the_installed_plugin_loads_what_was_installed_with_it(self):
        plugins = os.path.join(self.prefix, "lib", "gimp", "2.0", "plug-ins")
        self.assertTrue(os.access(os.path.join(plugins, "file-flic", "file-flic"), os.X_OK))
        trace = os.path.join(self.folder, "trace")
        gimp = self.open_sample("installed", plugins,
                                {"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": trace})
        self.assertBatchClean(gimp)
        self.assertIn(["opened", self.sample, str(REFS["sun.cel"]["frameCount"])], gimp.records)
        # The plug-in's process is the one that loads the FLIC libraries.
        loaded = set()
        for name in os.listdir(self.folder):
            if name.startswith("trace."):
                for line in read_bytes(os.path.join(self.folder, name)).decode().splitlines():
                    if "calling init:" in line and "libflic" in line:
                        loaded.add(line.split("calling init:")[1].strip())
        self.assertEqual({os.path.basename(library).split(".so")[0] for library in loaded},
                         {"libflickernel", "libflicwriter", "libflicwalk", "libflicfilter"})
        for library in loaded:
            self.assertTrue(os.path.realpath(library).startswith(self.prefix + os.sep), library)

    def test_gimps_own_plugin_answers_once_ours_is_gone(self):
        gimp = self.open_sample("uninstalled", None)
        answer = [record for record in gimp.records if record[1:2] == [self.sample]]
        self.assertEqual(len(answer), 1)
        self.assertNotEqual(answer[0], ["opened", self.sample,
                                        str(REFS["sun.cel"]["frameCount"])])


if __name__ == "__main__":
    if GIMP is None:
        print("skipped: gimp-console-2.10 not found (apt-get install gimp)", file=sys.stderr)
        sys.exit(SKIP_STATUS)
    unittest.main()
