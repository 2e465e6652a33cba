"""ctypes binding of pattlik for numpy hosts.

    import numpy as np, pattlik
    lib = pattlik.Library()                 # or Library("/path/libpattlik.so.1")
    scores = lib.secdb(ydata, patrow, patnvar, patvar, draws)
    posts = lib.thrdb(ydata, patrow, patnvar, patvar, draws, mu0, kappa0, nu0, lambda0)

Arrays are converted to contiguous column-major float64 copies, so any numpy
layout may be passed; the shapes are those of the C header.  A call that the
library abandons (return 0, report on standard output) raises ScoringError
carrying the scores of the draws finished before, NaN for the others.
"""
import ctypes
import ctypes.util
import os

import numpy as np

_DOUBLE_P = ctypes.POINTER(ctypes.c_double)


class ScoringError(RuntimeError):
    def __init__(self, scores):
        super().__init__("pattlik abandoned the call; see the report on standard output")
        self.scores = scores


def _find_library():
    path = os.environ.get("PATTLIK_LIBRARY") or ctypes.util.find_library("pattlik")
    if not path:
        raise OSError("libpattlik not found: set PATTLIK_LIBRARY to its path")
    return path


def _fortran(a, ndim):
    a = np.asfortranarray(np.asarray(a, dtype=np.float64))
    if a.ndim == 1 and ndim == 2:
        a = a.reshape(-1, 1, order="F")
    if a.ndim != ndim:
        raise ValueError(f"expected a {ndim}-dimensional array, got shape {a.shape}")
    return a


def _ptr(a):
    return a.ctypes.data_as(_DOUBLE_P)


class Library:
    def __init__(self, path=None):
        self._lib = ctypes.CDLL(path or _find_library())
        for name, nargs in (("secdb", 11), ("thrdb", 15)):
            fn = getattr(self._lib, name)
            fn.restype = ctypes.c_int
            fn.argtypes = [_DOUBLE_P] * nargs

    def _common(self, ydata, patrow, patnvar, patvar, draws):
        ydata, draws, patvar = _fortran(ydata, 2), _fortran(draws, 2), _fortran(patvar, 2)
        patrow, patnvar = _fortran(patrow, 1), _fortran(patnvar, 1)
        p = ydata.shape[1]
        if draws.shape[1] < p + p * (p + 1) // 2:
            raise ValueError("each draw row needs p + p(p+1)/2 columns")
        if patrow.size != patnvar.size + 1 or patvar.shape[0] != patnvar.size:
            raise ValueError("patrow needs g + 1 entries and patvar g rows for g = len(patnvar)")
        counts = [np.array([float(v)]) for v in (ydata.shape[0], p, patnvar.size, draws.shape[0])]
        # The converted arrays are returned with the pointers so they outlive the call.
        keep = [ydata, draws, patvar, patrow, patnvar] + counts
        args = [_ptr(c) for c in counts] + [None, _ptr(draws), _ptr(patrow), _ptr(ydata),
                                            _ptr(patnvar), _ptr(patvar)]
        return args, keep, p, draws.shape[0]

    @staticmethod
    def _finish(rc, out):
        if rc != 1:
            raise ScoringError(out)
        return out

    def secdb(self, ydata, patrow, patnvar, patvar, draws):
        args, keep, _, m = self._common(ydata, patrow, patnvar, patvar, draws)
        out = np.full(m, np.nan)
        rc = self._lib.secdb(*args, _ptr(out))
        return self._finish(rc, out)

    def thrdb(self, ydata, patrow, patnvar, patvar, draws, mu0, kappa0, nu0, lambda0):
        args, keep, p, m = self._common(ydata, patrow, patnvar, patvar, draws)
        mu0, lambda0 = _fortran(mu0, 1), _fortran(lambda0, 2)
        if mu0.size != p or lambda0.shape != (p, p):
            raise ValueError("mu0 needs p entries and lambda0 p x p")
        scalars = [np.array([float(kappa0)]), np.array([float(nu0)])]
        out = np.full(m, np.nan)
        rc = self._lib.thrdb(*args, _ptr(mu0), _ptr(scalars[0]), _ptr(scalars[1]), _ptr(lambda0),
                             _ptr(out))
        return self._finish(rc, out)
