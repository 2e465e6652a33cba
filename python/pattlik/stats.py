"""Per-pattern summaries of data with missing values, made block by block
and merged, for data that do not fit in memory.

A draw's score depends on the data only through, for each missing-data
pattern, its observed variables, its row count, its mean and its centred
scatter sum_i (y_i - mean)(y_i - mean)'.  ``PatternStats.from_rows`` makes
these from one block of rows; ``merge`` (or ``+``) combines the summaries of
two blocks into those of their union, exactly up to rounding and whatever the
split:

    n = na + nb,  delta = mb - ma,  mean = ma + delta nb / n,
    C = Ca + Cb + delta delta' na nb / n.

Each mean is kept with the part of it that one double cannot hold
(``mean_low``), so that delta is the difference of the blocks' true means
even for data far from zero: without it, rounding every mean to a double
makes the merged scatter depend on the split at about
ulp(mean) / (sd sqrt(n)) relative, 1e-10 for data near 1e6 with unit spread.

``to_engine`` hands the summaries to the engine library for scoring draws.
numpy is the only requirement.
"""
import ctypes
from collections import namedtuple

import numpy as np

from . import _engine

__all__ = ["PatternStats", "PatternSummary", "EngineData", "merge", "to_engine"]

PatternSummary = namedtuple("PatternSummary", "vars n mean scatter mean_low")
PatternSummary.__doc__ = """One pattern's summary.

vars      the observed variables, 0-based and ascending (the pattern's key)
n         its row count
mean      the mean of its rows over ``vars`` (m,)
scatter   their centred scatter sum_i (y_i - mean)(y_i - mean)' (m, m)
mean_low  what ``mean`` misses of the exact mean: ``mean + mean_low`` is it
          to about twice double precision (zeros when not known)"""


def _two_sum(a, b):
    """s, e with s = fl(a + b) and s + e = a + b exactly (elementwise)."""
    s = a + b
    bb = s - a
    return s, (a - (s - bb)) + (b - bb)


def _frozen(a):
    a.flags.writeable = False
    return a


def _symmetric(c):
    """c with its lower triangle replaced by its upper one."""
    upper = np.triu(c)
    return upper + np.triu(c, 1).T


def _real_matrix(block):
    if hasattr(block, "to_numpy") and hasattr(block, "columns"):
        kinds = {np.dtype(t).kind if isinstance(t, np.dtype) else "?" for t in block.dtypes}
        if not kinds <= set("fiub"):
            # Nullable numeric columns: their missing values become NaN.
            try:
                return block.to_numpy(dtype=np.float64, na_value=np.nan)
            except (TypeError, ValueError) as exc:
                raise TypeError(f"the columns must hold real numbers: {exc}") from None
        block = block.to_numpy()
    y = np.asarray(block)
    if y.dtype.kind not in "fiub":
        raise TypeError(f"the block must hold real numbers, not {y.dtype}")
    if y.ndim != 2:
        raise ValueError(f"the block must be 2-D (rows x variables), got shape {y.shape}")
    if y.shape[1] < 1:
        raise ValueError("the block has no variables")
    return y.astype(np.float64, copy=False)


def _pattern_codes(observed):
    """One comparable code per row, equal for rows of the same pattern."""
    packed = np.packbits(observed, axis=1, bitorder="little")
    width = packed.shape[1]
    if width <= 8:
        wide = np.zeros((packed.shape[0], 8), dtype=np.uint8)
        wide[:, :width] = packed
        return wide.view("<u8").ravel()
    return np.ascontiguousarray(packed).view(np.dtype((np.void, width))).ravel()


def _summarise(t):
    """(n, mean, mean_low, scatter) of the columns of t (m x n, C order):
    two passes, the mean then the centred products, with the mean corrected
    by the mean of the residuals so that it is right to about twice double
    precision.  The sums run along rows, where numpy adds pairwise."""
    n = t.shape[1]
    first = t.sum(axis=1) / n
    r = t - first[:, None]
    correction = r.sum(axis=1) / n
    r -= correction[:, None]
    mean, low = _two_sum(first, correction)
    return n, mean, low, _symmetric(r @ r.T)


