import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def _engine_beside_exports():
    """The engine beside the library PATTLIK_LIBRARY names (one build makes
    both), or None."""
    exports = os.environ.get("PATTLIK_LIBRARY")
    if not exports:
        return None
    beside = os.path.join(os.path.dirname(exports), "libpattlik_engine.so")
    return beside if os.path.exists(beside) else None


# The package itself looks for PATTLIK_ENGINE_LIBRARY; the test command
# names the exports' library.  Set here, it reaches subprocesses too.
if not os.environ.get("PATTLIK_ENGINE_LIBRARY") and _engine_beside_exports():
    os.environ["PATTLIK_ENGINE_LIBRARY"] = _engine_beside_exports()


def random_spd(rng, p, scale):
    a = rng.normal(size=(p, p)) * scale
    return a @ a.T + np.diag(scale**2)


@pytest.fixture
def problem():
    """Four variables of different scales, rows with five missing-data
    patterns (a single-variable one among them) and one all-missing row."""
    rng = np.random.default_rng(20261222)
    scale = np.array([30.0, 90.0, 3.5, 9.5])
    data = rng.normal(size=(40, 4)) * scale + np.array([40.0, 180.0, 10.0, 78.0])
    masks = [(), (0,), (1,), (0, 1), (0, 2, 3)]
    for i in range(data.shape[0]):
        data[i, list(masks[rng.integers(len(masks))])] = np.nan
    data[17] = np.nan
    m = 6
    mu = rng.normal(size=(m, 4)) * scale * 0.2 + np.array([40.0, 180.0, 10.0, 78.0])
    sigma = np.array([random_spd(rng, 4, scale) for _ in range(m)])
    return data, mu, sigma


@pytest.fixture(scope="session")
def engine_library():
    """The engine library, from PATTLIK_ENGINE_LIBRARY or else beside the
    library PATTLIK_LIBRARY names (one build makes both); the test is skipped
    when neither gives it."""
    path = os.environ.get("PATTLIK_ENGINE_LIBRARY") or _engine_beside_exports()
    if not path:
        pytest.skip("engine library not found: set PATTLIK_ENGINE_LIBRARY")
    os.environ["PATTLIK_ENGINE_LIBRARY"] = path  # for subprocesses and later loads
    from pattlik import _engine

    return _engine.load_library(path)
