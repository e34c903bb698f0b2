"""What the desktop tests share: the samples with their module pages, and a
private MIME database that knows the FLIC file type."""
import json
import os
import shutil
import subprocess
import tempfile

from PIL import Image

FLIC = os.environ["FLIC"]
SAMPLES = os.environ["FLIC_SAMPLES"]
MIME_XML = os.environ["FLIC_MIME_XML"]


def read(path):
    with open(path, "rb") as file:
        return file.read()


REFS = json.loads(read(os.path.join(SAMPLES, "refs.json")))
SAMPLE_NAMES = sorted(REFS)

# A sanitized build preloads its runtime into Python; the programs the tests
# run need none of it.
CHILD_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def run(*args, ok=True, env=None):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                            env={**CHILD_ENV, **(env or {})}, timeout=120)
    if ok and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed ({result.returncode}):\n"
                             f"{result.stderr}")
    return result


def sample(name):
    return os.path.join(SAMPLES, name)


def delay_ms(name):
    """The delay the module gives every page: FLC speed is in milliseconds,
    FLI speed in 1/70 s."""
    ref = REFS[name]
    return ref["speed"] if ref["magic"] == 0xAF12 else ref["speed"] * 1000 // 70


class ModulePages:
    """Pages of a file as the module decodes them, through `flic extract`,
    as RGB bytes; extracted once per file."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="flic-pages-")
        self.pages = {}

    def of(self, path):
        if path not in self.pages:
            out = os.path.join(self.folder, str(len(self.pages)))
            os.mkdir(out)
            run(FLIC, "extract", path, "-o", os.path.join(out, "%04d.png"))
            names = sorted(os.listdir(out))
            self.pages[path] = []
            for page in names:
                with Image.open(os.path.join(out, page)) as image:
                    self.pages[path].append(image.convert("RGB"))
        return self.pages[path]

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def private_mime_database():
    """An XDG_DATA_HOME whose MIME database has the FLIC file type; None when
    update-mime-database is missing."""
    if shutil.which("update-mime-database") is None:
        return None
    home = tempfile.mkdtemp(prefix="flic-mime-")
    packages = os.path.join(home, "mime", "packages")
    os.makedirs(packages)
    shutil.copy(MIME_XML, packages)
    run("update-mime-database", os.path.join(home, "mime"))
    return home


def frame_offsets(data):
    """File offsets of the blocks from the first frame on, and past the last."""
    first = int.from_bytes(data[80:84], "little") or 128
    count = int.from_bytes(data[6:8], "little")
    offsets = [first]
    for _ in range(count):
        offsets.append(offsets[-1] + int.from_bytes(data[offsets[-1]:offsets[-1] + 4], "little"))
    return offsets
