#!/usr/bin/python3
"""flic create, flic optimize and flic to-gif give the same file whatever the
threads they run on: one core or all the process may use, and whatever
OMP_NUM_THREADS says. The pictures have far more than 256 colours, so every
page is remapped with dithering on threads of its own; optimize reads on one
thread, writes on another and codes its pages on more; to-gif codes its
frames on a pool of threads, or reads and codes runs of pages on threads of
their own."""

import os
import random
import subprocess
import tempfile
import unittest

from PIL import Image

FLIC = os.environ["FLIC"]


def noisy_picture(width, height, seed):
    """Smooth bands with noise over them: thousands of colours."""
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height))
    image.putdata([(min(255, (x * 255) // width + rng.randrange(12)),
                    min(255, (y * 255) // height + rng.randrange(12)),
                    (x + y + seed * 40 + rng.randrange(24)) % 256)
                   for y in range(height) for x in range(width)])
    return image


class SameFileOnAnyThreadsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.frames = []
        for i in range(12):
            path = os.path.join(self.dir.name, f"f{i:02d}.png")
            noisy_picture(96, 64, i).save(path)
            self.frames.append(path)

    def create(self, name, env=None, cores=None):
        return self.flic(["create", *self.frames], name, env, cores)

    def flic(self, command, name, env=None, cores=None):
        out = os.path.join(self.dir.name, name)
        result = subprocess.run(
            [FLIC, *command, "-o", out],
            capture_output=True, text=True, timeout=120,
            env={**os.environ, **(env or {})},
            preexec_fn=(lambda: os.sched_setaffinity(0, cores)) if cores else None)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as file:
            return file.read()

    def test_one_core_many_cores_and_any_openmp_setting_give_one_file(self):
        allowed = sorted(os.sched_getaffinity(0))
        everywhere = self.create("all.flc")
        runs = {
            "one core": self.create("one.flc", cores={allowed[0]}),
            "two cores": self.create("two.flc", cores=set(allowed[:2])),
            "OMP_NUM_THREADS=1": self.create("omp1.flc", env={"OMP_NUM_THREADS": "1"}),
            "OMP_NUM_THREADS=7": self.create("omp7.flc", env={"OMP_NUM_THREADS": "7"}),
        }
        if len(allowed) < 2:
            print("only one core to run on: the file of many threads is not compared")
        for what, contents in runs.items():
            with self.subTest(what):
                self.assertEqual(contents, everywhere)

    def test_optimize_on_one_core_and_on_many_gives_one_file(self):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            self.skipTest("only one core to run on")
        self.create("all.flc")
        source = os.path.join(self.dir.name, "all.flc")
        pages = ["--pages", "1-12,12-1,3,3,3"]
        many = self.flic(["optimize", source, *pages], "many.flc")
        self.assertEqual(many, self.flic(["optimize", source, *pages], "one.flc",
                                         cores={allowed[0]}))
        self.assertEqual(many, self.flic(["optimize", source, *pages], "two.flc",
                                         cores=set(allowed[:2])))

    def test_optimize_reshaped_or_repeating_pages_gives_one_file_on_any_cores(self):
        # pages read straight into the writer's picture, repeated from it, and
        # reshaped ones handed to the writer on another thread
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            self.skipTest("only one core to run on")
        self.create("all.flc")
        source = os.path.join(self.dir.name, "all.flc")
        for options in (["--pages", "2,2,2,5-1,1,1,12"], ["--pages", "1-12,1-3", "--crop", "8,4,64,40"]):
            with self.subTest(options=options):
                self.assertEqual(
                    self.flic(["optimize", source, *options], "many.flc"),
                    self.flic(["optimize", source, *options], "one.flc", cores={allowed[0]}))

    def test_to_gif_on_one_core_and_on_many_gives_one_file(self):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            self.skipTest("only one core to run on")
        # frames large enough to go to the pool, and small ones coded on the
        # way: the pages forwards, then backwards, and a few held
        frames = []
        for i in range(10):
            path = os.path.join(self.dir.name, f"big{i:02d}.png")
            noisy_picture(160, 120, i).save(path)
            frames.append(path)
        pages = frames + frames[::-1] + frames[:2] * 3
        flc = os.path.join(self.dir.name, "big.flc")
        subprocess.run([FLIC, "create", *pages, "-o", flc], check=True, capture_output=True)
        self.assertEqual(self.flic(["to-gif", flc], "many.gif"),
                         self.flic(["to-gif", flc], "one.gif", cores={allowed[0]}))

    def test_to_gif_in_runs_of_pages_on_one_core_and_on_many_gives_one_file(self):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            self.skipTest("only one core to run on")
        # a.fli has 384 pages, read and coded in runs of pages on every core;
        # cut short, a run meets the damage and the runs after it are dropped
        sample = os.path.join(os.environ["FLIC_SAMPLES"], "a.fli")
        with open(sample, "rb") as file:
            data = file.read()
        cut = os.path.join(self.dir.name, "cut.fli")
        with open(cut, "wb") as file:
            file.write(data[:len(data) * 2 // 3])
        cases = {"whole": ([sample], 0), "cropped": ([sample, "--crop", "40,20,200,150"], 0),
                 "some pages": ([sample, "--pages", "7-300,300,301"], 0),
                 "salvaged": ([cut, "--salvage"], 1)}
        for what, (args, status) in cases.items():
            with self.subTest(what):
                outputs = []
                for cores in (None, {allowed[0]}):
                    out = os.path.join(self.dir.name, "runs.gif")
                    result = subprocess.run(
                        [FLIC, "to-gif", *args, "-o", out, "--force"], capture_output=True,
                        text=True, timeout=120,
                        preexec_fn=(lambda: os.sched_setaffinity(0, cores)) if cores else None)
                    self.assertEqual(result.returncode, status, result.stderr)
                    with open(out, "rb") as file:
                        outputs.append((file.read(), result.stdout, result.stderr))
                self.assertEqual(outputs[0], outputs[1])


if __name__ == "__main__":
    unittest.main()
