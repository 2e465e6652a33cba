"""Data prepared once by the engine library and scored many times.

    data = pattlik.Data(y)                       # q x p, NaN (or a mask) for missing
    s = data.loglik(mu, sigma)                   # mu (M, p), sigma (M, p, p)
    s.score, s.status                            # (M,) floats, (M,) Status codes

Nothing is printed and no call stops at a bad draw: every draw gets a score
and a status.  Long calls score their draws in chunks of about 50 ms, so that
Ctrl-C interrupts them promptly.
"""
import ctypes
import enum
import numbers
import operator
import os
import threading
import time
import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import _engine
from .draws import real_values, shaped_draws
from .errors import PattlikWarning
from .stats import EngineData, PatternStats, to_engine

__all__ = ["Data", "Prior", "Scores", "Status", "Fit"]

_INFO_DTYPE = np.dtype([("pattern", np.intc), ("order", np.intc), ("rcond", np.float64)],
                       align=True)
assert _INFO_DTYPE.itemsize == ctypes.sizeof(_engine.DrawInfo)

# Draws per engine call are chosen so that a call lasts about this long:
# KeyboardInterrupt can only be raised between calls.
_CHUNK_SECONDS = 0.05


class Status(enum.IntEnum):
    """The outcome of one draw (the engine's pattlik_draw_status)."""
    OK = _engine.DRAW_OK
    #: scored; some covariance block has a reciprocal condition number <= 2^-52
    ILL_CONDITIONED = _engine.DRAW_ILL_CONDITIONED
    #: a block is not positive definite: score -inf
    NOT_POSITIVE_DEFINITE = _engine.DRAW_NOT_POSITIVE_DEFINITE
    #: the mean or a read covariance element is NaN or infinite: score NaN
    NONFINITE = _engine.DRAW_NONFINITE


class Scores(NamedTuple):
    """Scores of M draws.

    score      (M,) float64: the log-likelihood or log-posterior; -inf for a
               draw that is not positive definite, NaN for one holding NaN
               or an infinite value
    status     (M,) int8 of Status codes (``Status(s).name`` names one)
    grad_mean  (M, p) d score / d mu, with ``gradient=True``, else None
    grad_cov   (M, p, p) d score / d Sigma (symmetric, each element taken as
               a variable of its own), with ``gradient=True``, else None

    For a single draw (mu (p,), sigma (p, p)) ``score`` is a float,
    ``status`` a Status, and the gradients (p,) and (p, p); ``float(s)``
    gives the score.  A bad draw's gradients are NaN.
    """
    score: object
    status: object
    grad_mean: Optional[np.ndarray] = None
    grad_cov: Optional[np.ndarray] = None

    def __float__(self):
        return float(self.score)

    @property
    def ok(self):
        """True where the draw was scored (OK or ILL_CONDITIONED)."""
        return np.asarray(self.status) <= Status.ILL_CONDITIONED


class Fit(NamedTuple):
    """The maximum-likelihood estimate (``Data.fit``).

    mean, cov          the estimate, (p,) and (p, p)
    se_mean, se_cov    standard errors from the observed information, (p,)
                       and (p, p) (se_cov[i, j] that of Sigma[i, j] = Sigma[j, i])
    loglik             the log density of the observed data at the estimate
                       (natural log-determinant, 2 pi constant included)
    iterations         EM iterations taken
    converged          whether the convergence criterion was met
    max_gradient       largest |d loglik / d theta| over mu and the free
                       elements of Sigma at the estimate
    """
    mean: np.ndarray
    cov: np.ndarray
    se_mean: np.ndarray
    se_cov: np.ndarray
    loglik: float
    iterations: int
    converged: bool
    max_gradient: float


def _frozen(a):
    a.flags.writeable = False
    return a


_real = real_values


def _scalar(value, what):
    a = _real(value, what)
    if a.ndim:
        raise ValueError(f"{what} must be a scalar, got shape {a.shape}")
    return float(a)


def _flag(value, what):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what} must be True or False, not {value!r}")
    return bool(value)


