"""Refused arguments, bad draws, standard output and finding the library."""
import os
import subprocess
import sys

import numpy as np
import pytest

import pattlik
from pattlik import _engine

DATA = np.array([[1.0, 2.0], [0.5, np.nan], [np.nan, 0.1], [0.3, -0.2]])
MU = np.zeros((8, 2))
SIGMA = np.tile(np.array([[2.0, 0.3], [0.3, 1.0]]), (8, 1, 1))
NOT_POSITIVE = np.array([[1.0, 2.0], [2.0, 1.0]])
ILL_CONDITIONED = np.diag([1.0, 1e-17])
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(pattlik.__file__)))


@pytest.mark.parametrize("mu, sigma, error", [
    (MU, SIGMA[0], ValueError),
    (MU[0], SIGMA, ValueError),
    (MU[:3], SIGMA, ValueError),
    (np.zeros((8, 3)), SIGMA, ValueError),
    (MU, np.zeros((8, 2, 3)), ValueError),
    (MU[0].astype(object), SIGMA[0], TypeError),
    (MU[0] > 0, SIGMA[0], TypeError),
    (np.array([np.nan, 0.0]), SIGMA[0], ValueError),
    (MU[0], np.array([[1.0, np.inf], [0.0, 1.0]]), ValueError),
])
def test_unusable_draws_are_refused(mu, sigma, error):
    with pytest.raises(error):
        pattlik.loglik(DATA, mu, sigma)


PRIOR = dict(mu0=np.zeros(2), kappa0=1.0, nu0=5.0, lambda0=np.eye(2))


@pytest.mark.parametrize("change, error", [
    (dict(mu0=np.zeros(3)), ValueError),
    (dict(lambda0=np.eye(3)), ValueError),
    (dict(kappa0=np.ones(2)), ValueError),
    (dict(nu0=np.nan), ValueError),
    (dict(lambda0=np.array([[1.0, np.inf], [0.0, 1.0]])), ValueError),
    (dict(kappa0="1"), TypeError),
])
def test_unusable_prior_is_refused(change, error):
    with pytest.raises(error):
        pattlik.logpost(DATA, MU, SIGMA, **{**PRIOR, **change})


@pytest.mark.parametrize("threads", [0, -1, 1.5, np.float64(2.0), True, False, np.int64(0), "2"])
def test_thread_count_must_be_a_positive_integer(threads):
    with pytest.raises(ValueError):
        pattlik.loglik(DATA, MU, SIGMA, threads=threads)


@pytest.mark.parametrize("threads", [np.int64(3), np.int32(2), np.uint8(4)])
def test_any_integral_thread_count_is_accepted(threads):
    assert pattlik.loglik(DATA, MU, SIGMA, threads=threads).tobytes() == \
        pattlik.loglik(DATA, MU, SIGMA).tobytes()


@pytest.mark.parametrize("bad, threads", [([0], 1), ([5], 1), ([7], 4), ([6, 2], 4), ([1, 6], 2)])
def test_a_bad_draw_scores_minus_infinity_and_the_others_are_scored(bad, threads):
    sigma = SIGMA.copy()
    sigma[bad] = NOT_POSITIVE
    with pytest.warns(pattlik.PattlikWarning, match=f"^{len(bad)} of 8 draws") as caught:
        scores = pattlik.loglik(DATA, MU, sigma, threads=threads)
    assert caught[0].filename == __file__
    good = pattlik.loglik(DATA, MU, SIGMA)
    assert (scores[bad] == -np.inf).all()
    keep = np.setdiff1d(np.arange(8), bad)
    assert scores[keep].tobytes() == good[keep].tobytes()
    with pytest.warns(pattlik.PattlikWarning):
        assert pattlik.logpost(DATA, MU, sigma, **PRIOR)[bad[0]] == -np.inf


def test_nothing_is_written_to_the_callers_standard_output(capfd):
    sigma = SIGMA.copy()
    sigma[2] = NOT_POSITIVE
    sigma[4] = ILL_CONDITIONED
    print("before", flush=True)
    with pytest.warns(pattlik.PattlikWarning):
        pattlik.Data(DATA).loglik(MU, sigma, threads=3)
    print("after", flush=True)
    os.write(1, b"fd 1 untouched\n")
    assert capfd.readouterr() == ("before\nafter\nfd 1 untouched\n", "")


def test_unloadable_library_lists_every_place_tried(monkeypatch, tmp_path):
    monkeypatch.setenv("PATTLIK_ENGINE_LIBRARY", str(tmp_path / "nowhere.so"))
    with pytest.raises(OSError, match="PATTLIK_ENGINE_LIBRARY: .*nowhere.so"):
        _engine.load_library()
    # A fresh interpreter: the dynamic loader would hand this process's copy
    # to any request by the library's soname.
    script = (f"import sys; sys.path.insert(0, {PACKAGE_ROOT!r}); from pattlik import _engine\n"
              f"_engine._HERE = {str(tmp_path)!r}\n"
              "_engine.ctypes.util.find_library = lambda name: None\n"
              "try:\n    _engine.load_library()\nexcept OSError as e:\n    print(e)\n")
    env = {k: v for k, v in os.environ.items()
           if k not in ("PATTLIK_ENGINE_LIBRARY", "LD_LIBRARY_PATH")}
    message = subprocess.run([sys.executable, "-c", script], env=env, check=True,
                             capture_output=True, text=True).stdout
    if not message:
        pytest.skip("a libpattlik_engine is installed on the system loader path")
    for name in _engine._FILE_NAMES:
        assert f"next to the package: {tmp_path / name}" in message
        assert f"system loader: {name}" in message


def test_library_next_to_the_package_is_found(monkeypatch, tmp_path):
    built = os.environ["PATTLIK_ENGINE_LIBRARY"]
    (tmp_path / _engine._FILE_NAMES[0]).symlink_to(built)
    monkeypatch.delenv("PATTLIK_ENGINE_LIBRARY")
    monkeypatch.setattr(_engine, "_HERE", str(tmp_path))
    try:
        assert _engine.load_library()._name == str(tmp_path / _engine._FILE_NAMES[0])
    finally:
        _engine.load_library(built)
