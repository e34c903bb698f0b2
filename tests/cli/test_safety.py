#!/usr/bin/python3
"""End-to-end tests of what the flic tool does to keep the user's files: edits
killed at random points, edits racing another program that edits through the
module, outputs that must not replace a file, delays the formats hold, one
verdict on a damaged file, and the attributes a rewrite keeps. Every case
compares checksums of the files before and after.
"""
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import (FLIC, SAMPLES, ToolTest, as_nobody, info, leftovers, locked,  # noqa: E402
                      palette_image, run)

MODULE_EDITOR = os.environ["FLIC_MODULE_EDITOR"]
MODULE = os.environ["FLIC_MODULE_FILE"]


def checksum(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def checksums(directory):
    """Every file under the directory by its path, with its checksum."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, directory)] = checksum(path)
    return found


def frames_when_whole(path):
    """The frames the file's header counts, once the file is as long as its header
    says (an edit in progress keeps its undo data past that length); else None."""
    with open(path, "rb") as file:
        header = file.read(8)
    if int.from_bytes(header[0:4], "little") != os.path.getsize(path):
        return None
    return int.from_bytes(header[6:8], "little")


def noise_image(width, height, seed):
    """A picture that no coding makes small: edits of it write many bytes."""
    generator = random.Random(seed)
    image = Image.new("P", (width, height))
    image.frombytes(bytes(generator.randrange(256) for _ in range(width * height)))
    image.putpalette([generator.randrange(256) for _ in range(768)])
    return image


class KillTest(ToolTest):
    """200 edits killed with SIGKILL at random points, of ordinary and hard-linked
    files: the next open sees the old file or the new one, byte for byte, and the
    next run that writes the file removes or rolls back whatever the killed one
    left, and says so."""

    KILLS = 200
    # the edit, as arguments after the file
    EDITS = [
        ["insert", "{png}", "--page", "1"],
        ["delete", "--pages", "1"],
        ["append", "{png}"],
        ["replace", "{png}", "--page", "6"],
        ["delete", "--pages", "-1"],
        ["set-delay", "40"],
    ]

    def setUp(self):
        super().setUp()
        images = [self.save(noise_image(400, 300, seed), f"n{seed}.png") for seed in range(4)]
        self.png = images[0]
        self.base = self.path("base.flc")
        run("create", *(images * 3), "-o", self.base)
        self.work = self.path("work")
        os.mkdir(self.work)

    def edit_command(self, edit, path):
        args = [word.format(png=self.png) for word in edit]
        return [FLIC, args[0], path, *args[1:]]

    def outcome(self, edit):
        """The edit's result and how long it takes, from a run that is not killed."""
        path = self.path("outcome.flc")
        shutil.copy(self.base, path)
        started = time.monotonic()
        subprocess.run(self.edit_command(edit, path), check=True, capture_output=True)
        return checksum(path), time.monotonic() - started

    def test_a_killed_edit_leaves_the_old_file_or_the_new(self):
        old = checksum(self.base)
        outcomes = [self.outcome(edit) for edit in self.EDITS]
        generator = random.Random(16)
        seen = {"old": 0, "new": 0, "rolled back": 0, "removed": 0}
        flc, other = os.path.join(self.work, "a.flc"), os.path.join(self.work, "b.flc")
        for kill in range(self.KILLS):
            linked = kill % 2 == 1
            number = kill // 2 % len(self.EDITS)
            edit, (new, duration) = self.EDITS[number], outcomes[number]
            with self.subTest(kill=kill, edit=edit[0], linked=linked):
                for name in os.listdir(self.work):
                    os.unlink(os.path.join(self.work, name))
                shutil.copy(self.base, flc)
                if linked:
                    os.link(flc, other)
                process = subprocess.Popen(self.edit_command(edit, flc),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(generator.uniform(0.2, 1.1) * duration)  # the write-back comes last
                process.kill()
                process.wait()
                # the next open, through the kernel, rolls back an edit cut short
                opened = run("info", flc, ok=False)
                self.assertNotIn("keeps changing", opened.stderr)
                state = checksum(flc)
                self.assertIn(state, (old, new))
                seen["old" if state == old else "new"] += 1
                if "was rolled back; the file is as it was" in opened.stderr:
                    seen["rolled back"] += 1
                if linked:
                    self.assertEqual(checksum(other), state)
                self.assertNotIn(".a.flc.flic-journal", os.listdir(self.work))
                left = leftovers(self.work)
                if left:
                    cleaned = run("set-delay", flc, str(info(flc)["delay_ms"]))
                    for name in left:
                        self.assertIn(f"removed {self.work}/{name}, left by a flic run that "
                                      "was killed", cleaned.stderr)
                    seen["removed"] += 1
                    self.assertEqual(leftovers(self.work), [])
                    self.assertEqual(checksum(flc), state)
        print(f"\n{self.KILLS} kills: {seen}", file=sys.stderr)
        self.assertGreater(seen["rolled back"], 0, "no kill fell into a write-back")
        self.assertGreater(seen["old"], 0)
        self.assertGreater(seen["new"], 0)


class ModuleRaceTest(ToolTest):
    """The tool appends while another program deletes page 1 through the module,
    each refused while the other holds the file's lock and trying again: no
    update of either is lost."""

    RUNS = 20

    def test_no_update_is_lost_against_a_module_editor(self):
        png = self.save(palette_image(160, 120, 1), "page.png")
        flc = self.path("a.flc")
        refusals = {"tool": 0, "module": 0}
        for number in range(self.RUNS):
            linked = number % 2 == 1
            with self.subTest(run=number, linked=linked):
                for name in os.listdir(self.dir):
                    if name not in ("page.png",):
                        os.unlink(self.path(name))
                run("create", *([png] * 12), "-o", flc)
                if linked:
                    os.link(flc, self.path("b.flc"))
                slow = {**os.environ, "FLIC_TEST_PAGE_DELAY_MS": "20"}
                editor = subprocess.Popen([MODULE_EDITOR, MODULE, flc, "6", "30"],
                                          stdout=subprocess.PIPE, text=True)
                appended = 0
                while appended < 4:
                    result = subprocess.run([FLIC, "append", flc, png], env=slow,
                                            capture_output=True, text=True, timeout=60)
                    if "being edited by another program" in result.stderr:
                        refusals["tool"] += 1
                        continue
                    self.assertEqual(result.returncode, 0, result.stderr)
                    appended += 1
                output, _ = editor.communicate(timeout=120)
                self.assertEqual(editor.returncode, 0, output)
                deleted, refused = map(int, output.split()[1::2])
                refusals["module"] += refused
                self.assertEqual(deleted, 6)
                self.assertEqual(info(flc)["frames"], 12 + 4 - 6)
                self.assertEqual(leftovers(self.dir), [])
        print(f"\nrefused while the other held the lock: {refusals}", file=sys.stderr)

    def test_the_module_editor_is_refused_while_the_tool_holds_the_file(self):
        png = self.save(palette_image(160, 120, 1), "page.png")
        for linked in (False, True):
            with self.subTest(linked=linked):
                flc = self.path(f"a{int(linked)}.flc")
                run("create", png, png, png, "-o", flc)
                if linked:
                    os.link(flc, self.path("link.flc"))
                slow = {**os.environ, "FLIC_TEST_PAGE_DELAY_MS": "1500"}
                tool = subprocess.Popen([FLIC, "append", flc, png], env=slow,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
                # The tool appends in place, under the kernel's lock, and holds it
                # for the page's delay after.
                while not (locked(flc) and frames_when_whole(flc) == 4):
                    time.sleep(0.01)
                before = checksum(flc)
                editor = subprocess.run([MODULE_EDITOR, MODULE, flc, "1", "0", "--once"],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(editor.returncode, 3, editor.stderr)
                self.assertEqual(checksum(flc), before)
                self.assertEqual(tool.wait(timeout=60), 0, tool.stderr.read())
                tool.stderr.close()
                self.assertEqual(info(flc)["frames"], 4)


class ReaderTest(ToolTest):
    """A reader never sees an edit half done: while a hard-linked file is written
    back in place, again and again, every look at it sees a whole animation.
    The looks go on until both versions were seen, or a bound far beyond what
    that takes on a quiet machine; what they saw is checked, not how often."""

    LOOKS = 400

    def edit_again_and_again(self, flc, *images):
        """Inserts images as the first pages of flc and deletes them again until
        killed; its messages go to a file."""
        pages = ",".join(str(n) for n in range(1, len(images) + 1))
        script = (f'while :; do "$0" insert {flc} {" ".join(images)} --page 1 && '
                  f'"$0" delete {flc} --pages {pages} || exit 1; done')
        messages = open(self.path("editor.txt"), "w+")
        self.addCleanup(messages.close)
        editor = subprocess.Popen(["sh", "-c", script, FLIC], stdout=subprocess.DEVNULL,
                                  stderr=messages, start_new_session=True)

        def stop():
            failed = editor.poll()
            if failed is None:
                os.killpg(editor.pid, signal.SIGKILL)
            editor.wait()
            messages.seek(0)
            self.assertIsNone(failed, "the editor stopped: " + messages.read())
        return stop

    def test_info_during_write_backs(self):
        images = [self.save(noise_image(400, 300, seed), f"n{seed}.png") for seed in range(3)]
        flc = self.path("a.flc")
        run("create", *(images * 4), "-o", flc)
        os.link(flc, self.path("b.flc"))
        # Edits of two pages, which are written back from a copy (an edit of one
        # page is the module's own, in place).
        stop = self.edit_again_and_again(flc, images[0], images[1])
        looks = set()
        for _ in range(self.LOOKS):
            # info looks again until it reads one version whole: every look succeeds.
            result = run("info", "--json", flc, ok=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            seen = json.loads(result.stdout)[0]
            self.assertIsNone(seen["damage"])
            self.assertEqual(seen["frames"], seen["complete_frames"])
            looks.add(seen["frames"])
            if looks == {12, 14}:
                break
        stop()
        self.assertLessEqual(looks, {12, 14})
        run("info", flc, ok=False)  # rolls back the edit the kill cut short

    def test_a_reader_never_mixes_two_versions(self):
        images = [self.save(noise_image(96, 64, seed), f"n{seed}.png") for seed in range(3)]
        flc, gif = self.path("a.flc"), self.path("a.gif")
        run("create", *(images * 4), "-o", flc)
        versions = set()
        for step in (["insert", flc, images[2], "--page", "1"], ["delete", flc, "--pages", "1"]):
            run("to-gif", flc, "-o", gif)
            versions.add(checksum(gif))
            run(*step)
        stop = self.edit_again_and_again(flc, images[2])
        seen = set()
        for _ in range(self.LOOKS):
            result = run("to-gif", flc, "-o", gif, "--force", ok=False)
            if result.returncode == 0:
                seen.add(checksum(gif))
            else:
                # Refused whole: the file changed after its pages were read, or
                # at every look before.
                self.assertRegex(result.stderr, "changed while flic read it; run the command again"
                                 "|keeps changing while flic reads it; try again")
            if seen == versions:
                break
        stop()
        self.assertLessEqual(seen, versions, "every GIF written is one version whole")


class ClobberTest(ToolTest):
    """Every output follows one rule: an existing file is replaced only when
    asked, and standard output is written where it stands."""

    def setUp(self):
        super().setUp()
        self.png = self.save(palette_image(48, 32, 3), "p.png")
        self.flc = self.path("anim.flc")
        run("create", self.png, self.png, "-o", self.flc, "--stamp")
        self.gif = self.path("anim.gif")
        run("to-gif", self.flc, "-o", self.gif)

    def test_refused_without_force(self):
        p = self.path
        os.mkdir(p("demo"))
        for name in ("demo.flc", "demo.gif", "stamp.png"):
            shutil.copy(self.png if name.endswith(".png") else self.flc, p("demo/" + name))
        shutil.copy(self.flc, p("other.gif"))
        shutil.copy(self.flc, p("other.png"))
        shutil.copy(self.flc, p("other.webp"))
        shutil.copy(self.gif, p("foreign.png"))  # an image, but not of the output's kind
        shutil.copy(self.png, p("foreign.gif"))
        shutil.copy(self.png, p("anim-0001.png"))
        shutil.copy(self.png, p("anim-stamp.png"))
        shutil.copy(self.flc, p("second.flc"))
        # arguments, message
        cases = [
            (["from-gif", self.gif], "anim.flc: already exists; name it with -o"),
            (["demo", p("demo")], "demo/demo.flc: already exists (flic demo --force"),
            (["info", self.flc, "-o", p("second.flc")],
             "second.flc: exists and is not a text file (--force replaces it)"),
            (["info", self.flc, "-o", self.png], "p.png: exists and is not a text file"),
            (["to-gif", self.flc, "-o", p("other.gif")],
             "other.gif: exists and is not a GIF file (--force replaces it)"),
            (["to-webp", self.flc, "-o", p("other.webp")],
             "other.webp: exists and is not a WebP file (--force replaces it)"),
            (["extract", self.flc, "--pages", "1", "-o", p("other.png")],
             "other.png: exists and is not a PNG file"),
            (["stamp", self.flc, "-o", p("other.png")], "other.png: exists and is not a PNG"),
            (["extract", self.flc, "--pages", "1", "-o", p("foreign.png")],
             "foreign.png: exists and is not a PNG file (--force replaces it)"),
            (["stamp", self.flc, "-o", p("foreign.png")], "foreign.png: exists and is not a PNG"),
            (["to-gif", self.flc, "-o", p("foreign.gif")],
             "foreign.gif: exists and is not a GIF file (--force replaces it)"),
            (["thumbnail", "-s", "16", self.flc, p("other.png")],
             "other.png: exists and is not a PNG"),
            (["extract", self.flc], "anim-0001.png: already exists"),
            (["stamp", self.flc], "anim-stamp.png: already exists"),
            (["to-gif", self.flc], "anim.gif: already exists"),
        ]
        before = checksums(self.dir)
        for args, message in cases:
            with self.subTest(args[0], message=message):
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"flic: {self.dir}/{message}", result.stderr)
                self.assertEqual(checksums(self.dir), before)
                self.assertEqual(leftovers(self.dir), [])

    def test_force_and_outputs_of_their_own_kind_replace(self):
        p = self.path
        with open(p("list.txt"), "w") as file:
            file.write("an old listing\n")
        run("info", self.flc, "-o", p("list.txt"))
        with open(p("list.txt")) as file:
            self.assertTrue(file.read().startswith(f"{self.flc}: FLC, 48 x 32"))
        run("to-gif", self.flc, "-o", self.gif)  # a GIF replaced by a GIF
        stamp_before = checksum(self.flc)
        run("from-gif", self.gif, "--force")
        self.assertNotEqual(checksum(self.flc), stamp_before)  # its stamp is gone
        self.assertIsNone(info(self.flc)["stamp"])
        shutil.copy(self.flc, p("second.flc"))
        run("info", self.flc, "-o", p("second.flc"), "--force")
        with open(p("second.flc")) as file:
            self.assertTrue(file.read().startswith(f"{self.flc}: FLC, 48 x 32"))
        os.mkdir(p("demo"))
        run("demo", p("demo"))
        run("demo", p("demo"), "--force")
        open(p("empty.png"), "wb").close()  # holds nothing to lose
        run("extract", self.flc, "--pages", "1", "-o", p("empty.png"))

    def test_standard_output_is_appended_to_never_truncated(self):
        log = self.path("log.txt")
        with open(log, "w") as file:
            file.write("earlier\n")
        # arguments, what the log then ends with
        cases = [
            ([FLIC, "info", self.flc, "-o", "/dev/stdout"], f"{self.flc}: FLC, 48 x 32"),
            ([FLIC, "info", self.flc, "-o", "/dev/fd/1", "--json"], '"file": '),
            ([FLIC, "info", self.flc, "-o", log], f"{self.flc}: FLC, 48 x 32"),
            ([FLIC, "info", self.flc, "-o", "-"], f"{self.flc}: FLC, 48 x 32"),
        ]
        for command, written in cases:
            with self.subTest(command[-1]):
                with open(log) as file:
                    before = file.read()
                with open(log, "a") as out:
                    subprocess.run(["sh", "-c", 'echo one; "$@"; echo two', "sh", *command],
                                   stdout=out, check=True, timeout=60)
                with open(log) as file:
                    after = file.read()
                self.assertTrue(after.startswith(before + "one\n"), after)
                self.assertTrue(after.endswith("two\n"))
                self.assertIn(written, after[len(before):])
        with open(log, "a") as out:
            result = subprocess.run([FLIC, "to-gif", self.flc, "-o", "/dev/stdout"], stdout=out,
                                    stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(leftovers(self.dir), [])
        with open(log, "rb") as file:
            self.assertIn(b"two\nGIF89a", file.read())
        # FLC files need seeks back to their header, which no stream has
        with open(log, "a") as out:
            result = subprocess.run([FLIC, "create", self.png, "-o", "/dev/stdout"], stdout=out,
                                    stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("FLC files cannot be written to standard output", result.stderr)


class DelayTest(ToolTest):
    """Delays stay within what FLC stores and GIF shows; a stored delay is shown
    as the unsigned number it is, and one that GIF cannot hold is clamped."""

    def setUp(self):
        super().setUp()
        self.png = self.save(palette_image(48, 32, 3), "p.png")
        self.flc = self.path("a.flc")
        run("create", self.png, self.png, "-o", self.flc)

    def test_bounds_of_the_delay(self):
        # arguments, exit status
        cases = [
            (["set-delay", self.flc, "655350"], 0),
            (["set-delay", self.flc, "0"], 0),
            (["set-delay", self.flc, "655351"], 2),
            (["set-delay", self.flc, "4294967295"], 2),
            (["create", self.png, "-o", self.path("b.flc"), "--delay", "655351"], 2),
            (["create", self.png, "-o", self.path("b.flc"), "--delay", "655350"], 0),
        ]
        for args, status in cases:
            with self.subTest(args=args[2:]):
                before = checksum(self.flc)
                result = run(*args, ok=False)
                self.assertEqual(result.returncode, status, result.stderr)
                if status == 2:
                    self.assertIn("(a whole number up to 655350)", result.stderr)
                    self.assertEqual(checksum(self.flc), before)
        self.assertEqual(info(self.path("b.flc"))["delay_ms"], 655350)

    def stored_delay(self, delay):
        with open(self.flc, "r+b") as file:
            file.seek(16)
            file.write(delay.to_bytes(4, "little"))

    def test_long_stored_delays_are_shown_unsigned_and_clamped_in_gif(self):
        for delay in (4294967295, 99999999, 655360):
            with self.subTest(delay=delay):
                self.stored_delay(delay)
                self.assertEqual(info(self.flc)["delay_ms"], delay)
                self.assertIn(f"2 frames, {delay} ms per frame", run("info", self.flc).stdout)
                gif = self.path(f"{delay}.gif")
                result = run("to-gif", self.flc, "-o", gif)
                self.assertIn(f"a delay of {delay} ms is longer than a GIF frame holds; every "
                              "frame is shown for 655350 ms", result.stderr)
                with Image.open(gif) as shown:
                    self.assertEqual(shown.info["duration"], 655350)
        self.stored_delay(655350)
        result = run("to-gif", self.flc, "-o", self.path("most.gif"))
        self.assertNotIn("longer than a GIF frame", result.stderr)


class VerdictTest(ToolTest):
    """info, extract, set-delay and every editor give a damaged file the same
    verdict in the same words, and the editors refuse it, pointing to the command
    that mends it."""

    def damaged_files(self):
        """name -> (bytes, the verdict, the remedy the editors name)."""
        with open(os.path.join(SAMPLES, "2422.flc"), "rb") as file:
            whole = file.read()
        with open(os.path.join(SAMPLES, "hopper.fli"), "rb") as file:
            hopper = file.read()
        return {
            "cut.flc": (whole[:7286], "truncated FLIC file: 1 of its 27 frames are in it, "
                        "frame 2 (at byte 6508) is cut short",
                        "flic optimize --salvage {} -o NEW.flc keeps the 1 page before it"),
            "ring.flc": (whole[:-10], "truncated FLIC file: its 27 frames are in it, but the "
                         "ring frame after them (at byte 14556) is cut short",
                         "flic optimize {} rewrites it whole"),
            "over.flc": (hopper, "damaged FLIC file: frame 1 (at byte 128) runs 1 byte past "
                         "the end of the file", "flic optimize {} rewrites it whole"),
        }

    def test_every_command_gives_the_same_verdict(self):
        png = self.save(palette_image(320, 200, 3), "p.png")
        for name, (data, verdict, remedy) in self.damaged_files().items():
            path = self.path(name)
            with open(path, "wb") as file:
                file.write(data)
            with self.subTest(name):
                result = run("info", path, ok=False)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"flic: {path}: {verdict}\n")
                described = json.loads(run("info", "--json", path, ok=False).stdout)[0]
                self.assertEqual(described["damage"], verdict)
                extracted = run("extract", path, "-o", self.path("x-%d.png"), ok=False)
                self.assertIn(f"flic: {path}: {verdict}", extracted.stderr)
                for name_ in os.listdir(self.dir):
                    if name_.startswith("x-"):
                        os.unlink(self.path(name_))
                before = checksum(path)
                for args in (["set-delay", path, "50"], ["append", path, png],
                             ["insert", path, png, "--page", "1"],
                             ["replace", path, png, "--page", "1"],
                             ["delete", path, "--pages", "1"]):
                    with self.subTest(args[0]):
                        refused = run(*args, ok=False)
                        self.assertEqual(refused.returncode, 1)
                        self.assertEqual(refused.stderr,
                                         f"flic: {path}: {verdict}; flic changes only whole "
                                         f"files ({remedy.format(path)})\n")
                        self.assertEqual(checksum(path), before)
                        self.assertEqual(leftovers(self.dir), [])

    def test_the_remedy_mends_the_file(self):
        for name, (data, _, remedy) in self.damaged_files().items():
            path = self.path(name)
            with open(path, "wb") as file:
                file.write(data)
            with self.subTest(name):
                mended = self.path("mended.flc")
                if "--salvage" in remedy:
                    run("optimize", "--salvage", path, "-o", mended, ok=False)
                else:
                    run("optimize", path, "-o", mended)
                self.assertIsNone(info(mended)["damage"])
                run("set-delay", mended, "50")
                os.unlink(mended)

    def test_not_flic_is_told_alike(self):
        png = self.save(palette_image(48, 32, 3), "p.png")
        path = self.path("notes.flc")
        with open(path, "wb") as file:
            file.write(b"not an animation at all, and long enough to hold a header" * 4)
        for args in (["info", path], ["extract", path], ["set-delay", path, "5"],
                     ["append", path, png], ["delete", path, "--pages", "1"]):
            with self.subTest(args[0]):
                self.assertEqual(run(*args, ok=False).stderr,
                                 f"flic: {path}: not a FLIC file\n")


class AttributeTest(ToolTest):
    """Every rewrite keeps the file's extended attributes and ACLs, as it keeps
    its owner and mode, by a rename or by writing back in place."""

    def setUp(self):
        super().setUp()
        if shutil.which("setfattr") is None or shutil.which("setfacl") is None:
            self.skipTest("setfattr and setfacl (Debian attr and acl) are not installed")
        self.png = self.save(palette_image(48, 32, 3), "p.png")
        self.flc = self.path("a.flc")
        run("create", self.png, self.png, "-o", self.flc)
        tried = subprocess.run(["setfattr", "-n", "user.flic-test", "-v", "kept", self.flc],
                               capture_output=True, text=True)
        if tried.returncode != 0:
            self.skipTest("the file system keeps no user attributes: " + tried.stderr)
        tried = subprocess.run(["setfacl", "-m", "u:nobody:r", self.flc], capture_output=True,
                               text=True)
        if tried.returncode != 0:
            self.skipTest("the file system keeps no ACLs: " + tried.stderr)

    def attributes(self):
        dump = subprocess.run(["getfattr", "-d", "-m", "-", "--absolute-names", self.flc],
                              capture_output=True, text=True, check=True).stdout
        acl = subprocess.run(["getfacl", "-c", "--absolute-names", self.flc],
                             capture_output=True, text=True, check=True).stdout
        return dump.splitlines()[1:], acl

    def test_every_rewrite_keeps_them(self):
        expected = self.attributes()
        self.assertIn("user:nobody:r--", expected[1])
        for linked in (False, True):
            if linked:
                os.link(self.flc, self.path("other.flc"))
            for args in (["append", self.flc, self.png], ["delete", self.flc, "--pages", "1"],
                         ["insert", self.flc, self.png, "--page", "1"],
                         ["set-delay", self.flc, str(30 + linked)], ["optimize", self.flc],
                         ["create", self.png, self.png, "-o", self.flc]):
                with self.subTest(args[0], linked=linked):
                    before = checksum(self.flc)
                    run(*args)
                    if args[0] != "optimize":
                        self.assertNotEqual(checksum(self.flc), before)
                    self.assertEqual(self.attributes(), expected)
                    self.assertEqual(leftovers(self.dir), [])

    def test_a_rewrite_takes_no_attribute_the_file_did_not_have(self):
        folder = self.path("shared")
        os.mkdir(folder)
        flc = os.path.join(folder, "a.flc")
        run("create", self.png, "-o", flc)
        # new files in the folder, the tool's working copy among them, inherit this ACL
        subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", folder], check=True)
        self.flc = flc
        expected = self.attributes()
        run("append", flc, self.png)
        self.assertEqual(self.attributes(), expected)
        self.assertNotIn("nobody", expected[1])


if __name__ == "__main__":
    unittest.main()