def _combine(a, b):
    """The summary of the union of two disjoint sets of rows of one pattern."""
    na, ma, la, ca = a
    nb, mb, lb, cb = b
    n = na + nb
    dh, dl = _two_sum(mb, -ma)
    delta = dh + (dl + (lb - la))
    share = nb / n
    mean, low = _two_sum(ma, delta * share)
    mean, low = _two_sum(mean, low + la)
    scatter = ca + cb + np.outer(delta, delta) * (na * share)
    return n, mean, low, scatter


class PatternStats:
    """Immutable per-pattern summaries of rows over ``p`` variables.

    PatternStats(p, patterns=(), skipped_rows=0, names=None): ``patterns`` an
    iterable of (vars, n, mean, scatter[, mean_low]) as ``values()`` gives;
    ``vars`` ascending 0-based variable numbers, ``n`` >= 1, ``mean`` (m,),
    ``scatter`` (m, m) finite with a non-negative diagonal (its two triangles
    are averaged).  ``names`` optionally names the p variables.

    Behaves as a read-only mapping from a pattern's ``vars`` tuple to its
    PatternSummary, keys in ascending order.  ``skipped_rows`` counts rows
    with nothing observed; ``nrows`` the others.
    """

    __slots__ = ("_p", "_names", "_entries", "_skipped")

    def __init__(self, p, patterns=(), skipped_rows=0, names=None):
        p = _count(p, "p")
        if p < 1:
            raise ValueError(f"p = {p} is below 1")
        skipped = _count(skipped_rows, "skipped_rows")
        if skipped < 0:
            raise ValueError(f"skipped_rows = {skipped} is negative")
        entries = {}
        for item in patterns:
            key, entry = _checked_pattern(p, item)
            if key in entries:
                raise ValueError(f"pattern {key} is given twice")
            entries[key] = entry
        self._init(p, _checked_names(p, names), entries, skipped)

    def _init(self, p, names, entries, skipped):
        set_ = object.__setattr__
        set_(self, "_p", p)
        set_(self, "_names", names)
        set_(self, "_entries", dict(sorted(entries.items())))
        set_(self, "_skipped", skipped)

    @classmethod
    def _make(cls, p, names, entries, skipped):
        self = cls.__new__(cls)
        self._init(p, names, entries, skipped)
        return self

    def __setattr__(self, name, value):
        raise AttributeError("PatternStats is immutable")

    __delattr__ = __setattr__

    def __reduce__(self):
        return (PatternStats, (self._p, list(self.values()), self._skipped, self._names))

    # ---- making ---------------------------------------------------------

    @classmethod
    def from_rows(cls, block, names=None, *, first_row=0):
        """Summaries of the rows of a 2-D block (rows x variables, NaN for a
        missing value; a numpy array or anything numpy reads as one, such as
        a pandas DataFrame, whose column names are taken when ``names`` is
        not given).  Rows with nothing observed are counted in
        ``skipped_rows``.  An infinite value raises ValueError naming its
        row (counted from ``first_row``) and column."""
        if names is None and hasattr(block, "columns"):
            names = tuple(str(c) for c in block.columns)
        y = _real_matrix(block)
        q, p = y.shape
        names = _checked_names(p, names)
        infinite = np.isinf(y)
        if infinite.any():
            i, j = np.argwhere(infinite)[0]
            raise ValueError(f"infinite value {y[i, j]} in row {first_row + i}, column {j} "
                             "(0-based); only finite values and NaN for a missing one "
                             "can be summarised")
        del infinite
        observed = ~np.isnan(y)
        keep = observed.any(axis=1)
        skipped = q - int(np.count_nonzero(keep))
        if skipped:
            y, observed = y[keep], observed[keep]
        entries = {}
        if y.shape[0]:
            _, first, which, counts = np.unique(_pattern_codes(observed), return_index=True,
                                                return_inverse=True, return_counts=True)
            if counts.size > 1:
                y = y[np.argsort(which.reshape(-1), kind="stable")]
            start = 0
            for k, count in enumerate(counts):
                variables = np.flatnonzero(observed[first[k]])
                rows = y[start:start + count]
                start += count
                t = np.ascontiguousarray(rows.T[variables] if variables.size < p else rows.T)
                entries[tuple(int(v) for v in variables)] = _summarise(t)
        for key, (_, mean, low, scatter) in entries.items():
            if not (np.isfinite(mean).all() and np.isfinite(low).all()
                    and np.isfinite(scatter).all()):
                raise ValueError(f"the values of pattern {key} are too large to summarise: "
                                 "the scatter overflows")
            for a in (mean, low, scatter):
                _frozen(a)
        return cls._make(p, names, entries, skipped)

    # ---- reading --------------------------------------------------------

    @property
    def p(self):
        """Number of variables."""
        return self._p

    @property
    def names(self):
        """The variables' names (a tuple of p strings), or None."""
        return self._names

    @property
    def skipped_rows(self):
        """Rows with nothing observed."""
        return self._skipped

    @property
    def nrows(self):
        """Rows with something observed."""
        return sum(e[0] for e in self._entries.values())

    @property
    def npatterns(self):
        return len(self._entries)

    def __len__(self):
        return len(self._entries)

    def __iter__(self):
        return iter(self._entries)

    def __contains__(self, key):
        return tuple(key) in self._entries

    def __getitem__(self, key):
        key = tuple(key)
        n, mean, low, scatter = self._entries[key]
        return PatternSummary(key, n, mean, scatter, low)

    def keys(self):
        return tuple(self._entries)

    def values(self):
        return [self[k] for k in self._entries]

    def items(self):
        return [(k, self[k]) for k in self._entries]

    def __repr__(self):
        named = "" if self._names is None else f", names={list(self._names)}"
        return (f"PatternStats(p={self._p}, patterns={len(self._entries)}, rows={self.nrows}, "
                f"skipped_rows={self._skipped}{named})")

    # ---- combining ------------------------------------------------------

    def merge(self, *others):
        """The summaries of the union of these rows and those of ``others``
        (disjoint sets of rows over the same variables).  Also
        ``PatternStats.merge(a, b)`` and ``a + b``."""
        result = self
        for other in others:
            result = _merge_pair(result, other)
        return result

    def __add__(self, other):
        if not isinstance(other, PatternStats):
            return NotImplemented
        return _merge_pair(self, other)

    def __radd__(self, other):
        # sum(parts) starts from 0.
        if isinstance(other, int) and other == 0:
            return self
        return NotImplemented

    def to_engine(self):
        """These summaries prepared in the engine library: an EngineData."""
        return to_engine(self)


