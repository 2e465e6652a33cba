"""Finding and loading the shared library."""
import ctypes
import ctypes.util
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    _FILE_NAMES = ("pattlik.dll",)
elif sys.platform == "darwin":
    _FILE_NAMES = ("libpattlik.1.dylib", "libpattlik.dylib")
else:
    _FILE_NAMES = ("libpattlik.so.1", "libpattlik.so")

_loaded = None


def _candidates():
    """Places to try, in order.  A set PATTLIK_LIBRARY is the only one: a
    mistyped path should be reported, not covered by some other copy."""
    explicit = os.environ.get("PATTLIK_LIBRARY")
    if explicit:
        return [("PATTLIK_LIBRARY", explicit)]
    places = [("next to the package", os.path.join(_HERE, name)) for name in _FILE_NAMES]
    found = ctypes.util.find_library("pattlik")
    if found:
        places.append(("system loader (find_library)", found))
    places += [("system loader", name) for name in _FILE_NAMES[:1]]
    return places


def _declare(lib):
    for name, nargs in (("secdb", 11), ("thrdb", 15)):
        fn = getattr(lib, name)
        fn.restype = ctypes.c_int
        fn.argtypes = [ctypes.c_void_p] * nargs  # addresses of float64 storage
    return lib


def load_library(path=None):
    """Loads the library from ``path``, or else from PATTLIK_LIBRARY, the
    package directory or the system loader path, and keeps it for later calls.
    Raises OSError listing every place tried."""
    global _loaded
    places = [("argument", path)] if path else _candidates()
    failures = []
    for where, name in places:
        try:
            _loaded = _declare(ctypes.CDLL(name))
            return _loaded
        except (OSError, AttributeError) as exc:
            failures.append(f"  {where}: {name}: {exc}")
    raise OSError("libpattlik could not be loaded; tried:\n" + "\n".join(failures)
                  + "\nset PATTLIK_LIBRARY to the library's full path")


def library():
    """The loaded library, loading it on first use."""
    return _loaded if _loaded is not None else load_library()
