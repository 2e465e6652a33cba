"""Scores of normal-model parameter draws against data with missing values.

    import numpy as np, pattlik
    data = pattlik.Data(y)                # q x p, NaN (or a mask) for missing
    s = data.loglik(mu, sigma)            # mu (M, p), sigma (M, p, p)
    s.score, s.status                     # a score and a Status per draw

``Data.logpost`` adds a ``Prior``; ``gradient=True`` the gradients;
``Data.fit`` gives the maximum-likelihood estimate, ``Data.impute`` completed
rows and ``Data.from_stats`` Data from per-pattern summaries.

The engine library is found through PATTLIK_ENGINE_LIBRARY, next to this
package or on the system loader path; ``load_library(path)`` chooses one
explicitly.
"""
from ._engine import load_library, version as engine_version
from .data import Data, Fit, Prior, Scores, Status
from .errors import PattlikWarning
from .scoring import loglik, logpost
from .stats import PatternStats

#: The first interface's name for Data.
Patterns = Data

__all__ = ["Data", "Prior", "Scores", "Status", "Fit", "PatternStats", "loglik", "logpost",
           "Patterns", "load_library", "engine_version", "PattlikWarning"]