def _merge_pair(a, b):
    if not isinstance(a, PatternStats) or not isinstance(b, PatternStats):
        raise TypeError("only PatternStats can be merged")
    if a._p != b._p:
        raise ValueError(f"cannot merge summaries over {a._p} and {b._p} variables")
    if a._names is not None and b._names is not None and a._names != b._names:
        raise ValueError(f"cannot merge summaries of differently named variables: "
                         f"{list(a._names)} and {list(b._names)}")
    entries = dict(a._entries)
    for key, entry in b._entries.items():
        mine = entries.get(key)
        if mine is None:
            entries[key] = entry
            continue
        n, mean, low, scatter = _combine(mine, entry)
        if not np.isfinite(scatter).all():
            raise ValueError(f"the merged scatter of pattern {key} overflows")
        entries[key] = (n, _frozen(mean), _frozen(low), _frozen(scatter))
    names = a._names if a._names is not None else b._names
    return PatternStats._make(a._p, names, entries, a._skipped + b._skipped)


def merge(*parts):
    """The summaries of the union of the parts' rows, merged pairwise in a
    balanced tree (one part: itself)."""
    if not parts:
        raise ValueError("merge needs at least one PatternStats")
    level = list(parts)
    while len(level) > 1:
        nxt = [_merge_pair(level[i], level[i + 1]) for i in range(0, len(level) - 1, 2)]
        if len(level) % 2:
            nxt.append(level[-1])
        level = nxt
    if not isinstance(level[0], PatternStats):
        raise TypeError("only PatternStats can be merged")
    return level[0]


# ---- validation of given summaries ------------------------------------------

def _count(value, what):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an integer, not {value!r}")
    return int(value)


def _checked_names(p, names):
    if names is None:
        return None
    names = tuple(str(n) for n in names)
    if len(names) != p:
        raise ValueError(f"{len(names)} names given for {p} variables")
    return names


def _finite_array(value, shape, what):
    a = np.array(value, dtype=np.float64)  # a private copy
    if a.shape != shape:
        raise ValueError(f"{what} has shape {a.shape}, not {shape}")
    if not np.isfinite(a).all():
        raise ValueError(f"{what} is not finite")
    return a


