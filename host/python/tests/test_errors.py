"""Failures are exceptions: FlicError subclasses with the module's result code
and the file's name; nothing is changed by an edit that fails."""

import fcntl
import os

import pytest

import flic
from flic import errors
from conftest import SAMPLES, palette_pages


def test_a_missing_file(tmp_path):
    missing = tmp_path / "missing.flc"
    with pytest.raises(flic.FileOpenError, match="no such file") as raised:
        flic.open(missing)
    assert raised.value.code == errors.RESULT_OPEN_FAILED
    assert raised.value.filename == str(missing)
    assert isinstance(raised.value, OSError) and isinstance(raised.value, flic.FlicError)


@pytest.mark.parametrize("contents, code", [(b"", errors.RESULT_READ_FAILED),
                                            (b"x" * 100, errors.RESULT_READ_FAILED),
                                            (b"\0" * 200, errors.RESULT_BAD_FORMAT)])
def test_files_that_are_no_flic_files(tmp_path, contents, code):
    path = tmp_path / "other.flc"
    path.write_bytes(contents)
    with pytest.raises(flic.NotFlicError, match="not a FLIC file") as raised:
        flic.open(path)
    assert raised.value.code == code


def test_a_directory(tmp_path):
    with pytest.raises(flic.FileOpenError, match="directory"):
        flic.open(tmp_path)


def test_fli_files_are_never_changed(sample_copy):
    path = sample_copy("serenity.fli")
    before = path.read_bytes()
    with flic.open(path) as animation:
        page = animation[0]
        edits = [lambda: animation.append(page.indices, page.palette),
                 lambda: animation.insert(0, page.indices, page.palette),
                 lambda: animation.replace(0, page.indices, page.palette),
                 lambda: animation.delete(0),
                 lambda: animation.set_delay(50)]
        for edit in edits:
            with pytest.raises(flic.ReadOnlyFormatError, match="read-only") as raised:
                edit()
            assert raised.value.code == errors.RESULT_BAD_FORMAT
    assert path.read_bytes() == before


def test_a_file_another_program_edits_is_refused_unchanged(tmp_path):
    path = tmp_path / "locked.flc"
    indices, palette = palette_pages(5, 4, 1)[0]
    with flic.Writer(path, 5, 4, 40) as writer:
        writer.add(indices, palette)
    before = path.read_bytes()
    holder = os.open(path, os.O_RDWR)
    fcntl.flock(holder, fcntl.LOCK_EX)  # as the kernel holds it while it edits
    try:
        with flic.open(path) as animation:
            assert len(animation) == 1  # reading takes no lock
            for edit in (lambda: animation.append(indices, palette),
                         lambda: animation.delete(0),
                         lambda: animation.set_delay(10)):
                with pytest.raises(flic.FileLockedError, match="another program") as raised:
                    edit()
                assert raised.value.code == errors.RESULT_OPEN_RW_FAILED
    finally:
        os.close(holder)
    assert path.read_bytes() == before
    with flic.open(path) as animation:
        animation.set_delay(10)  # free again


def test_a_damaged_file(tmp_path):
    path = tmp_path / "truncated.flc"
    path.write_bytes((SAMPLES / "sdl_sample.flc").read_bytes()[:20000])
    before = path.read_bytes()
    with flic.open(path) as animation:
        assert animation[0].indices.shape == (124, 160)
        with pytest.raises(flic.DamagedFileError, match="truncated") as raised:
            for page in animation:
                pass
        assert raised.value.code == errors.RESULT_READ_FAILED
        assert raised.value.filename == str(path)
        # The module edits in place and would build on the damage: refused first.
        with pytest.raises(flic.DamagedFileError):
            animation.append(animation[0].indices, animation[0].palette)
    assert path.read_bytes() == before


def test_hostile_files_answer_with_exceptions():
    for path in sorted((SAMPLES / "malformed").iterdir()):
        try:
            with flic.open(path) as animation:
                for page in animation:
                    pass
        except flic.FlicError as error:
            assert error.code < 0 and error.filename == str(path)


def test_pictures_over_the_pixel_limit(sample_copy):
    flic.set_pixel_limit(1000)
    try:
        assert flic.pixel_limit() == 1000
        with pytest.raises(flic.PixelLimitError) as raised:
            flic.open(SAMPLES / "stars.flc")
        assert raised.value.code == errors.RESULT_NO_MEMORY
        with pytest.raises(MemoryError):
            flic.Writer(sample_copy("sun.cel").with_suffix(".flc"), 100, 100, 10)
    finally:
        flic.set_pixel_limit(0)
    assert len(flic.open(SAMPLES / "stars.flc")) == 6


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any file")
def test_a_read_only_file(sample_copy):
    path = sample_copy("2422.flc")
    path.chmod(0o444)
    with flic.open(path) as animation:
        with pytest.raises(flic.FileOpenError, match="read-only"):
            animation.stamp
        with pytest.raises(flic.FileOpenError, match="read-only"):
            animation.delete(0)


def test_an_edit_of_a_file_that_went_makes_no_new_one(tmp_path):
    path = tmp_path / "gone.flc"
    indices, palette = palette_pages(5, 4, 1)[0]
    with flic.Writer(path, 5, 4, 40) as writer:
        writer.add(indices, palette)
    with flic.open(path) as animation:
        len(animation[0].indices)
        path.unlink()
        with pytest.raises(flic.FileOpenError, match="no such file"):
            animation.append(indices, palette)
    assert not path.exists()
