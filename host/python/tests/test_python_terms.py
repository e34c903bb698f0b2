"""The package in Python's own terms: the file system's failures as Python's
own exceptions, every kind of source flic.open takes, page numbers from 0 in
every message, and the names, hints, docs and warnings Python users expect."""

import errno
import inspect
import io
import os
import typing
import warnings

import numpy as np
import pytest
from PIL import Image

import flic
import flic.pillow
from conftest import SAMPLES


def _missing(tmp_path):
    return tmp_path / "missing.flc"


def _directory(tmp_path):
    return tmp_path


def _unreadable(tmp_path):
    path = tmp_path / "closed.flc"
    path.write_bytes((SAMPLES / "sun.cel").read_bytes())
    path.chmod(0)
    return path


@pytest.mark.parametrize("make, python_error, flic_error, number", [
    (_missing, FileNotFoundError, flic.FlicFileNotFoundError, errno.ENOENT),
    (_directory, IsADirectoryError, flic.FlicIsADirectoryError, errno.EISDIR),
    pytest.param(_unreadable, PermissionError, flic.FlicPermissionError, errno.EACCES,
                 marks=pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")),
])
def test_the_file_systems_failures_are_pythons_own(tmp_path, make, python_error, flic_error,
                                                   number):
    path = make(tmp_path)
    with pytest.raises(python_error) as raised:
        flic.open(path)
    error = raised.value
    assert isinstance(error, flic_error) and isinstance(error, flic.FileOpenError)
    assert isinstance(error, flic.FlicError)
    assert (error.errno, error.strerror) == (number, os.strerror(number))
    assert error.filename == str(path)


def _as_str(path):
    return str(path)


def _as_bytes(path):
    return os.fsencode(path)


def _as_bytes_io(path):
    return io.BytesIO(path.read_bytes())


def _as_file(path):
    return open(path, "rb")


@pytest.mark.parametrize("source", [_as_str, os.fspath, lambda path: path, _as_bytes,
                                    _as_bytes_io, _as_file],
                         ids=["str", "fspath", "pathlib", "bytes", "BytesIO", "file"])
def test_open_takes_paths_and_binary_files(source):
    sample = SAMPLES / "sun.cel"
    with flic.open(sample) as expected:
        pages = [page.indices for page in expected]
    given = source(sample)
    with flic.open(given) as animation:
        assert [page.indices.tobytes() for page in animation] == [p.tobytes() for p in pages]
    if hasattr(given, "close"):
        given.close()


def test_an_animation_of_a_file_object_is_read_only_and_leaves_no_copy():
    animation = flic.open(io.BytesIO((SAMPLES / "sun.cel").read_bytes()))
    copy = animation.path
    with pytest.raises(io.UnsupportedOperation):
        animation.delete(0)
    animation.close()
    assert not os.path.exists(copy)
    with pytest.raises(TypeError):
        flic.open(io.StringIO("not bytes"))


def test_damage_is_told_with_pages_and_frames_from_0(tmp_path):
    whole = (SAMPLES / "sdl_sample.flc").read_bytes()
    cut = tmp_path / "cut.flc"
    cut.write_bytes(whole[:len(whole) // 2])
    with flic.open(cut) as animation:
        failed = None
        for number in range(len(animation)):
            try:
                animation[number]
            except flic.DamagedFileError as error:
                failed = (number, error)
                break
    assert failed is not None, "a page past the cut fails"
    number, error = failed
    assert error.page == number
    assert f"cannot read page {number};" in str(error)
    assert str(error).startswith(f"{cut}: truncated FLIC file")
    assert error.frame is not None and error.frame <= number
    assert f"frame {error.frame} at byte {error.offset}" in str(error)
    assert 128 <= error.offset <= len(whole) // 2


def test_type_hints_resolve_and_docs_and_reprs_read_right():
    for function in (flic.open, flic.Writer.__init__, flic.Writer.add, flic.Animation.append,
                     flic.Animation.__getitem__):
        typing.get_type_hints(function)
    assert inspect.getdoc(flic.Animation.__len__) == "The number of pages."
    assert inspect.getdoc(flic.Animation.path) is not None
    with flic.open(SAMPLES / "stars.flc") as animation:
        assert repr(animation).endswith(f"{len(animation)} frames>")


def test_one_frame_is_said_so(tmp_path):
    path = tmp_path / "one.flc"
    with flic.Writer(path, 4, 4, 10) as writer:
        writer.add(np.zeros((4, 4), dtype=np.uint8), np.zeros((256, 3), dtype=np.uint8))
    with flic.open(path) as animation:
        assert repr(animation).endswith("1 frame>")


@pytest.mark.parametrize("name", ["bad.txt", "walk.gif", "walk"])
def test_the_writer_writes_only_flc_names(tmp_path, name):
    with pytest.raises(ValueError, match="name the file .flc"):
        flic.Writer(tmp_path / name, 4, 4, 10)
    assert os.listdir(tmp_path) == []


def test_pillow_knows_cel_files_and_warns_of_what_flc_cannot_keep(tmp_path):
    Image.init()
    assert Image.registered_extensions()[".cel"] == Image.registered_extensions()[".flc"]
    frames = [Image.new("P", (8, 8), colour) for colour in (1, 2)]
    for option, value in (("loop", 0), ("disposal", 2)):
        path = tmp_path / f"{option}.flc"
        with pytest.warns(UserWarning, match=f"{option}= is not kept"):
            frames[0].save(path, save_all=True, append_images=frames[1:], **{option: value})
        with flic.open(path) as animation:
            assert len(animation) == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        frames[0].save(tmp_path / "plain.flc", save_all=True, append_images=frames[1:])