def _checked_pattern(p, item):
    item = tuple(item)
    if len(item) not in (4, 5):
        raise ValueError("a pattern is (vars, n, mean, scatter[, mean_low])")
    variables, n, mean, scatter = item[:4]
    low = item[4] if len(item) == 5 else None
    key = tuple(_count(v, "a variable number") for v in variables)
    if not key:
        raise ValueError("a pattern must observe at least one variable")
    if any(b <= a for a, b in zip(key, key[1:])) or key[0] < 0 or key[-1] >= p:
        raise ValueError(f"pattern {key}: variables must ascend within 0..{p - 1}")
    n = _count(n, f"pattern {key}: n")
    if n < 1:
        raise ValueError(f"pattern {key}: n = {n} is below 1")
    m = len(key)
    mean = _finite_array(mean, (m,), f"pattern {key}: mean")
    scatter = _finite_array(scatter, (m, m), f"pattern {key}: scatter")
    if (np.diag(scatter) < 0).any():
        raise ValueError(f"pattern {key}: the scatter has a negative diagonal element")
    scatter = 0.5 * (scatter + scatter.T)
    low = np.zeros(m) if low is None else _finite_array(low, (m,), f"pattern {key}: mean_low")
    return key, (n, _frozen(mean), _frozen(low), _frozen(scatter))


# ---- the engine ------------------------------------------------------------

_INFO_DTYPE = np.dtype([("pattern", np.intc), ("order", np.intc), ("rcond", np.float64)],
                       align=True)
assert _INFO_DTYPE.itemsize == ctypes.sizeof(_engine.DrawInfo)
_LOGDET = {"compat": _engine.LOGDET_COMPAT, "exact": _engine.LOGDET_EXACT}


def to_engine(stats):
    """``stats`` prepared by the engine's pattlik_data_from_summaries: an
    EngineData owning the handle."""
    if not isinstance(stats, PatternStats):
        raise TypeError("to_engine takes a PatternStats")
    if not len(stats):
        raise ValueError("no row with anything observed: nothing to prepare")
    values = stats.values()
    nobserved = np.array([len(v.vars) for v in values], dtype=np.intc)
    variables = np.array([j for v in values for j in v.vars], dtype=np.intc)
    nrows = np.array([v.n for v in values], dtype=np.int64)
    # The engine gets the means less a shift near them, and each draw's mean
    # less the same shift: the scores are unchanged, and (mean - shift) +
    # mean_low keeps the digits that rounding the means to doubles would
    # lose for data far from zero.
    weight, total = np.zeros(stats.p), np.zeros(stats.p)
    for v in values:
        weight[list(v.vars)] += v.n
        total[list(v.vars)] += v.n * v.mean
    shift = np.where(weight > 0, total / np.maximum(weight, 1), 0.0)
    means = np.ascontiguousarray(np.concatenate(
        [(v.mean - shift[list(v.vars)]) + v.mean_low for v in values]))
    scatters = np.ascontiguousarray(np.concatenate([v.scatter.ravel() for v in values]))
    lib = _engine.library()
    handle = _engine.DataPtr()
    code = lib.pattlik_data_from_summaries(
        stats.p, len(values), _engine.pointer(nobserved, ctypes.c_int),
        _engine.pointer(variables, ctypes.c_int), _engine.pointer(nrows, ctypes.c_int64),
        _engine.pointer(means, ctypes.c_double), _engine.pointer(scatters, ctypes.c_double),
        ctypes.byref(handle))
    _engine.check(code, "pattlik_data_from_summaries")
    return EngineData(handle, names=stats.names, skipped_rows=stats.skipped_rows, shift=shift)


