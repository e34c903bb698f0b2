"""The exceptions of the flic package.

Every failure of the module, the kernel or the writer is raised as a
:class:`FlicError` subclass that carries the module's result ``code`` and the
``filename`` it concerns; none is ever answered with a silent ``None``.
"""

from __future__ import annotations

import errno
import fcntl
import os
from typing import Optional

# The module's result codes.
RESULT_NO_MEMORY = -1
RESULT_SEEK_FAILED = -4
RESULT_WRITE_FAILED = -5
RESULT_READ_FAILED = -7
RESULT_NO_FILE_NAME = -8
RESULT_BAD_FORMAT = -9
RESULT_OPEN_FAILED = -10
RESULT_OPEN_RW_FAILED = -14
RESULT_BAD_DEPTH = -27
RESULT_NO_STAMP = -65


class FlicError(Exception):
    """A FLIC file could not be read, written or edited.

    ``code`` is the module's result code (a negative number, see the
    ``RESULT_*`` constants of :mod:`flic.errors`), ``filename`` the file.
    Page numbers in messages count from 0, as the animation's pages do.
    """

    def __init__(self, message: str, code: int, filename: Optional[str] = None) -> None:
        self.message = f"{filename}: {message}" if filename else message
        super().__init__(self.message)
        self.code = code
        self.filename = filename

    def __str__(self) -> str:
        return self.message


class NotFlicError(FlicError):
    """The file is no FLIC file (or a header the module refuses)."""


class DamagedFileError(FlicError):
    """A page of the file cannot be read: the file is truncated or damaged.

    ``page`` is the page that could not be read (from 0, as the animation
    counts them), ``frame`` the frame of the file where the damage is (from 0)
    and ``offset`` the byte where that frame begins; each ``None`` when not
    known.
    """

    def __init__(self, message: str, code: int, filename: Optional[str] = None,
                 page: Optional[int] = None, frame: Optional[int] = None,
                 offset: Optional[int] = None) -> None:
        super().__init__(message, code, filename)
        self.page = page
        self.frame = frame
        self.offset = offset


class FileOpenError(FlicError, OSError):
    """The file cannot be opened (missing, a directory, no permission).

    As an :class:`OSError` it carries ``errno`` and ``strerror`` when the
    file system gave the cause; the subclasses below are those of Python's
    own that the cause makes it (``except FileNotFoundError`` catches it).
    """

    def __init__(self, message: str, code: int, filename: Optional[str] = None,
                 error: Optional[int] = None) -> None:
        super().__init__(message, code, filename)
        self.errno = error
        self.strerror = os.strerror(error) if error is not None else None


class FlicFileNotFoundError(FileOpenError, FileNotFoundError):
    """There is no such file."""


class FlicPermissionError(FileOpenError, PermissionError):
    """The file may not be read, or not written where an edit needs it."""


class FlicIsADirectoryError(FileOpenError, IsADirectoryError):
    """The name is a directory's."""


class FileLockedError(FileOpenError):
    """Another program is editing the file through the module, which holds its lock."""


class ReadOnlyFormatError(FlicError):
    """FLI files are read only: the module never changes one."""


class WriteError(FlicError, OSError):
    """The file could not be written (no space left, the 2 GiB limit)."""


class PixelLimitError(FlicError, MemoryError):
    """A picture has more pixels than the kernel's limit (see flic.set_pixel_limit), or no memory."""


def _locked(filename: str) -> bool:
    """Whether another handle holds the file's lock, as the kernel takes it."""
    try:
        descriptor = os.open(filename, os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        return error.errno in (errno.EWOULDBLOCK, errno.EAGAIN)
    finally:
        os.close(descriptor)  # closing releases a lock taken here
    return False


def _open_failure(filename: str, code: int) -> FlicError:
    if not os.path.exists(filename):
        return FlicFileNotFoundError("no such file", code, filename, errno.ENOENT)
    if os.path.isdir(filename):
        return FlicIsADirectoryError("is a directory", code, filename, errno.EISDIR)
    if code == RESULT_OPEN_RW_FAILED:
        if _locked(filename):
            return FileLockedError("being edited by another program", code, filename)
        if not os.access(filename, os.W_OK):
            return FlicPermissionError("permission denied (the file is read-only)", code,
                                       filename, errno.EACCES)
        return FileOpenError("cannot open the file for reading and writing", code, filename)
    if not os.access(filename, os.R_OK):
        return FlicPermissionError("permission denied", code, filename, errno.EACCES)
    return FileOpenError("cannot open the file (not a regular file?)", code, filename)


def _damaged_page(error: DamagedFileError, page: int, walk: "tuple") -> DamagedFileError:
    """The error of page (from 0) that could not be read, told with where the
    frame walk finds the damage: the first frame that is not whole, when it
    comes at or before the page's own, else the page's frame."""
    complete, damage_at, sentence, starts = walk
    kind = "truncated" if error.code == RESULT_READ_FAILED else "damaged"
    if sentence and complete <= page:
        frame, offset = complete, damage_at
        kind = sentence.split(" FLIC file", 1)[0]  # the frame walk's word for it
        where = f"frame {frame} at byte {offset} is not whole"
    elif page < len(starts):
        frame, offset = page, starts[page]
        where = f"its frame {frame} at byte {offset} cannot be decoded"
    else:
        frame, offset, where = None, None, "the frame walk finds no damage"
    return DamagedFileError(f"{kind} FLIC file: cannot read page {page}; {where}", error.code,
                            error.filename, page, frame, offset)


def _from_result(code: int, filename: str, action: str) -> FlicError:
    """The exception for a result code of the module met while doing action."""
    name = filename or None
    if code in (RESULT_OPEN_FAILED, RESULT_OPEN_RW_FAILED) and filename:
        if action.startswith("load the module"):
            return FileOpenError(f"cannot {action}", code, name)
        return _open_failure(filename, code)
    if code == RESULT_NO_MEMORY:
        return PixelLimitError(f"cannot {action}: out of memory or more pixels than the "
                               "kernel's limit (flic.set_pixel_limit)", code, name)
    if code in (RESULT_WRITE_FAILED, RESULT_SEEK_FAILED):
        return WriteError(f"cannot {action}: the file cannot be written (no space left, "
                          "or past 2 GiB?)", code, name)
    if action == "open":
        if code == RESULT_READ_FAILED:
            return NotFlicError("not a FLIC file (shorter than the 128-byte FLIC header)",
                                code, name)
        return NotFlicError("not a FLIC file", code, name)
    if code == RESULT_READ_FAILED:
        return DamagedFileError(f"truncated FLIC file (cannot {action})", code, name)
    if code == RESULT_BAD_FORMAT:
        return DamagedFileError(f"damaged FLIC file (cannot {action})", code, name)
    return FlicError(f"cannot {action} (result code {code})", code, name)
