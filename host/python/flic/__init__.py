"""read, write and edit FLIC animations (FLI and FLC) from Python

SYNOPSIS
    import flic

    with flic.open("intro.flc") as animation:      # FLI or FLC
        animation.width, animation.height, animation.frames, animation.delay_ms
        for page in animation:                     # ascending: one frame each
            page.indices                           # (height, width) uint8 array
            page.palette                           # (256, 3) uint8 array, red green blue
            page.to_pil()                          # a Pillow "P" image
        animation[-1], animation[10:20], animation.stamp

    with flic.Writer("walk.flc", 320, 200, delay_ms=80, stamp=True) as writer:
        writer.add(indices, palette)               # NumPy arrays
        writer.add(pil_image, delay_ms=160)        # Pillow images: P, L, RGB, RGBA, ...

    with flic.open("walk.flc") as animation:       # edits change the file in place
        animation.append(image)
        animation.insert(2, image)                 # in front of page 2 (from 0)
        animation.replace(11, image)
        animation.delete(-1)
        animation.set_delay(80)

    import flic.pillow                             # Image.save("x.flc", save_all=True, ...)

DESCRIPTION
    The package reads FLI files (320 x 200 at most, read only) and FLC files
    (any size, 8 bits per pixel), writes FLC files, and edits their pages in
    place. It is a host of the FLIC filter module like the flic tool: it loads
    the module and reaches files only through its entry points, and writes new
    animations with the animation writer (libflicwriter).

    Pages are counted from 0, as Python's sequences are (the flic tool counts
    them from 1); negative numbers count from the end. A page is a picture of
    8-bit palette indices with a 256-colour palette; a FLIC file keeps one
    delay for all frames, in milliseconds.

READING
    flic.open(path) identifies the file (a str, bytes or path-like name, or
    a binary file object, read whole and not edited) and returns an Animation: width,
    height, frames (also len()), delay_ms, kind ("FLI" or "FLC") and stamp
    (the postage stamp as a Page with the 216-colour six-cube palette, or
    None). animation[n] and iteration give Page objects. The module keeps the
    last page it drew for each open file, so pages asked for in ascending
    order cost one frame each; going back draws again from page 0.

WRITING
    flic.Writer(path, width, height, delay_ms, stamp=False) writes a new FLC
    file page by page, holding two pictures whatever the number of pages:
    page 0 in full, every later page as the smallest of a delta and a
    run-length coded picture, with the palette entries that changed. add()
    takes NumPy arrays (indices with a palette) or Pillow images. Palette
    images keep their palettes and indices. All truecolour pages (RGB, RGBA,
    ...) share one palette, as with the flic tool: their own colours when
    together they have at most 256, otherwise 256 colours that libimagequant
    chooses from all of them, each page remapped with dithering (colors= and
    dither= as the tool's --colors and --no-dither); fully transparent pixels
    take one index of their own, black. They are kept in a temporary file
    until close(), one picture in memory at a time.
    A page's delay_ms must be a multiple of the file's: it is held by empty
    frames. The file is written under a temporary name beside it and put in
    place by close() (synced first when it replaces a file); a Writer left by
    an exception leaves nothing behind.

EDITING
    append(image), insert(page, image), replace(page, image), delete(page)
    and set_delay(ms) change the file in place through the module, as the
    host file library does: the kernel holds the file's lock while it is
    changed (another program editing it makes FileLockedError), and an edit
    short of disk space fails while the file is still as it was. Pages added
    are stored on their own, run-length coded with their whole palette; the
    flic tool's "flic optimize" codes them as differences again. Images must
    have the animation's size. An Animation edits only a file whose every
    page reads (the module would build on a damaged file): the first edit
    reads every page once. FLI files are never changed (ReadOnlyFormatError).

PILLOW
    import flic.pillow lets Image.save write FLC files ("x.flc",
    save_all=True, append_images=[...], duration=ms or a list, stamp=True);
    pages whose durations differ keep them exactly: the file's delay is the
    largest that divides them all and a longer page is held for as many
    frames as it takes. flic.pillow.register_reader() makes Image.open read
    FLI and FLC files through the module instead of Pillow's own reader.

ERRORS
    Failures raise flic.FlicError subclasses carrying the module's result
    code (.code) and the file (.filename): NotFlicError, DamagedFileError,
    FileOpenError (also an OSError), FileLockedError, ReadOnlyFormatError,
    WriteError (also an OSError), PixelLimitError (also a MemoryError).
    Where the file system gave the cause, a FileOpenError is also Python's own
    FileNotFoundError, PermissionError or IsADirectoryError (with errno).
    DamagedFileError carries the page that could not be read (.page), and the
    frame (.frame) and byte (.offset) where the damage is; page and frame
    numbers count from 0 in every message. Pages out of range raise
    IndexError, arrays of the wrong shape ValueError.

ENVIRONMENT
    FLIC_MODULE names another module to load; by default the package loads
    the module installed with it.

SEE ALSO
    flic(1), the flic tool; flic.pillow.
"""

