"""Refused arguments, abandoned calls, reports and standard output."""
import os
import subprocess
import sys

import numpy as np
import pytest

import pattlik
from pattlik import _loader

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


@pytest.mark.parametrize("bad, threads, first", [
    ([0], 1, 0),
    ([5], 1, 5),
    ([7], 4, 7),
    ([6, 2], 4, 2),   # two chunks fail: the earlier draw is named
    ([1, 6], 2, 1),
])
def test_abandoned_call_names_the_first_unscored_draw(bad, threads, first):
    sigma = SIGMA.copy()
    sigma[bad] = NOT_POSITIVE
    with pytest.raises(pattlik.PattlikError) as caught:
        pattlik.loglik(DATA, MU, sigma, threads=threads)
    error = caught.value
    assert error.draw == first
    assert "FATAL    ERROR 2 from DLINDS" in error.report
    assert f"draw {first} " in str(error)
    assert np.isfinite(error.scores[:first]).all() and np.isnan(error.scores[first])


def test_abandoned_logpost_raises_too():
    sigma = SIGMA.copy()
    sigma[3] = NOT_POSITIVE
    with pytest.raises(pattlik.PattlikError) as caught:
        pattlik.logpost(DATA, MU, sigma, **PRIOR)
    assert caught.value.draw == 3


def test_reports_stay_off_the_callers_standard_output(capfd):
    sigma = SIGMA.copy()
    sigma[2] = NOT_POSITIVE
    print("before", flush=True)
    with pytest.raises(pattlik.PattlikError):
        pattlik.loglik(DATA, MU, sigma, threads=3)
    print("after", flush=True)
    os.write(1, b"fd 1 is back\n")
    assert capfd.readouterr().out == "before\nafter\nfd 1 is back\n"


def test_report_of_a_call_that_went_on_becomes_a_warning(capfd):
    sigma = SIGMA.copy()
    sigma[4] = ILL_CONDITIONED
    with pytest.warns(pattlik.PattlikWarning, match="WARNING  ERROR 1 from DLINDS"):
        scores = pattlik.loglik(DATA, MU, sigma, threads=2)
    assert np.isfinite(scores).all()
    assert capfd.readouterr().out == ""


def test_unloadable_library_lists_every_place_tried(monkeypatch, tmp_path):
    monkeypatch.setenv("PATTLIK_LIBRARY", str(tmp_path / "nowhere.so"))
    with pytest.raises(OSError, match="PATTLIK_LIBRARY: .*nowhere.so"):
        _loader.load_library()
    # A fresh interpreter: the dynamic loader would hand this process's copy
    # to any request by the library's soname.
    script = (f"import sys; sys.path.insert(0, {PACKAGE_ROOT!r}); from pattlik import _loader\n"
              f"_loader._HERE = {str(tmp_path)!r}\n"
              "_loader.ctypes.util.find_library = lambda name: None\n"
              "try:\n    _loader.load_library()\nexcept OSError as e:\n    print(e)\n")
    env = {k: v for k, v in os.environ.items() if k not in ("PATTLIK_LIBRARY", "LD_LIBRARY_PATH")}
    message = subprocess.run([sys.executable, "-c", script], env=env, check=True,
                             capture_output=True, text=True).stdout
    if not message:
        pytest.skip("a libpattlik is installed on the system loader path")
    for name in _loader._FILE_NAMES:
        assert f"next to the package: {tmp_path / name}" in message
    assert f"system loader: {_loader._FILE_NAMES[0]}" in message


def test_library_next_to_the_package_is_found(monkeypatch, tmp_path):
    built = os.environ["PATTLIK_LIBRARY"]
    (tmp_path / _loader._FILE_NAMES[0]).symlink_to(built)
    monkeypatch.delenv("PATTLIK_LIBRARY")
    monkeypatch.setattr(_loader, "_HERE", str(tmp_path))
    try:
        assert _loader.load_library()._name == str(tmp_path / _loader._FILE_NAMES[0])
    finally:
        _loader.load_library(built)