def _thread_count(threads):
    """A positive integral count, numpy's included; a bool is no count."""
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral) \
            or threads < 1:
        raise ValueError(f"threads must be a positive integer, got {threads!r}")
    return min(operator.index(threads), 2**31 - 1)


def _dptr(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def _checked_names(p, names):
    if names is None:
        return None
    if isinstance(names, str):
        raise TypeError("names must be a sequence of p strings, not one string")
    names = tuple(str(n) for n in names)
    if len(names) != p:
        raise ValueError(f"{len(names)} names given for {p} variables")
    if len(set(names)) != p:
        raise ValueError(f"names repeat: {list(names)}")
    return names


class Prior:
    """The normal-inverse-Wishart prior of the log-posterior:

        P = -0.5 ((nu0 + p + 2) logdet Sigma
                  + tr(Sigma^-1 (lambda0 + kappa0 (mu - mu0)(mu - mu0)')))

    ``mu0`` (p,), ``kappa0`` >= 0, ``nu0`` > p - 1, ``lambda0`` (p, p) with
    its upper triangle positive definite (both triangles are used as given).
    Checked once by the engine: a prior that is not proper is refused with
    the engine's message as ValueError.  Immutable; one Prior may be used
    with any number of Data of p variables, from any number of threads.
    """

    def __init__(self, mu0, kappa0, nu0, lambda0):
        mu0 = np.array(_real(mu0, "mu0"), dtype=np.float64)
        lambda0 = np.array(_real(lambda0, "lambda0"), dtype=np.float64)
        if mu0.ndim != 1 or mu0.size < 1:
            raise ValueError(f"mu0 must be (p,) with p >= 1, got shape {mu0.shape}")
        p = mu0.size
        if lambda0.shape != (p, p):
            raise ValueError(f"lambda0 must be ({p}, {p}) for mu0 of {p} values, "
                             f"got shape {lambda0.shape}")
        self._p = p
        self._mu0 = _frozen(mu0)
        self._kappa0 = _scalar(kappa0, "kappa0")
        self._nu0 = _scalar(nu0, "nu0")
        self._lambda0 = _frozen(lambda0)
        self._lib = _engine.library()
        self._handles = {}
        self._lock = threading.Lock()
        self._handle(None)  # the engine's checks, now

    def _handle(self, shift):
        """The engine's prior for data held less ``shift`` (p,) or None:
        its mu0 is shifted alike, so that mu - mu0 is unchanged."""
        key = None if shift is None else shift.tobytes()
        with self._lock:
            handle = self._handles.get(key)
            if handle is not None:
                return handle
            mu0 = self._mu0 if shift is None else self._mu0 - shift
            mu0 = np.ascontiguousarray(mu0)
            lambda0 = np.asfortranarray(self._lambda0)
            handle = _engine.PriorPtr()
            code = self._lib.pattlik_prior_create(self._p, _dptr(mu0), self._kappa0, self._nu0,
                                                  _dptr(lambda0), ctypes.byref(handle))
            _engine.check(code, "pattlik_prior_create")
            self._handles[key] = handle
            return handle

    def __del__(self):
        handles, self._handles = getattr(self, "_handles", {}), {}
        for handle in handles.values():
            try:
                self._lib.pattlik_prior_free(handle)
            except Exception:  # interpreter shutdown may have taken ctypes away
                pass

    p = property(lambda self: self._p, doc="Number of variables.")
    mu0 = property(lambda self: self._mu0)
    kappa0 = property(lambda self: self._kappa0)
    nu0 = property(lambda self: self._nu0)
    lambda0 = property(lambda self: self._lambda0)

    def __repr__(self):
        return f"Prior(p={self._p}, kappa0={self._kappa0!r}, nu0={self._nu0!r})"


def _rows_of(array):
    """A private column-major float64 copy of a 2-D array, NaN where a value
    is missing (NaN, or masked in a masked array, whatever its fill)."""
    if np.ma.isMaskedArray(array):
        values = _real(np.ma.getdata(array), "data")
        mask = np.ma.getmaskarray(array)
    else:
        values, mask = _real(array, "data"), None
    if values.ndim != 2 or values.shape[1] < 1:
        raise ValueError(f"data must be a q x p array with p >= 1, got shape {values.shape}")
    rows = np.array(values, dtype=np.float64, order="F")
    if mask is not None:
        rows[mask] = np.nan
    infinite = np.isinf(rows)
    if infinite.any():
        i, j = np.argwhere(infinite)[0]
        raise ValueError(f"data: the value in row {i}, column {j} (0-based) is {rows[i, j]}; "
                         "only finite values are data, NaN (or a mask) marks a missing one")
    return _frozen(rows)


class Data:
    """Data with missing values, prepared once by the engine.

    Data(array, names=None): ``array`` is q x p (rows x variables) of real
    numbers, NaN for a missing value; a numpy masked array's masked entries
    are missing whatever they hold; a pandas DataFrame's column names are
    taken when ``names`` is not given.  Infinite values are refused
    (ValueError naming the row and column, 0-based).  Rows with nothing
    observed are skipped and counted.  The rows are copied: changing the
    array afterwards changes nothing here.

    ``Data.from_stats`` makes Data from per-pattern summaries instead.

    Immutable; calls from any number of threads may score at once.
    """

    def __init__(self, array, names=None):
        if names is None and hasattr(array, "columns") and hasattr(array, "to_numpy"):
            names = tuple(str(c) for c in array.columns)
            array = array.to_numpy(dtype=np.float64, na_value=np.nan)
        rows = _rows_of(array)
        q, p = rows.shape
        names = _checked_names(p, names)
        handle = _engine.DataPtr()
        lib = _engine.library()
        code = lib.pattlik_data_from_rows(_dptr(rows), q, p, max(q, 1), ctypes.byref(handle))
        _engine.check(code, "pattlik_data_from_rows")
        self._init(EngineData(handle, names=names), rows, None)

    def _init(self, engine, rows, stats):
        self._engine = engine
        self._stats = stats
        self._handle = engine._live()
        self._lib = engine._lib
        self._rows = rows
        self._p = engine.p
        self._names = engine.names
        self._shift = engine.shift
        self._skipped = int(engine.skipped_rows)
        self._nrows = int(engine.nrows)
        self._patterns = tuple(engine.pattern(k) for k in range(engine.npatterns))

    @classmethod
    def from_stats(cls, source):
        """Data from per-pattern summaries: a PatternStats (pattlik.stats,
        for instance from pattlik.dask.stats_from_dask) or the path of a
        JSON statistics file as ``pattlik summarise`` writes it.  Every
        field of the file is checked; a fault raises ValueError naming the
        file and the field.  Such Data score and fit as the rows would, but
        cannot ``impute``: they hold no rows."""
        if isinstance(source, PatternStats):
            stats = source
        elif isinstance(source, (str, bytes, os.PathLike)):
            from .statsfile import read_stats

            stats = read_stats(source)
        else:
            raise TypeError(f"from_stats takes a PatternStats or a file path, not {type(source)}")
        self = cls.__new__(cls)
        self._init(to_engine(stats), None, stats)
        return self

    def __reduce__(self):
        # Made again on unpickling, from what it was made from.
        if self._rows is not None:
            return (Data, (self._rows, self._names))
        return (Data.from_stats, (self._stats,))

    # ---- reading ----------------------------------------------------------

    @property
    def nvars(self):
        """Number of variables, p."""
        return self._p

    @property
    def nrows(self):
        """Rows with something observed (the engine's count)."""
        return self._nrows

    @property
    def skipped_rows(self):
        """Rows with nothing observed, left out of every score."""
        return self._skipped

    @property
    def npatterns(self):
        return len(self._patterns)

    @property
    def patterns(self):
        """The engine's missing-data patterns: a tuple of (variables, rows),
        variables a tuple of 0-based ascending numbers.  From rows, patterns
        come in the order of their first row."""
        return self._patterns

    @property
    def names(self):
        """The variables' names, a tuple, or None."""
        return self._names

    @property
    def nbytes(self):
        """Bytes the engine holds for these data."""
        return self._lib.pattlik_data_bytes(self._handle)

    def __repr__(self):
        named = "" if self._names is None else f", names={list(self._names)}"
        return (f"Data(nvars={self._p}, nrows={self._nrows}, skipped_rows={self._skipped}, "
                f"patterns={len(self._patterns)}{named})")

    # ---- scoring ----------------------------------------------------------

    def loglik(self, mu, sigma, threads=1, exact=False, constant=False, gradient=False):
        """The observed-data log-likelihood of each draw.

        ``mu`` (p,) and ``sigma`` (p, p) for one draw, or (M, p) and
        (M, p, p) for M draws; only the upper triangle sigma[..., i, j],
        i <= j, is read.  ``threads`` splits the draws over that many threads
        (the scores are the same bit for bit for any count).  ``exact`` takes
        the natural log-determinant instead of the exports' rule;
        ``constant`` adds -0.5 ln(2 pi) per observed value: with both, the
        score is the log density of the observed data.  ``gradient`` adds
        the gradients with respect to mu and Sigma.

        Returns Scores.  A draw that cannot be scored scores -inf (a block
        not positive definite) or NaN (a NaN or infinite value), as the
        engine, the program and the R package give it, with its status; one
        PattlikWarning counts such draws.
        """
        return self._score(None, mu, sigma, threads, exact, constant, gradient)

    def logpost(self, mu, sigma, prior, threads=1, exact=False, constant=False,
                gradient=False):
        """``loglik`` plus the term P of ``prior``, a Prior over p variables."""
        if not isinstance(prior, Prior):
            raise TypeError(f"prior must be a pattlik.Prior, not {type(prior).__name__}")
        if prior.p != self._p:
            raise ValueError(f"the prior is over {prior.p} variables, the data {self._p}")
        return self._score(prior, mu, sigma, threads, exact, constant, gradient)

    def _draws(self, mu, sigma):
        """mu (M, p), sigma (M, p, p) as given (converted chunk by chunk
        later, so that broadcast views stay views) and whether one draw was
        given."""
        p = self._p
        self._check_labels(mu, sigma)
        return shaped_draws(_real(mu, "mu"), _real(sigma, "sigma"), p)

    def _check_labels(self, mu, sigma):
        """Draws are taken by position: labelled ones (a pandas Series or
        DataFrame) must carry the data's variables in the data's order,
        rather than be read silently in another."""
        names = None if self._names is None else list(self._names)
        for what, value, labels in (("mu", mu, getattr(mu, "index", None)),
                                    ("mu", mu, getattr(mu, "columns", None)),
                                    ("sigma", sigma, getattr(sigma, "columns", None))):
            if labels is None or (what == "mu" and getattr(value, "ndim", 1) == 2
                                  and labels is getattr(value, "index", None)):
                continue
            labels = [str(x) for x in labels]
            if names is None or labels != names:
                raise ValueError(f"{what}: its labels {labels} are not the data's variables in "
                                 f"the data's order ({names}); draws are taken by position, so "
                                 "reorder them (or pass plain arrays)")

    def _options(self, threads, exact, constant):
        options = _engine.default_options()
        options.threads = _thread_count(threads)
        options.logdet = _engine.LOGDET_EXACT if _flag(exact, "exact") else _engine.LOGDET_COMPAT
        options.with_constant = 1 if _flag(constant, "constant") else 0
        return options

    def _chunk(self, mu, sigma, a, b):
        """Draws a..b in the engine's layout: means less the data's shift,
        each covariance column-major (the engine's (i, j), i <= j, is
        sigma[r, i, j])."""
        mean = np.array(mu[a:b], dtype=np.float64, order="C")
        if self._shift is not None:
            mean -= self._shift
        cov = np.ascontiguousarray(np.swapaxes(sigma[a:b], 1, 2), dtype=np.float64)
        return mean, cov

    def _score(self, prior, mu, sigma, threads, exact, constant, gradient, stacklevel=3):
        mu, sigma, single = self._draws(mu, sigma)
        options = self._options(threads, exact, constant)
        gradient = _flag(gradient, "gradient")
        prior_handle = None if prior is None else prior._handle(self._shift)
        m, p = mu.shape
        score = np.empty(m)
        status = np.empty(m, dtype=np.intc)
        grad_mean = np.empty((m, p)) if gradient else None
        grad_cov = np.empty((m, p, p)) if gradient else None
        if gradient:
            call = _engine.function("pattlik_gradient")
        else:
            call = self._lib.pattlik_score
        ipt = ctypes.POINTER(ctypes.c_int)

        def run(a, b):
            mean, cov = self._chunk(mu, sigma, a, b)
            args = [self._handle, prior_handle, ctypes.byref(options), b - a, _dptr(mean),
                    _dptr(cov), _dptr(score[a:]), status[a:].ctypes.data_as(ipt)]
            if gradient:
                code = call(*args, _dptr(grad_mean[a:]), _dptr(grad_cov[a:]))
            else:
                code = call(*args, None)
            _engine.check(code, "pattlik_gradient" if gradient else "pattlik_score")

        _in_chunks(m, run)
        bad = status >= _engine.DRAW_NOT_POSITIVE_DEFINITE
        if bad.any():
            warnings.warn(self._bad_draws_message(prior_handle, options, mu, sigma, status),
                          PattlikWarning, stacklevel=stacklevel)
        status = status.astype(np.int8)
        if single:
            return Scores(float(score[0]), Status(int(status[0])),
                          None if grad_mean is None else grad_mean[0],
                          None if grad_cov is None else grad_cov[0])
        return Scores(score, status, grad_mean, grad_cov)

    def _bad_draws_message(self, prior_handle, options, mu, sigma, status):
        npd = int(np.count_nonzero(status == _engine.DRAW_NOT_POSITIVE_DEFINITE))
        nonfinite = int(np.count_nonzero(status == _engine.DRAW_NONFINITE))
        kinds = ", ".join(f"{n} {what}" for n, what in ((npd, "not positive definite"),
                                                        (nonfinite, "non-finite")) if n)
        first = int(np.argmax(status >= _engine.DRAW_NOT_POSITIVE_DEFINITE))
        if status[first] == _engine.DRAW_NONFINITE:
            why = "its mean or covariance holds NaN or an infinite value"
        else:
            # The engine's details of that one draw.
            mean, cov = self._chunk(mu, sigma, first, first + 1)
            info = np.zeros(1, dtype=_INFO_DTYPE)
            one, code = np.empty(1), np.empty(1, dtype=np.intc)
            self._lib.pattlik_score(self._handle, prior_handle, ctypes.byref(options), 1,
                                    _dptr(mean), _dptr(cov), _dptr(one),
                                    code.ctypes.data_as(ctypes.POINTER(ctypes.c_int)),
                                    info.ctypes.data_as(ctypes.POINTER(_engine.DrawInfo)))
            k, order = int(info["pattern"][0]), int(info["order"][0])
            if k < 0:
                why = (f"its covariance, in the prior term, is not positive definite "
                       f"(leading {order} x {order} block)")
            else:
                variables = ", ".join(self._label(j) for j in self._patterns[k][0])
                why = (f"its block over pattern {k}'s variables ({variables}) is not positive "
                       f"definite (leading {order} x {order} block)")
        return (f"{npd + nonfinite} of {status.size} draws could not be scored "
                f"({kinds}); the first, draw {first} (0-based): {why}")

    def _label(self, j):
        return str(j) if self._names is None else f"{j} {self._names[j]}"

    # ---- estimating and imputing -------------------------------------------

    def fit(self, tolerance=1e-10, max_iterations=10000, threads=1):
        """The maximum-likelihood estimate of mu and Sigma from the observed
        data, by EM, with standard errors from the observed information.

        Returns Fit.  Refused (ValueError with the engine's message): a
        variable no row observes, a pair no row observes together, or a
        singular estimate.  When the iteration limit is reached first, the
        last iterate is returned with ``converged`` False and a
        PattlikWarning.
        """
        fit = _engine.function("pattlik_fit")
        options = _engine.FitOptions()
        self._lib.pattlik_fit_options_init(ctypes.byref(options))
        options.tolerance = _scalar(tolerance, "tolerance")
        if isinstance(max_iterations, (bool, np.bool_)) or \
                not isinstance(max_iterations, numbers.Integral) or max_iterations < 1:
            raise ValueError(f"max_iterations must be a positive integer, got {max_iterations!r}")
        options.max_iterations = min(operator.index(max_iterations), 2**31 - 1)
        options.threads = _thread_count(threads)
        p = self._p
        mean, cov, se_mean, se_cov = np.empty(p), np.empty((p, p)), np.empty(p), np.empty((p, p))
        result = _engine.FitResult()
        code = fit(self._handle, ctypes.byref(options), _dptr(mean), _dptr(cov), _dptr(se_mean),
                   _dptr(se_cov), ctypes.byref(result))
        if code == _engine.E_NOT_CONVERGED:
            warnings.warn(f"the estimate did not converge in {result.iterations} iterations: "
                          "the last iterate is returned", PattlikWarning, stacklevel=2)
        else:
            _engine.check(code, "pattlik_fit")
        if self._shift is not None:
            mean += self._shift
        # Column-major from the engine, whose two triangles may differ in the
        # last bit: its upper one (the one every score reads) is kept.
        return Fit(mean, _upper_symmetric(cov.T), se_mean, _upper_symmetric(se_cov.T),
                   float(result.loglik), int(result.iterations), bool(result.converged),
                   float(result.max_gradient))

    def impute(self, mu, sigma, seed=None, conditional_mean=False):
        """The rows these Data were made from, in their order, with each
        missing value drawn from its conditional normal given the row's
        observed values under mean ``mu`` (p,) and covariance ``sigma``
        (p, p) (upper triangle read); with ``conditional_mean`` set to the
        conditional mean instead.  A row with nothing observed is drawn from
        N(mu, sigma).  ``seed`` (an integer 0 .. 2^64 - 1; None draws one)
        fixes the values.  Returns a new q x p array."""
        impute = _engine.function("pattlik_impute")
        if self._rows is None:
            raise ValueError("these Data were made from summaries: there are no rows to impute")
        p = self._p
        mu, sigma = _real(mu, "mu"), _real(sigma, "sigma")
        if mu.shape != (p,) or sigma.shape != (p, p):
            raise ValueError(f"mu must be ({p},) and sigma ({p}, {p}), got {mu.shape} "
                             f"and {sigma.shape}")
        if seed is None:
            seed = int(np.random.default_rng().integers(0, 2**64, dtype=np.uint64))
        if isinstance(seed, (bool, np.bool_)) or not isinstance(seed, numbers.Integral) \
                or not 0 <= seed < 2**64:
            raise ValueError(f"seed must be an integer from 0 to 2^64 - 1, got {seed!r}")
        mean = np.array(mu, dtype=np.float64)
        cov = np.asfortranarray(sigma, dtype=np.float64)
        rows = self._rows
        q = rows.shape[0]
        out = np.empty((q, p), order="F")
        code = impute(_dptr(rows), q, p, max(q, 1), _dptr(mean), _dptr(cov), int(seed),
                      1 if _flag(conditional_mean, "conditional_mean") else 0, _dptr(out),
                      max(q, 1))
        _engine.check(code, "pattlik_impute")
        return out


def _upper_symmetric(a):
    return np.triu(a) + np.triu(a, 1).T


def _in_chunks(m, run):
    """Calls run(a, b) over consecutive ranges covering 0..m, each sized
    from the speed of the last so that a call takes about _CHUNK_SECONDS;
    Python raises KeyboardInterrupt between them."""
    a, size = 0, 8
    while a < m:
        b = min(m, a + size)
        began = time.perf_counter()
        run(a, b)
        took = time.perf_counter() - began
        per_draw = took / (b - a)
        wanted = int(_CHUNK_SECONDS / per_draw) if per_draw > 0 else size * 8
        size = max(1, min(wanted, size * 8))
        a = b