from __future__ import annotations

import builtins
import errno
import io
import os
import shutil
import struct
import sys
import tempfile
import threading
from types import TracebackType
from typing import IO, BinaryIO, Any, Iterator, List, Optional, Tuple, Type, Union, overload

import numpy as np
import numpy.typing as npt

from flic import _flic
from flic.errors import _damaged_page
from flic.errors import (
    RESULT_BAD_FORMAT,
    RESULT_NO_MEMORY,
    RESULT_OPEN_RW_FAILED,
    DamagedFileError,
    FileLockedError,
    FileOpenError,
    FlicError,
    FlicFileNotFoundError,
    FlicIsADirectoryError,
    FlicPermissionError,
    NotFlicError,
    PixelLimitError,
    ReadOnlyFormatError,
    WriteError,
)

try:  # for the type hints of images, which typing.get_type_hints resolves
    from PIL import Image as PILImage
except ImportError:  # without Pillow, pages are NumPy arrays
    class PILImage:  # type: ignore[no-redef]
        """Stands for Pillow's module in type hints when Pillow is not installed."""

        class Image:
            """A Pillow image (Pillow is not installed)."""

__all__ = [
    "Animation",
    "Page",
    "Writer",
    "open",
    "set_pixel_limit",
    "pixel_limit",
    "FlicError",
    "NotFlicError",
    "DamagedFileError",
    "FileOpenError",
    "FlicFileNotFoundError",
    "FlicPermissionError",
    "FlicIsADirectoryError",
    "FileLockedError",
    "ReadOnlyFormatError",
    "WriteError",
    "PixelLimitError",
    "MAX_FRAMES",
]

__version__ = "1.0.0"

builtins_open = builtins.open  # flic.open is this module's own

#: The most frames an FLC file holds (pages held for several frames count each).
MAX_FRAMES = 4000

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: What flic.open takes: a path, or a binary file object (read whole).
Source = Union[PathLike, BinaryIO]
#: What a page may be given as: a Pillow image, a (height, width) array of
#: indices (with a palette), or a (height, width, 3 or 4) array of RGB(A).
ImageLike = Union["PILImage.Image", npt.ArrayLike]


class Page:
    """One page of an animation: 8-bit palette indices with their palette.

    ``indices`` is a ``(height, width)`` uint8 array, rows from the top;
    ``palette`` a ``(256, 3)`` uint8 array of red, green and blue; ``delay_ms``
    the time the page is shown; ``number`` the page's place, from 0 (``None``
    for a postage stamp).
    """

    __slots__ = ("indices", "palette", "delay_ms", "number")

    def __init__(self, indices: np.ndarray, palette: np.ndarray, delay_ms: int,
                 number: Optional[int]) -> None:
        self.indices = indices
        self.palette = palette
        self.delay_ms = delay_ms
        self.number = number

    @property
    def width(self) -> int:
        return int(self.indices.shape[1])

    @property
    def height(self) -> int:
        return int(self.indices.shape[0])

    def to_rgb(self) -> np.ndarray:
        """The page's colours, a ``(height, width, 3)`` uint8 array."""
        return self.palette[self.indices]

    def to_pil(self) -> "PILImage.Image":
        """The page as a Pillow ``P`` image with its palette (and ``duration``)."""
        from PIL import Image

        image = Image.frombytes("P", (self.width, self.height), self.indices.tobytes())
        image.putpalette(self.palette.tobytes())
        image.info["duration"] = self.delay_ms
        return image

    def __repr__(self) -> str:
        return f"<flic.Page {self.number} {self.width} x {self.height}, {self.delay_ms} ms>"


