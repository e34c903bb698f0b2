"""What the package's tests share: the samples with their reference decodes,
pictures made to order, and the independent readers (Pillow, FFmpeg) that
check every file the package writes."""

import hashlib
import json
import os
import shutil
import subprocess
from pathlib import Path
from typing import List, Optional, Tuple

import numpy as np
import pytest
from PIL import Image

SAMPLES = Path(os.environ.get("FLIC_SAMPLES",
                              Path(__file__).resolve().parents[3] / "tests/data/samples"))
SAMPLE_NAMES = sorted(name for name in os.listdir(SAMPLES) if name.endswith((".flc", ".fli", ".cel")))
with open(SAMPLES / "refs.json") as refs:
    REFERENCES = json.load(refs)

Frame = Tuple[bytes, bytes]  # indices, 768 bytes of palette

# A sanitized build preloads the sanitizer's runtime into the tests' Python:
# only Python processes that import the build's package get it too.
PRELOAD = os.environ.pop("LD_PRELOAD", None)


def python_env(**extra: str) -> dict:
    """The environment of a Python child that imports the build's package."""
    env = {**os.environ, **extra}
    if PRELOAD:
        env["LD_PRELOAD"] = PRELOAD
    return env


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def palette_pages(width: int, height: int, count: int, changing: bool = True
                  ) -> List[Tuple[np.ndarray, np.ndarray]]:
    """Pages of indices with palettes that change between pages (when changing)."""
    rng = np.random.default_rng(width * 1000 + height)
    pages = []
    base = rng.integers(0, 256, (height, width), dtype=np.uint8)
    for number in range(count):
        indices = base.copy()
        # a moving square, and some noise, so deltas have work to do
        y, x = (number * 3) % height, (number * 5) % width
        indices[y:y + 4, x:x + 6] = number
        noise = rng.random((height, width)) < 0.05
        indices[noise] = rng.integers(0, 256, int(noise.sum()), dtype=np.uint8)
        base = indices
        palette = np.array([[(i * 3 + c * 85 + (number * 17 if changing else 0)) % 256
                             for c in range(3)] for i in range(256)], dtype=np.uint8)
        if changing and number % 2:
            palette[number % 256] = [255, 255, 255]
        pages.append((indices, palette))
    return pages


def as_p_image(indices: np.ndarray, palette: np.ndarray) -> Image.Image:
    image = Image.frombytes("P", (indices.shape[1], indices.shape[0]), indices.tobytes())
    image.putpalette(palette.tobytes())
    return image


def pillow_frames(path) -> Optional[List[Frame]]:
    """Every frame as Pillow's own FLI reader shows it; None when it refuses the file."""
    from PIL import FliImagePlugin

    frames = []
    try:
        with FliImagePlugin.FliImageFile(str(path)) as animation:
            for number in range(animation.n_frames):
                animation.seek(number)
                palette = bytes(animation.getpalette()).ljust(768, b"\0")[:768]
                frames.append((animation.tobytes(), palette))
    except (OSError, SyntaxError):
        return None
    return frames


def ffmpeg_frames(path, width: int, height: int) -> List[Frame]:
    """Every frame FFmpeg decodes, the ring frame included (it hands it out as one
    more frame), with palettes as red, green, blue."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo",
                             "-pix_fmt", "pal8", "-"], capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    size = width * height
    frames = []
    for start in range(0, len(result.stdout), size + 1024):
        pixels = result.stdout[start:start + size]
        argb = result.stdout[start + size:start + size + 1024]
        rgb = bytes(b for i in range(256) for b in argb[4 * i:4 * i + 3][::-1])
        frames.append((pixels, rgb))
    return frames


needs_ffmpeg = pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="ffmpeg is missing")


def check_with_peers(path, pages: List[Tuple[np.ndarray, np.ndarray]]) -> None:
    """Pillow and FFmpeg read every page as given. Pillow 9.4 keeps palette changes
    after page 1 only in part, so its pixels count and page 1's palette; FFmpeg's
    palettes count for every page, and its ring frame must be page 1 again."""
    expected = [(indices.tobytes(), palette.tobytes()) for indices, palette in pages]
    shown = pillow_frames(path)
    assert shown is not None, "Pillow refuses the file"
    assert [sha(p) for p, _ in shown] == [sha(p) for p, _ in expected], "Pillow's pixels"
    assert shown[0][1] == expected[0][1], "Pillow's first palette"
    if shutil.which("ffmpeg") is None:
        return
    height, width = pages[0][0].shape
    decoded = ffmpeg_frames(path, width, height)
    assert len(decoded) == len(expected) + 1, "FFmpeg's frames, with the ring frame"
    assert [sha(p) for p, _ in decoded[:-1]] == [sha(p) for p, _ in expected], "FFmpeg's pixels"
    assert [sha(c) for _, c in decoded[:-1]] == [sha(c) for _, c in expected], "FFmpeg's palettes"
    assert decoded[-1] == expected[0], "the ring frame leads back to page 1"


@pytest.fixture
def sample_copy(tmp_path):
    """A writable copy of a sample."""

    def copy(name: str) -> Path:
        target = tmp_path / name
        shutil.copyfile(SAMPLES / name, target)
        return target

    return copy


@pytest.fixture
def tool():
    """Runs the flic tool of the build; skips when the build has none."""
    path = os.environ.get("FLIC")
    if not path:
        pytest.skip("the build has no flic tool")

    def run(*args):
        result = subprocess.run([path, *map(str, args)], capture_output=True, text=True,
                                timeout=120)
        assert result.returncode == 0, result.stderr
        return result

    return run
