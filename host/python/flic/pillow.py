"""the FLIC module for Pillow: Image.save writes FLC files, and an opt-in reader

Importing it lets ``Image.save`` write FLC files::

    import flic.pillow
    from PIL import Image

    first.save("walk.flc", save_all=True, append_images=rest, duration=80)
    first.save("walk.flc", save_all=True, append_images=rest, duration=[80, 80, 160])

To a stream, name the format: ``image.save(stream, format="FLC")``.
``duration`` is one delay in milliseconds or one per page (by default the
images' own ``info["duration"]``); ``stamp=True`` gives page 0 a postage
stamp; ``colors=`` (2 .. 256) and ``dither=False`` reduce truecolour pages as
the flic tool's ``--colors`` and ``--no-dither`` do. An FLC file keeps one delay for all frames: when the pages' durations
differ, it is the largest that divides them all and a longer page is held
for as many frames as its duration takes, so every page's time is exact.
Palette images keep their palettes and indices; truecolour pages share one
palette (see ``help(flic)``). Images with several frames give all of them.
``loop=`` and ``disposal=``, which an FLC file has no place for, are
dropped with a :class:`UserWarning`. ``.fli``, ``.flc`` and ``.cel`` name
FLIC files.

:func:`register_reader` makes ``Image.open`` read FLI and FLC files through
the module instead of Pillow's own reader: every page with its own palette,
files with prefix chunks, depth 0 or chunks shorter than Pillow accepts.
"""

from __future__ import annotations

import math
import os
import shutil
import tempfile
import warnings
from typing import IO, Any, Iterator, List, Optional, Sequence, Union

from PIL import Image, ImageFile, ImagePalette, ImageSequence

import flic
from flic import _flic

__all__ = ["register_reader", "FlicImageFile"]

_FORMAT = "FLI"  # Pillow's name for FLI and FLC files


def _frames(images: Sequence[Image.Image]) -> Iterator[Image.Image]:
    for image in images:
        yield from ImageSequence.Iterator(image)


def _durations(images: Sequence[Image.Image], given: Any) -> List[int]:
    """One delay per frame: as given, or the frames' own, the first there is for the others."""
    count = sum(1 for _ in _frames(images))
    if isinstance(given, (list, tuple)):
        delays = [int(round(d)) for d in given]
        if len(delays) < count:
            raise ValueError(f"{count} frames, but {len(delays)} durations")
        return delays[:count]
    if given is not None:
        return [int(round(given))] * count
    own = [frame.info.get("duration") for frame in _frames(images)]
    first = next((int(round(d)) for d in own if d), 0)
    return [int(round(d)) if d else first for d in own]


# Options of other animation formats that an FLC file has no place for.
_NOT_KEPT = {
    "loop": "an FLC file always plays again from the start",
    "disposal": "FLC pages are whole pictures, never disposed of",
}


def _warn_of_what_flc_cannot_keep(info: dict) -> None:
    for option, why in _NOT_KEPT.items():
        if option in info:
            warnings.warn(f"{option}= is not kept: {why}", UserWarning, stacklevel=4)


def _save_all(image: Image.Image, fp: IO[bytes], filename: Union[str, bytes]) -> None:
    _save(image, fp, filename, save_all=True)