def _checked_path(path: PathLike) -> str:
    """The path as the module takes it; a NUL byte, which would end the name the
    module sees early, raises ValueError as Python's open does."""
    named = os.fsdecode(path)
    if "\0" in named:
        raise ValueError("embedded null byte")
    return named


def open(source: Source) -> "Animation":  # noqa: A001 - flic.open, as gzip.open
    """Opens a FLI or FLC file: an :class:`Animation` (a context manager).

    ``source`` is a path (``str``, ``bytes`` or path-like) or a binary file
    object, which is read whole; an animation opened from one cannot be
    edited (:class:`io.UnsupportedOperation`).
    """
    return Animation(source)


def set_pixel_limit(pixels: int) -> None:
    """Sets the kernel's limit on the pixels of one picture (0 restores 178956970).

    Files with larger pictures are refused with :class:`PixelLimitError`.
    """
    _flic.set_pixel_limit(int(pixels))


def pixel_limit() -> int:
    """The kernel's limit on the pixels of one picture."""
    return int(_flic.pixel_limit())


class Animation:
    """A FLI or FLC file opened as the host file library keeps one.

    A sequence of :class:`Page` objects (``len``, indexing, slices, iteration)
    and a context manager; the edits change the file in place.
    """

    def __init__(self, source: Source) -> None:
        self._copy: Optional[str] = None  # the file object's bytes, read by the module
        if hasattr(source, "read"):
            self._copy = _copy_of_stream(source)  # type: ignore[arg-type]
            self._path = self._copy
        else:
            self._path = _checked_path(source)  # type: ignore[arg-type]
        try:
            self._reader = _flic.Reader(self._path)
        except BaseException:
            self._remove_copy()
            raise
        self._delay_ms: Optional[int] = None
        self._whole = False  # every page is known to read
        self._closed = False
        # Taken by edits and reads alike: an edit describes the file anew, and
        # another thread must see it before or after, never in between. An
        # edit reads pages too, hence a lock that its holder may take again.
        self._lock = threading.RLock()

    # -- what the file is -------------------------------------------------
    @property
    def path(self) -> str:
        """The file's path (for a file object, the copy the module reads)."""
        return self._path

    @property
    def width(self) -> int:
        """The pictures' width in pixels."""
        with self._lock:
            return int(self._open().width)

    @property
    def height(self) -> int:
        """The pictures' height in pixels."""
        with self._lock:
            return int(self._open().height)

    @property
    def frames(self) -> int:
        """The number of pages."""
        with self._lock:
            return int(self._open().page_count)

    @property
    def kind(self) -> str:
        """``"FLI"`` (read only) or ``"FLC"``."""
        with self._lock:
            return "FLI" if self._open().is_fli else "FLC"

    @property
    def delay_ms(self) -> int:
        """The delay of every frame in milliseconds (FLI: 1/70 s steps, truncated)."""
        if self._delay_ms is None:
            if self.frames == 0:
                return 0
            self[0]
        assert self._delay_ms is not None
        return self._delay_ms

    @property
    def stamp(self) -> Optional[Page]:
        """The postage stamp (six-cube palette), or ``None`` when the file has none.

        The module opens the file for writing to find it: a read-only file
        raises :class:`FileOpenError`.
        """
        with self._lock:
            found = self._open().stamp()
        if found is None:
            return None
        indices, palette, _ = found
        return Page(indices, palette, 0, None)

    # -- pages ------------------------------------------------------------
    def __len__(self) -> int:
        """The number of pages."""
        return self.frames

    @overload
    def __getitem__(self, index: int) -> Page: ...

    @overload
    def __getitem__(self, index: slice) -> List[Page]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Page, List[Page]]:
        """The page at index (from 0, negative from the end), or a list of a slice's pages."""
        with self._lock:
            if isinstance(index, slice):
                return [self[i] for i in range(*index.indices(len(self)))]
            number = self._page_number(index)
            try:
                indices, palette, delay = self._open().load(number + 1)
            except DamagedFileError as error:
                raise _damaged_page(error, number, _flic.walk_frames(self._path)) from None
            self._delay_ms = int(delay)
            return Page(indices, palette, int(delay), number)

    def __iter__(self) -> Iterator[Page]:
        """Every page in order, each drawn from the one before."""
        for number in range(len(self)):
            yield self[number]

    def _page_number(self, index: int) -> int:
        count = len(self)
        number = int(index)
        if number < 0:
            number += count
        if not 0 <= number < count:
            raise IndexError(f"page {index} is out of range: the file has {count} pages")
        return number

    # -- edits ------------------------------------------------------------
    def append(self, image: ImageLike, palette: Optional[npt.ArrayLike] = None) -> None:
        """Adds the image as a new last page."""
        with self._lock:
            self._save(image, palette, "append", len(self) + 1)

    def insert(self, page: int, image: ImageLike,
               palette: Optional[npt.ArrayLike] = None) -> None:
        """Inserts the image in front of the page, as ``list.insert`` does (past the end appends)."""
        with self._lock:
            count = len(self)
            number = int(page)
            if number < 0:
                number = max(0, number + count)
            if number >= count:
                self._save(image, palette, "append", count + 1)
            else:
                self._save(image, palette, "insert", number + 1)

    def replace(self, page: int, image: ImageLike,
                palette: Optional[npt.ArrayLike] = None) -> None:
        """Puts the image in place of the page."""
        with self._lock:
            self._save(image, palette, "replace", self._page_number(page) + 1)

    def delete(self, page: int) -> None:
        """Removes the page."""
        with self._lock:
            number = self._page_number(page)
            self._check_editable()
            self._edited(lambda: _flic.delete_page(self._path, number + 1))

    def set_delay(self, delay_ms: int) -> None:
        """Sets the delay of every frame, in milliseconds."""
        delay = int(delay_ms)
        if not 0 <= delay <= 0xFFFFFFFF:
            raise ValueError("the delay must lie in 0 .. 4294967295 ms")
        with self._lock:
            self._check_editable(whole=False)
            _flic.set_delay(self._path, delay)
            self._delay_ms = delay

    def _save(self, image: ImageLike, palette: Optional[npt.ArrayLike], mode: str,
              number: int) -> None:
        indices, colours = _single_page(image, palette)
        if indices.shape != (self.height, self.width):
            raise ValueError(f"the image is {indices.shape[1]} x {indices.shape[0]}, the "
                             f"animation {self.width} x {self.height}")
        self._check_editable()
        self._edited(lambda: _flic.save_page(self._path, indices, colours, mode, number))

    def _check_editable(self, whole: bool = True) -> None:
        if self._copy is not None:
            raise io.UnsupportedOperation("an animation opened from a file object is not "
                                          "edited: open its file by name")
        if not os.path.isfile(self._path):  # else the module would make a new file of it
            raise FlicFileNotFoundError("no such file", RESULT_OPEN_RW_FAILED, self._path,
                                        errno.ENOENT)
        if self.kind == "FLI":
            raise ReadOnlyFormatError("FLI files are read-only; save as .flc", RESULT_BAD_FORMAT,
                                      self._path)
        if whole and not self._whole:
            for number in range(len(self)):
                self[number]
            self._whole = True

    def _edited(self, edit: Any) -> None:
        try:
            edit()
        finally:
            # The module's cache still shows the file as it was.
            self._open().refresh()

    # -- the file ---------------------------------------------------------
    def _open(self) -> Any:
        if self._closed:
            raise ValueError("I/O operation on a closed animation")
        return self._reader

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Hands the module's cache back; the animation is of no more use."""
        with self._lock:
            if not self._closed:
                self._closed = True
                self._reader = None
                self._remove_copy()

    def _remove_copy(self) -> None:
        if self._copy is not None:
            shutil.rmtree(os.path.dirname(self._copy), ignore_errors=True)

    def __enter__(self) -> "Animation":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._closed:
            return f"<flic.Animation {self._path!r} closed>"
        frames = self.frames
        return (f"<flic.Animation {self._path!r} {self.kind}, {self.width} x {self.height}, "
                f"{frames} frame{'' if frames == 1 else 's'}>")