class EngineData:
    """Prepared data held by the engine library: owns a pattlik_data handle,
    freed by ``close()`` (or ``with``, or when collected).

    Scoring from several threads at once is safe; closing while a score is
    running is not.
    """

    def __init__(self, handle, names=None, skipped_rows=None, shift=None):
        """Takes ownership of ``handle``, an _engine.DataPtr, holding the
        data less ``shift`` (p,), which is taken from each draw's mean
        before scoring (none if None)."""
        if not isinstance(handle, _engine.DataPtr) or not handle:
            raise TypeError("EngineData needs a non-null pattlik_data handle")
        self._lib = _engine.library()
        self._handle = handle
        self.shift = None if shift is None else _frozen(np.array(shift, dtype=np.float64))
        self.names = names
        self._skipped = skipped_rows

    def _live(self):
        if self._handle is None:
            raise ValueError("the engine data are closed")
        return self._handle

    def close(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle is not None:
            self._lib.pattlik_data_free(handle)

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown may have taken ctypes away
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def closed(self):
        return self._handle is None

    @property
    def p(self):
        return self._lib.pattlik_data_nvars(self._live())

    @property
    def npatterns(self):
        return self._lib.pattlik_data_npatterns(self._live())

    @property
    def nrows(self):
        return self._lib.pattlik_data_nrows(self._live())

    @property
    def skipped_rows(self):
        """Rows with nothing observed: as given when made from summaries,
        else the engine's count."""
        if self._skipped is not None:
            return self._skipped
        return self._lib.pattlik_data_skipped_rows(self._live())

    @property
    def nbytes(self):
        """Bytes the engine holds for these data."""
        return self._lib.pattlik_data_bytes(self._live())

    def pattern(self, k):
        """(vars, nrows) of the engine's pattern k (0-based)."""
        p = self.p
        nobserved = ctypes.c_int()
        variables = (ctypes.c_int * p)()
        nrows = ctypes.c_int64()
        code = self._lib.pattlik_data_pattern(self._live(), int(k), ctypes.byref(nobserved),
                                              variables, ctypes.byref(nrows))
        _engine.check(code, "pattlik_data_pattern")
        return tuple(variables[:nobserved.value]), nrows.value

    def score(self, mu, sigma, threads=1, logdet="compat", with_constant=False,
              details=False):
        """Log-likelihoods of M draws: ``mu`` (M, p) and ``sigma`` (M, p, p),
        of which only the upper triangle sigma[r, i, j], i <= j, is read.

        Returns (scores, statuses), and a structured array of
        (pattern, order, rcond) per draw as a third item with ``details``.
        A status is one of _engine.DRAW_*: a draw whose covariance is not
        positive definite scores -inf, one with a non-finite value NaN.
        ``logdet`` is "compat" (the exports' rule) or "exact";
        ``with_constant`` adds -0.5 ln(2 pi) sum n_k m_k; ``threads`` splits
        the draws over that many threads (scores are the same for any
        count)."""
        handle = self._live()
        p = self.p
        mu, sigma = np.asarray(mu), np.asarray(sigma)
        for name, a in (("mu", mu), ("sigma", sigma)):
            if a.dtype.kind not in "fiu":
                raise TypeError(f"{name} must hold real numbers, not {a.dtype}")
        if mu.ndim != 2 or mu.shape[1] != p:
            raise ValueError(f"mu must be (M, {p}), got shape {mu.shape}")
        ndraws = mu.shape[0]
        if sigma.shape != (ndraws, p, p):
            raise ValueError(f"sigma must be ({ndraws}, {p}, {p}), got shape {sigma.shape}")
        if logdet not in _LOGDET:
            raise ValueError(f"logdet must be one of {sorted(_LOGDET)}, not {logdet!r}")
        mean = np.ascontiguousarray(mu, dtype=np.float64)
        if self.shift is not None:
            mean = mean - self.shift
        # Each draw's covariance column-major, so that the engine's (i, j),
        # i <= j, is sigma[r, i, j].
        cov = np.ascontiguousarray(np.swapaxes(sigma, 1, 2), dtype=np.float64)
        scores = np.empty(ndraws)
        status = np.empty(ndraws, dtype=np.intc)
        info = np.empty(ndraws, dtype=_INFO_DTYPE) if details else None
        if ndraws:
            options = _engine.default_options()
            options.threads = int(threads)
            options.logdet = _LOGDET[logdet]
            options.with_constant = 1 if with_constant else 0
            info_ptr = (info.ctypes.data_as(ctypes.POINTER(_engine.DrawInfo))
                        if details else None)
            code = self._lib.pattlik_score(
                handle, None, ctypes.byref(options), ndraws,
                _engine.pointer(mean, ctypes.c_double), _engine.pointer(cov, ctypes.c_double),
                _engine.pointer(scores, ctypes.c_double), _engine.pointer(status, ctypes.c_int),
                info_ptr)
            _engine.check(code, "pattlik_score")
        return (scores, status, info) if details else (scores, status)