def _save(image: Image.Image, fp: IO[bytes], filename: Union[str, bytes],
          save_all: bool = False) -> None:
    name = os.fsdecode(filename) if filename else ""
    if name.lower().endswith(".fli"):
        raise ValueError(f"{name}: FLI files are read-only; save as .flc")
    info = image.encoderinfo
    _warn_of_what_flc_cannot_keep(info)
    if save_all:
        images = [image] + list(info.get("append_images", []))
        delays = _durations(images, info.get("duration"))
    else:
        images = [image]
        given = info.get("duration", image.info.get("duration"))
        delays = _durations(images, given[0] if isinstance(given, (list, tuple)) else given)[:1]
    if any(d < 0 for d in delays):
        raise ValueError("durations must not be negative")
    unit = 0
    for delay in delays:
        unit = math.gcd(unit, delay)

    def pages() -> Iterator[Image.Image]:
        frames = _frames(images) if save_all else iter([image])
        for _, frame in zip(delays, frames):
            yield frame

    width, height = image.size
    with tempfile.TemporaryDirectory(prefix="flic-save-") as folder:
        staged = os.path.join(folder, "page.flc")
        colors = int(info.get("colors", 256))
        with flic.Writer(staged, width, height, unit, stamp=bool(info.get("stamp"))) as writer:
            shared = _shared_palette(pages(), colors, bool(info.get("dither", True)))
            for frame, delay in zip(pages(), delays):
                held = max(1, delay // unit) if unit else 1
                kind, pixels, colours = flic._reduced(flic._picture(frame, None), colors)
                if kind == "truecolour":
                    assert shared is not None
                    pixels, colours = shared.map(pixels)
                writer.add(pixels, colours, held * unit if held > 1 else None)
        with open(staged, "rb") as written:
            shutil.copyfileobj(written, fp)


def _shared_palette(frames: Iterator[Image.Image], colors: int, dither: bool
                    ) -> Optional[Any]:
    """The palette all truecolour frames share, chosen over them all; None if there are none."""
    shared = None
    for frame in frames:
        kind, pixels, _ = flic._reduced(flic._picture(frame, None), colors)
        if kind == "truecolour":
            if shared is None:
                shared = _flic.SharedPalette(colors, dither)
            shared.add(pixels)
    if shared is not None:
        shared.choose()
    return shared


def _accept(prefix: bytes) -> bool:
    return len(prefix) >= 6 and prefix[4:6] in (b"\x11\xaf", b"\x12\xaf")


class FlicImageFile(ImageFile.ImageFile):
    """FLI and FLC files read through the FLIC module: every page with its own palette."""

    format = _FORMAT
    format_description = "Autodesk FLI/FLC Animation (flic module)"
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        if not _accept(self.fp.read(6)):
            raise SyntaxError("not a FLIC file")
        self._spilled: Optional[str] = None
        path = getattr(self.fp, "name", None)
        if not isinstance(path, (str, bytes)) or not os.path.isfile(path):
            path = self._spill()
        try:
            self._animation = flic.open(os.fsdecode(path))
        except flic.NotFlicError as error:
            raise SyntaxError(str(error)) from error
        self.mode = "P"
        self._size = (self._animation.width, self._animation.height)
        self.n_frames = len(self._animation)
        self.is_animated = self.n_frames > 1
        self.info["duration"] = self._animation.delay_ms if self.n_frames else 0
        self.tile = []
        self._page_number = 0
        self._shown: Optional[int] = None

    def _spill(self) -> str:
        """A copy of a stream in a file, which the module opens by name."""
        self.fp.seek(0)
        descriptor, path = tempfile.mkstemp(prefix="flic-read-", suffix=".flc")
        with os.fdopen(descriptor, "wb") as copy:
            shutil.copyfileobj(self.fp, copy)
        self._spilled = path
        return path

    def seek(self, frame: int) -> None:
        if not self._seek_check(frame):
            return
        self._page_number = frame

    def tell(self) -> int:
        return self._page_number

    def load(self) -> Any:
        if self._shown != self._page_number:
            try:
                page = self._animation[self._page_number]
            except flic.DamagedFileError as error:
                raise OSError(str(error)) from error  # as Pillow tells a truncated image
            self.im = Image.frombytes("P", self.size, page.indices.tobytes()).im
            self.palette = ImagePalette.raw("RGB", page.palette.tobytes())
            self.info["duration"] = page.delay_ms
            self._shown = self._page_number
        return Image.Image.load(self)

    def _close_spill(self) -> None:
        if getattr(self, "_spilled", None):
            try:
                os.unlink(self._spilled)  # type: ignore[arg-type]
            except FileNotFoundError:
                pass
            self._spilled = None

    def close(self) -> None:
        self._close_spill()
        animation = getattr(self, "_animation", None)
        if animation is not None:
            animation.close()
        super().close()

    def __del__(self) -> None:
        self._close_spill()


def register_reader() -> None:
    """Makes Image.open read FLI and FLC files through the module instead of Pillow's reader."""
    Image.init()  # Pillow's own plugins first, so that none registers after this one
    Image.register_open(_FORMAT, FlicImageFile, _accept)
    Image.register_extensions(_FORMAT, [".fli", ".flc", ".cel"])


# Pillow names FLI and FLC files "FLI"; "FLC" names them too when saving to a stream.
for _name in (_FORMAT, "FLC"):
    Image.register_save(_name, _save)
    Image.register_save_all(_name, _save_all)
Image.register_extensions(_FORMAT, [".fli", ".flc", ".cel"])