def _copy_of_stream(stream: BinaryIO) -> str:
    """The bytes of a binary file object in a file of a folder of its own."""
    data = stream.read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("flic.open takes a path or a binary file object "
                        f"(its read() gave {type(data).__name__})")
    folder = tempfile.mkdtemp(prefix="flic-")
    path = os.path.join(folder, "stream.flc")
    with builtins_open(path, "wb") as copy:
        copy.write(data)
    return path


# -- pictures as the module takes them ----------------------------------------

def _grey_palette() -> np.ndarray:
    return np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)


def _as_palette(palette: npt.ArrayLike) -> np.ndarray:
    """A (256, 3) uint8 array of the given colours, zeros after them."""
    colours = np.asarray(palette)
    if colours.dtype != np.uint8:
        # Written so that a NaN, which compares false with every bound, fails too.
        if colours.size and not ((colours >= 0) & (colours <= 255)).all():
            raise ValueError("palette components must lie in 0 .. 255")
        colours = colours.astype(np.uint8)
    colours = colours.reshape(-1, 3) if colours.ndim == 1 else colours
    if colours.ndim != 2 or colours.shape[1] != 3 or colours.shape[0] > 256:
        raise ValueError("a palette is at most 256 colours of red, green and blue")
    out = np.zeros((256, 3), dtype=np.uint8)
    out[: colours.shape[0]] = colours
    return out


