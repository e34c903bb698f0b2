"""Installing without the network: pip into a fresh virtual environment (with
Debian's pip, setuptools and pybind11), and the CMake install into a prefix;
each then imports the package and reads a sample."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SAMPLES, python_env

SOURCE = Path(os.environ.get("FLIC_SOURCE_DIR", Path(__file__).resolve().parents[3]))
USE = f"""
import sys, numpy
import flic
with flic.open({str(SAMPLES / "sdl_sample.flc")!r}) as animation:
    pages = list(animation)
with flic.Writer(sys.argv[1], 160, 124, 10) as writer:
    for page in pages[:3]:
        writer.add(page.indices, page.palette)
assert len(flic.open(sys.argv[1])) == 3
print(flic.__file__, len(pages))
"""


def copy_of_the_sources(target: Path) -> Path:
    """The source tree without builds, as a fresh checkout has it."""
    def skipped(folder, names):
        return [n for n in names if n in (".git", "build") or n.endswith(".egg-info")
                or (Path(folder) == SOURCE and n.startswith("build"))]

    shutil.copytree(SOURCE, target, ignore=skipped, symlinks=True)
    return target


def test_pip_install_into_a_fresh_virtual_environment(tmp_path):
    sources = copy_of_the_sources(tmp_path / "src")
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv],
                   check=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "FLIC_MODULE")}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "6")
    result = subprocess.run([venv / "bin/pip", "install", "--no-build-isolation", "--no-index",
                             sources / "host/python"], capture_output=True, text=True,
                            env=env, timeout=900)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    used = subprocess.run([venv / "bin/python", "-c", USE, tmp_path / "out.flc"], cwd=tmp_path,
                          capture_output=True, text=True, env=env, timeout=120)
    assert used.returncode == 0, used.stderr
    assert used.stdout.startswith(str(venv)) and used.stdout.split()[-1] == "200"


def test_the_cmake_install(tmp_path):
    build = os.environ.get("FLIC_BUILD_DIR")
    if not build:
        pytest.skip("FLIC_BUILD_DIR names no build")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   capture_output=True, timeout=300)
    packages = [p.parent.parent for p in prefix.rglob("flic/__init__.py")]
    assert len(packages) == 1 and packages[0].name == "dist-packages"
    env = python_env(PYTHONPATH=str(packages[0]))
    env.pop("FLIC_MODULE", None)
    used = subprocess.run([sys.executable, "-c", USE, tmp_path / "out.flc"], cwd=tmp_path,
                          capture_output=True, text=True, env=env, timeout=120)
    assert used.returncode == 0, used.stderr
    assert used.stdout.startswith(str(prefix))
