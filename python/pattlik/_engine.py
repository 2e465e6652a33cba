"""The engine library (pattlik_engine.h) through ctypes: finding and loading
it, the prototype of every function it exports, and turning its error codes
into Python exceptions.

The library is found through PATTLIK_ENGINE_LIBRARY, next to this package or
on the system loader path; ``load_library(path)`` chooses one explicitly.
This module imports nothing from the rest of the package.
"""
import ctypes
import ctypes.util
import os
import sys
import threading

_HERE = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    _FILE_NAMES = ("pattlik_engine.dll", "libpattlik_engine.dll")
elif sys.platform == "darwin":
    _FILE_NAMES = ("libpattlik_engine.1.dylib", "libpattlik_engine.dylib")
else:
    _FILE_NAMES = ("libpattlik_engine.so.1", "libpattlik_engine.so")

# pattlik_code
OK = 0
E_ARGUMENT = 1
E_DATA = 2
E_PRIOR = 3
E_NOMEM = 4
E_INTERNAL = 5
E_NOT_CONVERGED = 6

# pattlik_draw_status
DRAW_OK = 0
DRAW_ILL_CONDITIONED = 1
DRAW_NOT_POSITIVE_DEFINITE = 2
DRAW_NONFINITE = 3

# pattlik_logdet_rule
LOGDET_COMPAT = 0
LOGDET_EXACT = 1

CODE_NAMES = {OK: "PATTLIK_OK", E_ARGUMENT: "PATTLIK_E_ARGUMENT", E_DATA: "PATTLIK_E_DATA",
              E_PRIOR: "PATTLIK_E_PRIOR", E_NOMEM: "PATTLIK_E_NOMEM",
              E_INTERNAL: "PATTLIK_E_INTERNAL", E_NOT_CONVERGED: "PATTLIK_E_NOT_CONVERGED"}
STATUS_NAMES = {DRAW_OK: "ok", DRAW_ILL_CONDITIONED: "ill-conditioned",
                DRAW_NOT_POSITIVE_DEFINITE: "not positive definite", DRAW_NONFINITE: "non-finite"}


class Options(ctypes.Structure):
    """struct pattlik_options; fill it with pattlik_options_init first."""
    _fields_ = [("logdet", ctypes.c_int), ("with_constant", ctypes.c_int),
                ("threads", ctypes.c_int)]


class DrawInfo(ctypes.Structure):
    """struct pattlik_draw_info."""
    _fields_ = [("pattern", ctypes.c_int), ("order", ctypes.c_int), ("rcond", ctypes.c_double)]


class FitOptions(ctypes.Structure):
    """struct pattlik_fit_options; fill it with pattlik_fit_options_init first."""
    _fields_ = [("tolerance", ctypes.c_double), ("max_iterations", ctypes.c_int),
                ("threads", ctypes.c_int)]


class FitResult(ctypes.Structure):
    """struct pattlik_fit_result."""
    _fields_ = [("iterations", ctypes.c_int), ("converged", ctypes.c_int),
                ("loglik", ctypes.c_double), ("max_gradient", ctypes.c_double)]


class _OpaqueData(ctypes.Structure):
    pass


class _OpaquePrior(ctypes.Structure):
    pass


# Handles: a pattlik_data * and a pattlik_prior *.  Distinct types, so that
# one cannot be passed where the other is meant.
DataPtr = ctypes.POINTER(_OpaqueData)
PriorPtr = ctypes.POINTER(_OpaquePrior)

_int = ctypes.c_int
_i64 = ctypes.c_int64
_dbl = ctypes.c_double
_pdbl = ctypes.POINTER(ctypes.c_double)
_pint = ctypes.POINTER(ctypes.c_int)
_pi64 = ctypes.POINTER(ctypes.c_int64)
_pinfo = ctypes.POINTER(DrawInfo)
_popt = ctypes.POINTER(Options)

# name: (restype, argtypes), in the header's order.
PROTOTYPES = {
    "pattlik_last_error": (ctypes.c_char_p, []),
    "pattlik_version": (ctypes.c_char_p, []),
    "pattlik_options_init": (None, [_popt]),
    "pattlik_data_from_rows": (_int, [_pdbl, _i64, _int, _i64, ctypes.POINTER(DataPtr)]),
    "pattlik_data_from_grouped": (_int, [_int, _int, _int, _pdbl, _pdbl, _pdbl, _pdbl,
                                         ctypes.POINTER(DataPtr)]),
    "pattlik_data_from_summaries": (_int, [_int, _int, _pint, _pint, _pi64, _pdbl, _pdbl,
                                           ctypes.POINTER(DataPtr)]),
    "pattlik_data_free": (None, [DataPtr]),
    "pattlik_data_nvars": (_int, [DataPtr]),
    "pattlik_data_npatterns": (_int, [DataPtr]),
    "pattlik_data_nrows": (_i64, [DataPtr]),
    "pattlik_data_skipped_rows": (_i64, [DataPtr]),
    "pattlik_data_bytes": (ctypes.c_size_t, [DataPtr]),
    "pattlik_data_pattern": (_int, [DataPtr, _int, _pint, _pint, _pi64]),
    "pattlik_prior_create": (_int, [_int, _pdbl, _dbl, _dbl, _pdbl, ctypes.POINTER(PriorPtr)]),
    "pattlik_prior_free": (None, [PriorPtr]),
    "pattlik_score": (_int, [DataPtr, PriorPtr, _popt, _i64, _pdbl, _pdbl, _pdbl, _pint,
                             _pinfo]),
    "pattlik_score_packed": (_int, [DataPtr, PriorPtr, _popt, _i64, _pdbl, _i64, _pdbl, _pint,
                                    _pinfo]),
    "pattlik_gradient": (_int, [DataPtr, PriorPtr, _popt, _i64, _pdbl, _pdbl, _pdbl, _pint,
                                _pdbl, _pdbl]),
    "pattlik_fit_options_init": (None, [ctypes.POINTER(FitOptions)]),
    "pattlik_fit": (_int, [DataPtr, ctypes.POINTER(FitOptions), _pdbl, _pdbl, _pdbl, _pdbl,
                           ctypes.POINTER(FitResult)]),
    "pattlik_impute": (_int, [_pdbl, _i64, _int, _i64, _pdbl, _pdbl, ctypes.c_uint64, _int,
                              _pdbl, _i64]),
}