def _as_indices(indices: np.ndarray) -> np.ndarray:
    if indices.dtype != np.uint8:
        if not np.issubdtype(indices.dtype, np.integer):
            raise TypeError("indices must be an array of integers (uint8)")
        if indices.size and (indices.min() < 0 or indices.max() > 255):
            raise ValueError("indices must lie in 0 .. 255")
        indices = indices.astype(np.uint8)
    if indices.ndim != 2 or indices.shape[0] < 1 or indices.shape[1] < 1:
        raise ValueError("indices must be a (height, width) array")
    if indices.strides[1] != 1 or indices.strides[0] < indices.shape[1]:
        indices = np.ascontiguousarray(indices)
    return indices


def _picture(image: ImageLike, palette: Optional[npt.ArrayLike]
             ) -> Tuple[str, np.ndarray, Optional[np.ndarray]]:
    """("indexed", indices, palette) or ("truecolour", rgba, None)."""
    if _is_pil(image):
        return _pil_picture(image)  # type: ignore[arg-type]
    array = np.asarray(image)
    if array.ndim == 3 and array.shape[2] in (3, 4):
        if array.dtype != np.uint8:
            raise TypeError("RGB and RGBA pictures must be uint8 arrays")
        if array.shape[2] == 3:
            alpha = np.full(array.shape[:2] + (1,), 255, dtype=np.uint8)
            array = np.concatenate([array, alpha], axis=2)
        return "truecolour", np.ascontiguousarray(array), None
    if palette is None:
        raise TypeError("an array of indices needs its palette")
    return "indexed", _as_indices(array), _as_palette(palette)


def _is_pil(image: Any) -> bool:
    # A Pillow image comes from an imported Pillow: none is imported here.
    pillow = sys.modules.get("PIL.Image")
    return pillow is not None and isinstance(image, pillow.Image)


def _pil_picture(image: "PILImage.Image") -> Tuple[str, np.ndarray, Optional[np.ndarray]]:
    if image.mode == "P":
        colours = image.getpalette("RGB") or []
        return "indexed", _as_indices(np.asarray(image)), _as_palette(colours)
    if image.mode == "L":
        return "indexed", _as_indices(np.asarray(image)), _grey_palette()
    if image.mode == "1":
        return "indexed", _as_indices(np.asarray(image.convert("L"))), _grey_palette()
    return "truecolour", np.asarray(image.convert("RGBA")), None


def _reduced(picture: Tuple[str, np.ndarray, Optional[np.ndarray]], colors: int
             ) -> Tuple[str, np.ndarray, Optional[np.ndarray]]:
    """With fewer colours than 256 asked for, palette pages are reduced too, as the
    flic tool reduces them."""
    kind, pixels, colours = picture
    if kind == "truecolour" or colors == 256:
        return picture
    assert colours is not None
    rgba = np.empty(pixels.shape + (4,), np.uint8)
    rgba[..., :3] = colours[pixels]
    rgba[..., 3] = 255
    return "truecolour", rgba, None


