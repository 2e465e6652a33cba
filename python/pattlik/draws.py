"""Checking parameter draws: their kind, their shapes, and (for the
functions of scoring.py) their finiteness."""
import numpy as np


def real_values(value, name):
    """``value`` as an ndarray of real numbers, its dtype kept."""
    a = np.asarray(value)
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold real numbers, not {a.dtype}")
    return a


def real_array(value, name):
    return real_values(value, name).astype(np.float64, copy=False)


def shaped_draws(mu, sigma, p):
    """mu as (M, p), sigma as (M, p, p), and whether one draw was given."""
    single = mu.ndim == 1 and sigma.ndim == 2
    if single:
        mu, sigma = mu[np.newaxis], sigma[np.newaxis]
    elif not (mu.ndim == 2 and sigma.ndim == 3):
        raise ValueError(f"mu {mu.shape} and sigma {sigma.shape}: give (p,) and (p, p) "
                         "for one draw or (M, p) and (M, p, p) for M draws")
    m = mu.shape[0]
    if mu.shape != (m, p) or sigma.shape != (m, p, p):
        raise ValueError(f"mu {mu.shape} and sigma {sigma.shape} do not fit {m} draws "
                         f"of {p} variables")
    return mu, sigma, single


def require_finite(a, name):
    if not np.isfinite(a).all():
        raise ValueError(f"{name} must be finite")


def checked_draws(mu, sigma, p):
    """Returns mu as (M, p), sigma as (M, p, p) and whether a single draw was
    given.  Only the upper triangle of sigma is checked."""
    mu, sigma = real_array(mu, "mu"), real_array(sigma, "sigma")
    mu, sigma, single = shaped_draws(mu, sigma, p)
    require_finite(mu, "mu")
    rows, cols = np.triu_indices(p)
    require_finite(sigma[:, rows, cols], "sigma (upper triangle)")
    return mu, sigma, single
