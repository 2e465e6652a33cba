"""Scores of parameter draws: the log-likelihood and the log-posterior."""
import concurrent.futures
import numbers
import operator
import warnings

import numpy as np

from ._loader import library
from .capture import captured_fd1
from .draws import checked_draws, packed_draws, real_array, require_finite
from .errors import PattlikError, PattlikWarning
from .patterns import Patterns

# Output cells are pre-filled with this NaN: the library leaves the failing
# draw and all later ones untouched, so the first cell still holding it names
# the failing draw.
_UNSCORED_BITS = np.uint64(0x7FFA77D1C0DE0001)


def _ptr(a):
    return a.ctypes.data


def _as_patterns(data_or_patterns):
    if isinstance(data_or_patterns, Patterns):
        return data_or_patterns
    return Patterns(data_or_patterns)


def _thread_count(threads):
    """A positive integral count, numpy's included; a bool is no count."""
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) or threads < 1:
        raise ValueError(f"threads must be a positive integer, got {threads!r}")
    return operator.index(threads)


def _chunks(m, threads):
    n = min(_thread_count(threads), m)
    if n == 0:
        return []
    bounds = [i * m // n for i in range(n + 1)]
    return list(zip(bounds[:-1], bounds[1:]))


def _score_chunk(function, pats, mu, sigma, tail_args, out):
    draws = packed_draws(mu, sigma)
    counts = np.array([pats.nrows, pats.nvars, pats.npatterns, mu.shape[0]], dtype=np.float64)
    shared = [_ptr(counts) + 8 * i for i in range(4)] + [None, _ptr(draws)]
    shared += [_ptr(a) for a in (pats.patrow, pats.ydata, pats.patnvar, pats.patvar)]
    return function(*shared, *[_ptr(a) for a in tail_args], _ptr(out))


def _score(name, data_or_patterns, mu, sigma, tail_args, threads):
    pats = _as_patterns(data_or_patterns)
    mu, sigma, single = checked_draws(mu, sigma, pats.nvars)
    m = mu.shape[0]
    chunks = _chunks(m, threads)
    out = np.empty(m)
    out.view(np.uint64)[:] = _UNSCORED_BITS
    function = getattr(library(), name)

    def run(bounds):
        a, b = bounds
        return _score_chunk(function, pats, mu[a:b], sigma[a:b], tail_args, out[a:b])

    with captured_fd1() as printed:
        if len(chunks) <= 1:
            results = [run(c) for c in chunks]
        else:
            with concurrent.futures.ThreadPoolExecutor(len(chunks)) as pool:
                results = list(pool.map(run, chunks))
    if 0 in results:
        unscored = out.view(np.uint64) == _UNSCORED_BITS
        failing = int(np.argmax(unscored)) if unscored.any() else None
        out[unscored] = np.nan
        raise PattlikError(failing, printed.text, out)
    if printed.text.strip():
        warnings.warn(printed.text.replace("\r\n", "\n").strip("\n"), PattlikWarning, stacklevel=3)
    return float(out[0]) if single else out


def loglik(data_or_patterns, mu, sigma, *, threads=1):
    """Observed-data log-likelihood of each draw, without the 2*pi constant.

    ``data_or_patterns`` is a q x p array with NaN for missing values or a
    ``Patterns`` built from one.  ``mu`` is (p,) and ``sigma`` (p, p) for one
    draw, giving a float, or (M, p) and (M, p, p) for M draws, giving an
    array of M scores; only the upper triangle of each sigma is read.
    ``threads`` scores contiguous chunks of draws concurrently, with the same
    results bit for bit.

    Raises ``PattlikError`` (``.draw`` the 0-based index of the first draw
    not scored, ``.report`` the library's text) when the library abandons
    the call; a report printed by a call that went on (an ill-conditioned
    matrix) is issued as a ``PattlikWarning``.  Standard output is redirected
    for the duration of the call, so calls from several Python threads are
    serialised by a lock; ``threads`` is the way to score in parallel.
    """
    return _score("secdb", data_or_patterns, mu, sigma, [], threads)


def logpost(data_or_patterns, mu, sigma, mu0, kappa0, nu0, lambda0, *, threads=1):
    """``loglik`` plus the log of a normal-inverse-Wishart prior density
    without constants: -0.5 * ((nu0 + p + 2) logdet(sigma)
    + tr(sigma^-1 (lambda0 + kappa0 (mu - mu0)(mu - mu0)'))).

    ``mu0`` is (p,), ``kappa0`` and ``nu0`` scalars, ``lambda0`` (p, p) with
    both triangles used.  Arguments, results and errors as for ``loglik``.
    """
    pats = _as_patterns(data_or_patterns)
    p = pats.nvars
    mu0 = real_array(mu0, "mu0")
    lambda0 = np.asfortranarray(real_array(lambda0, "lambda0"))
    kappa0, nu0 = real_array(kappa0, "kappa0"), real_array(nu0, "nu0")
    if mu0.shape != (p,) or lambda0.shape != (p, p) or kappa0.ndim or nu0.ndim:
        raise ValueError(f"mu0 must be ({p},), lambda0 ({p}, {p}), kappa0 and nu0 scalars")
    for value, name in ((mu0, "mu0"), (kappa0, "kappa0"), (nu0, "nu0"), (lambda0, "lambda0")):
        require_finite(value, name)
    tail = [np.ascontiguousarray(mu0), kappa0.reshape(1), nu0.reshape(1), lambda0]
    return _score("thrdb", pats, mu, sigma, tail, threads)