def _single_page(image: ImageLike, palette: Optional[npt.ArrayLike]
                 ) -> Tuple[np.ndarray, np.ndarray]:
    """Indices and palette of one image; a truecolour one reduced to its own palette."""
    kind, pixels, colours = _picture(image, palette)
    if kind == "indexed":
        assert colours is not None
        return pixels, colours
    shared = _flic.SharedPalette()
    shared.add(pixels)
    shared.choose()
    return shared.map(pixels)


class _PageSpill:
    """Pages kept in a temporary file until the truecolour ones share a palette."""

    _RECORD = struct.Struct("<cIII")  # kind, delay, height, width

    def __init__(self) -> None:
        import tempfile  # only when needed: it costs a sixth of the package's import

        self._file: IO[bytes] = tempfile.TemporaryFile(prefix="flic-pages-")
        self.truecolour = 0

    def put(self, kind: str, pixels: np.ndarray, palette: Optional[np.ndarray],
            delay_ms: int) -> None:
        self._file.write(self._RECORD.pack(kind[0].encode(), delay_ms, *pixels.shape[:2]))
        self._file.write(np.ascontiguousarray(pixels).tobytes())
        if palette is not None:
            self._file.write(palette.tobytes())
        self.truecolour += kind == "truecolour"

    def pages(self) -> Iterator[Tuple[str, np.ndarray, Optional[np.ndarray], int]]:
        self._file.seek(0)
        while True:
            head = self._file.read(self._RECORD.size)
            if not head:
                return
            kind, delay, height, width = self._RECORD.unpack(head)
            if kind == b"t":
                rgba = np.frombuffer(self._file.read(height * width * 4), np.uint8)
                yield "truecolour", rgba.reshape(height, width, 4), None, delay
            else:
                indices = np.frombuffer(self._file.read(height * width), np.uint8)
                palette = np.frombuffer(self._file.read(768), np.uint8).reshape(256, 3)
                yield "indexed", indices.reshape(height, width), palette, delay

    def close(self) -> None:
        self._file.close()