# Functions an engine older than the header may lack: such a library still
# loads, and only the calls that need them are refused (see ``function``).
OPTIONAL = frozenset({"pattlik_gradient", "pattlik_fit_options_init", "pattlik_fit",
                      "pattlik_impute"})

_loaded = None
_lock = threading.Lock()


def _candidates():
    """Places to try, in order.  A set PATTLIK_ENGINE_LIBRARY is the only
    one: a mistyped path should be reported, not covered by another copy."""
    explicit = os.environ.get("PATTLIK_ENGINE_LIBRARY")
    if explicit:
        return [("PATTLIK_ENGINE_LIBRARY", explicit)]
    places = [("next to the package", os.path.join(_HERE, name)) for name in _FILE_NAMES]
    found = ctypes.util.find_library("pattlik_engine")
    if found:
        places.append(("system loader (find_library)", found))
    places += [("system loader", name) for name in _FILE_NAMES]
    return places


def _declare(lib):
    for name, (restype, argtypes) in PROTOTYPES.items():
        if name in OPTIONAL and not hasattr(lib, name):
            continue
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


def has(name):
    """Whether the loaded engine exports ``name``."""
    return hasattr(library(), name)


def function(name):
    """The engine's function ``name``; NotImplementedError naming the
    engine's version when this library does not export it."""
    lib = library()
    try:
        return getattr(lib, name)
    except AttributeError:
        raise NotImplementedError(f"the engine library {lib._name} (version {version()}) "
                                  f"has no {name}: a newer one is needed") from None


def load_library(path=None):
    """Loads the engine from ``path``, or else from PATTLIK_ENGINE_LIBRARY,
    the package directory or the system loader path, and keeps it for later
    calls.  Raises OSError listing every place tried."""
    global _loaded
    places = [("argument", path)] if path else _candidates()
    failures = []
    with _lock:
        for where, name in places:
            try:
                lib = _declare(ctypes.CDLL(name))
            except (OSError, AttributeError) as exc:
                failures.append(f"  {where}: {name}: {exc}")
                continue
            _loaded = lib
            return lib
    raise OSError("libpattlik_engine could not be loaded; tried:\n" + "\n".join(failures)
                  + "\nset PATTLIK_ENGINE_LIBRARY to the library's full path")


def library():
    """The loaded engine, loading it on first use."""
    lib = _loaded
    return lib if lib is not None else load_library()


def version():
    """The engine's "MAJOR.MINOR.PATCH"."""
    return library().pattlik_version().decode()


def default_options():
    """An Options filled by pattlik_options_init."""
    options = Options()
    library().pattlik_options_init(ctypes.byref(options))
    return options


def check(code, function):
    """Raises for a pattlik_code other than PATTLIK_OK, with the engine's
    message.  Call it straight after the call, on the same thread: the
    message is kept per thread until the next engine call."""
    if code == OK:
        return
    message = (library().pattlik_last_error() or b"").decode(errors="replace")
    text = f"{function}: {message or CODE_NAMES.get(code, f'code {code}')}"
    if code in (E_ARGUMENT, E_DATA, E_PRIOR):
        raise ValueError(text)
    if code == E_NOMEM:
        raise MemoryError(text)
    raise RuntimeError(f"{text} ({CODE_NAMES.get(code, f'code {code}')})")


_DTYPES = {ctypes.c_double: "float64", ctypes.c_int: "intc", ctypes.c_int64: "int64"}


def pointer(array, ctype):
    """The address of a C-contiguous numpy array as a ctypes pointer to
    ``ctype`` (c_double, c_int or c_int64), refusing an array whose element
    type or layout would be misread."""
    import numpy as np

    if array.dtype != np.dtype(_DTYPES[ctype]):
        raise TypeError(f"array of {array.dtype} passed as {ctype.__name__}")
    if not array.flags.c_contiguous:
        raise ValueError("array is not C-contiguous")
    return array.ctypes.data_as(ctypes.POINTER(ctype))
