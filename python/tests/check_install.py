#!/usr/bin/env python3
"""The package installed two ways, each imported from a fresh interpreter
outside the source tree, with no PATTLIK_* variable unless said:

  1. cmake --install of the build into a scratch prefix: the package lands in
     PREFIX/<python dir> with a link to the installed engine next to it, which
     it loads;
  2. pip install --no-build-isolation --no-deps --target of a copy of
     python/ (offline, Debian's setuptools), the engine named by
     PATTLIK_ENGINE_LIBRARY.

    check_install.py CMAKE BUILD_DIR PYTHON_DIR PACKAGE_SOURCE ENGINE_LIBRARY
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

cmake, build, python_dir, source, engine = sys.argv[1:6]

# One observed value 0 under N(0, 1): the log density -0.5 ln(2 pi).
PROBE = """
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np, pattlik
from pattlik import _engine
s = pattlik.Data(np.array([[0.0]])).loglik(np.zeros(1), np.eye(1), exact=True, constant=True)
print(pattlik.__file__)
print(_engine.library()._name)
print(repr(float(s)))
"""


def probe(path, env_extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PATTLIK_") and k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(env_extra)
    out = subprocess.run([sys.executable, "-c", PROBE, path], env=env, cwd=path, check=True,
                         capture_output=True, text=True).stdout.split("\n")
    module, library, score = out[:3]
    assert module.startswith(path + os.sep), module
    assert abs(float(score) + 0.5 * math.log(2 * math.pi)) < 1e-15, score
    return library


with tempfile.TemporaryDirectory() as scratch:
    prefix = os.path.join(scratch, "prefix")
    if not python_dir:
        print("PATTLIK_PYTHON_DIR is empty: cmake --install leaves the package out")
    else:
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        site = os.path.join(prefix, python_dir)
        package = os.path.join(site, "pattlik")
        link = os.path.join(package, "libpattlik_engine.so.1")
        assert os.path.islink(link) and not os.path.isabs(os.readlink(link)), link
        installed = [os.path.join(prefix, d, "libpattlik_engine.so.1") for d in ("lib", "lib64")]
        assert os.path.realpath(link) in [os.path.realpath(p) for p in installed], \
            os.path.realpath(link)
        assert probe(site, {}) == link
        print(f"cmake --install: {package} loads {link} -> {os.readlink(link)}")

    copy = os.path.join(scratch, "src")
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__", "build",
                                                                "*.egg-info"))
    target = os.path.join(scratch, "pip")
    pip = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                          "--no-deps", "--no-index", "--target", target, copy],
                         capture_output=True, text=True)
    if pip.returncode != 0 and ("No module named pip" in pip.stderr
                                or "No module named 'setuptools'" in pip.stderr):
        print("pip or setuptools missing (python3-pip, python3-setuptools): pip install not checked")
    else:
        assert pip.returncode == 0, pip.stdout + pip.stderr
        assert probe(target, {"PATTLIK_ENGINE_LIBRARY": engine}) == engine
        print(f"pip install --target: {target} loads {engine}")
