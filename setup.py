"""The build of the Python module for pip: the project's CMake configures a build of the
module alone, and its file and stub are copied where the wheel is made from."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
            # BILINEAR_ZOOM_BUILD_TYPE: another CMake build type (the tests' quicker one).
            "-DCMAKE_BUILD_TYPE=" + os.environ.get("BILINEAR_ZOOM_BUILD_TYPE", "Release"),
            "-DBILINEAR_DEMO_BUILD_TESTS=OFF",
            "-DBILINEAR_DEMO_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 1
        subprocess.run(["cmake", "--build", str(build), "--target", "bilinear_zoom",
                        "--parallel", str(jobs)], check=True)
        built = list((build / "python").glob("bilinear_zoom*" + Path(target).suffix))
        if len(built) != 1:
            sys.exit(f"setup.py: the build made no single module: {built} (is pybind11-dev "
                     "installed? CMake says above)")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        shutil.copyfile(SOURCE / "python" / "bilinear_zoom.pyi",
                        target.parent / "bilinear_zoom.pyi")


setup(ext_modules=[Extension("bilinear_zoom", sources=[])], cmdclass={"build_ext": CMakeBuild})
