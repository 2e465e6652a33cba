"""Grouping of data rows by missing-data pattern."""
import numpy as np


def _as_float_matrix(data, name):
    a = np.asarray(data)
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold real numbers, not {a.dtype}")
    a = a.astype(np.float64, copy=False)
    if a.ndim != 2 or a.shape[1] < 1:
        raise ValueError(f"{name} must be a q x p array with p >= 1, got shape {a.shape}")
    return a


class Patterns:
    """Rows of a q x p data array (NaN for missing) grouped by missing-data
    pattern, with the library's pattern arguments built once for reuse.

    Patterns come in order of first appearance and rows keep their order
    within a pattern; rows with every value missing are dropped.

    Attributes: ``nvars`` p; ``observed`` the 0-based observed variables of
    each pattern; ``counts`` rows per pattern; ``order`` the original index of
    each row as passed to the library; ``dropped`` the all-missing rows.
    """

    def __init__(self, data):
        data = _as_float_matrix(data, "data")
        present = ~np.isnan(data)
        if np.isinf(data[present]).any():
            raise ValueError("data: observed values must be finite (NaN marks a missing value)")
        keep = present.any(axis=1)
        self.dropped = np.flatnonzero(~keep)
        rows = np.flatnonzero(keep)
        keys, first, which = np.unique(present[rows], axis=0, return_index=True,
                                       return_inverse=True)
        by_appearance = np.argsort(first, kind="stable")
        rank = np.empty_like(by_appearance)
        rank[by_appearance] = np.arange(by_appearance.size)
        which = rank[which.reshape(-1)]
        self.order = rows[np.argsort(which, kind="stable")]
        self.nvars = data.shape[1]
        self.observed = [tuple(int(v) for v in np.flatnonzero(k)) for k in keys[by_appearance]]
        self.counts = np.bincount(which, minlength=len(self.observed))
        self._build_arguments(data[self.order])

    def _build_arguments(self, rows):
        g = len(self.observed)
        width = max((len(v) for v in self.observed), default=1)
        self.ydata = np.asfortranarray(rows)
        self.patrow = np.concatenate([[1.0], 1.0 + np.cumsum(self.counts, dtype=np.float64)])
        self.patnvar = np.array([len(v) for v in self.observed], dtype=np.float64)
        self.patvar = np.zeros((g, width), order="F")
        for k, variables in enumerate(self.observed):
            self.patvar[k, :len(variables)] = np.asarray(variables) + 1.0
        for a in (self.ydata, self.patrow, self.patnvar, self.patvar):
            a.flags.writeable = False  # their addresses go to the library as they are

    @property
    def nrows(self):
        return self.ydata.shape[0]

    @property
    def npatterns(self):
        return len(self.observed)