def _staging_path(destination: str) -> str:
    """An empty file beside the destination, named as the flic tool names its own
    (made here rather than by tempfile, whose import costs more than a page)."""
    folder, name = os.path.split(destination)
    while True:
        staged = os.path.join(folder or ".", f".{name}.flic-{os.getpid()}-{os.urandom(3).hex()}")
        try:
            os.close(os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
            return staged
        except FileExistsError:
            continue


def _sync(path: str) -> None:
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _mode_for(destination: str) -> int:
    try:
        return os.stat(destination).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


class Writer:
    """Writes a new FLC file page by page through the animation writer.

    ``delay_ms`` is the file's delay of every frame; ``stamp`` gives page 0 a
    postage stamp. Truecolour pages share a palette of at most ``colors``
    colours (2 .. 256; palette pages too when fewer than 256 are asked for),
    remapped with dithering unless ``dither`` is false;
    their fully transparent pixels take an index of their own
    (:attr:`transparent_index`). Use as a context manager, or call
    :meth:`close`: the file is written under a temporary name beside ``path``
    and put in its place when closed; an exception inside the ``with`` block
    leaves nothing.
    """

    def __init__(self, path: PathLike, width: int, height: int, delay_ms: int,
                 stamp: bool = False, colors: int = 256, dither: bool = True) -> None:
        self._path = os.path.realpath(_checked_path(path))  # a link is written through
        if not self._path.lower().endswith(".flc"):
            raise ValueError(f"{os.fsdecode(path)}: the writer writes FLC files; name the "
                             "file .flc")
        self._width = int(width)
        self._height = int(height)
        self._delay_ms = int(delay_ms)
        if not 0 <= self._delay_ms <= 0xFFFFFFFF:
            raise ValueError("the delay must lie in 0 .. 4294967295 ms")
        if not (1 <= self._width <= 65535 and 1 <= self._height <= 65535):
            raise ValueError("width and height must lie in 1 .. 65535")
        if self._width * self._height > pixel_limit():
            raise PixelLimitError(f"a {self._width} x {self._height} picture has more pixels "
                                  f"than the limit of {pixel_limit()} (flic.set_pixel_limit)",
                                  RESULT_NO_MEMORY, self._path)
        if not 2 <= int(colors) <= 256:
            raise ValueError("colors must lie in 2 .. 256")
        self._reduction = (int(colors), bool(dither))
        self._transparent_index: Optional[int] = None
        self._frames = 0
        self._spill: Optional[_PageSpill] = None
        self._staged = _staging_path(self._path)
        try:
            self._writer: Any = _flic.AnimationWriter(self._staged, self._width, self._height,
                                                      self._delay_ms, bool(stamp))
        except BaseException:
            os.unlink(self._staged)
            raise

    @property
    def path(self) -> str:
        return self._path

    @property
    def frames(self) -> int:
        """The frames added so far (a page held longer counts each of its frames)."""
        return self._frames

    @property
    def transparent_index(self) -> Optional[int]:
        """After :meth:`close`, the index that fully transparent pixels of truecolour
        pages took (black in the palette), or ``None`` when there were none."""
        return self._transparent_index

    def add(self, image: ImageLike, palette: Optional[npt.ArrayLike] = None,
            delay_ms: Optional[int] = None) -> None:
        """Adds a page: a Pillow image, or indices with their palette, or RGB(A) pixels.

        ``delay_ms`` is the page's display time, a multiple of the file's
        delay (the page is then held by empty frames); ``None`` is the file's.
        """
        self._check_open()
        kind, pixels, colours = _reduced(_picture(image, palette), self._reduction[0])
        if pixels.shape[:2] != (self._height, self._width):
            raise ValueError(f"the page is {pixels.shape[1]} x {pixels.shape[0]}, the "
                             f"animation {self._width} x {self._height}")
        delay = self._page_delay(delay_ms)
        if kind == "truecolour" and self._spill is None:
            self._spill = _PageSpill()
        if self._spill is not None:
            self._spill.put(kind, pixels, colours, delay)
        else:
            self._writer.add(pixels, colours, delay)

    def _page_delay(self, delay_ms: Optional[int]) -> int:
        """The delay to hand the writer (0: the file's), with the frames counted."""
        frames = 1
        delay = 0 if delay_ms is None else int(delay_ms)
        if delay not in (0, self._delay_ms):
            if self._delay_ms == 0 or delay < 0 or delay % self._delay_ms != 0:
                raise ValueError(f"a page's delay ({delay} ms) must be a multiple of the "
                                 f"file's ({self._delay_ms} ms)")
            frames = delay // self._delay_ms
        if self._frames + frames > MAX_FRAMES:
            raise ValueError(f"an FLC file holds at most {MAX_FRAMES} frames")
        self._frames += frames
        return delay if frames > 1 else 0

    def close(self) -> None:
        """Writes the pages kept back, the ring frame and the header, and puts the file in place."""
        if self._writer is None:
            return
        try:
            if self._spill is not None:
                self._write_spilled(self._spill)
            if self._frames == 0:
                raise ValueError("an animation needs at least one page")
            self._writer.finish()
            self._writer = None
            os.chmod(self._staged, _mode_for(self._path))
            replacing = os.path.exists(self._path)
            if replacing:  # a crash must leave the old file or the whole new one
                _sync(self._staged)
            os.replace(self._staged, self._path)
            if replacing:
                _sync(os.path.dirname(self._path) or ".")
        except BaseException:
            self.discard()
            raise

    def _write_spilled(self, spill: _PageSpill) -> None:
        shared = _flic.SharedPalette(*self._reduction)
        for kind, pixels, _, _ in spill.pages():
            if kind == "truecolour":
                shared.add(pixels)
        shared.choose()
        self._transparent_index = shared.key_index
        for kind, pixels, colours, delay in spill.pages():
            if kind == "truecolour":
                pixels, colours = shared.map(pixels)
            self._writer.add(pixels, colours, delay)
        spill.close()
        self._spill = None

    def discard(self) -> None:
        """Gives the file up: nothing is left of it."""
        if self._spill is not None:
            self._spill.close()
            self._spill = None
        if self._writer is not None:
            self._writer.discard()
            self._writer = None
        try:
            os.unlink(self._staged)
        except FileNotFoundError:
            pass

    def _check_open(self) -> None:
        if self._writer is None:
            raise ValueError("the writer is closed")

    def __enter__(self) -> "Writer":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        if kind is None:
            self.close()
        else:
            self.discard()

    def __del__(self) -> None:
        if getattr(self, "_writer", None) is not None:
            self.discard()
