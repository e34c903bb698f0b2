"""Builds the extension flic._flic with the project's CMake build, and puts the
kernel, the animation writer and the filter module beside it, so that the
installed package needs nothing else of the project."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parents[2]
LIBRARIES = ["libflickernel.so.1", "libflicwriter.so.1", "libflicfilter.so.1"]


# What an editable install would be: the build tree's package, which imports
# with the libraries beside it.
EDITABLE = ("pip install -e does not work for flic (its extension needs the kernel, the "
            "writer and the module beside it): build the project with CMake "
            "(cmake -S . -B build && cmake --build build) and put build/python first "
            "on PYTHONPATH, or pip install host/python")


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if self.inplace or getattr(self, "editable_mode", False):
            raise RuntimeError(EDITABLE)
        if not (ROOT / "host" / "python" / "CMakeLists.txt").exists():
            raise RuntimeError(f"the flic sources are not around {Path(__file__).parent}: "
                               "install from host/python of a source tree")
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DFLIC_BUILD_TESTS=OFF", "-DFLIC_KERNEL_TESTING=OFF",
            "-DFLIC_BUILD_BENCHMARKS=OFF", "-DFLIC_BUILD_TOOL=OFF",
            "-DFLIC_PYTHON_BUNDLE=ON", "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        try:
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # Debian's pybind11-dev is found by CMake itself
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(build), "--target", "flic_python", "-j", jobs],
                       check=True)
        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        built = build / "python" / "flic"
        shutil.copy2(next(built.glob("_flic*.so")), self.get_ext_fullpath(ext.name))
        for library in LIBRARIES:
            shutil.copy2(build / library, target / library)


setup(ext_modules=[Extension("flic._flic", sources=[])], cmdclass={"build_ext": CMakeBuild})
