"""Scores of normal-model parameter draws against data with missing values.

    import numpy as np, pattlik
    pats = pattlik.Patterns(data)            # q x p, NaN for missing
    scores = pattlik.loglik(pats, mu, sigma) # mu (M, p), sigma (M, p, p)

The shared library is found through PATTLIK_LIBRARY, next to this package or
on the system loader path; ``load_library(path)`` chooses one explicitly.
Calls from several Python threads take turns; ``threads=k`` scores one
call's draws in k threads.
"""
from ._loader import load_library
from .errors import PattlikError, PattlikWarning
from .patterns import Patterns
from .scoring import loglik, logpost
from .stats import PatternStats

__all__ = ["Patterns", "loglik", "logpost", "load_library", "PattlikError", "PattlikWarning"]
