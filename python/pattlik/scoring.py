"""The first interface: functions of data or Data returning bare scores.

New code calls ``Data.loglik`` and ``Data.logpost``, which return each
draw's status too (and gradients on request).
"""
from .data import Data, Prior
from .draws import checked_draws


def _as_data(data_or_patterns):
    return data_or_patterns if isinstance(data_or_patterns, Data) else Data(data_or_patterns)


def _scores(data, prior, mu, sigma, threads):
    mu, sigma, single = checked_draws(mu, sigma, data.nvars)
    # stacklevel: a warning names the caller of loglik or logpost.
    result = data._score(prior, mu, sigma, threads, False, False, False, stacklevel=4)
    return float(result.score[0]) if single else result.score


def loglik(data_or_patterns, mu, sigma, *, threads=1):
    """Observed-data log-likelihood of each draw, without the 2*pi constant:
    ``Data.loglik(...).score``.

    ``data_or_patterns`` is a q x p array with NaN for missing values or a
    Data (``Patterns``) made from one.  ``mu`` is (p,) and ``sigma`` (p, p)
    for one draw, giving a float, or (M, p) and (M, p, p) for M draws,
    giving an array of M scores; only the upper triangle of each sigma is
    read, and what is read must be finite (ValueError otherwise).
    ``threads`` splits the draws over that many threads, with the same
    scores bit for bit.  A draw whose covariance is not positive definite
    scores -inf, with a PattlikWarning.
    """
    data = _as_data(data_or_patterns)
    return _scores(data, None, mu, sigma, threads)


def logpost(data_or_patterns, mu, sigma, mu0, kappa0, nu0, lambda0, *, threads=1):
    """``loglik`` plus the log of a normal-inverse-Wishart prior density
    without constants: -0.5 * ((nu0 + p + 2) logdet(sigma)
    + tr(sigma^-1 (lambda0 + kappa0 (mu - mu0)(mu - mu0)'))).

    ``mu0`` is (p,), ``kappa0`` and ``nu0`` scalars, ``lambda0`` (p, p) with
    both triangles used; a prior that is not proper is refused (ValueError).
    Arguments and results otherwise as for ``loglik``.
    """
    data = _as_data(data_or_patterns)
    prior = Prior(mu0, kappa0, nu0, lambda0)
    if prior.p != data.nvars:
        raise ValueError(f"mu0 and lambda0 are over {prior.p} variables, the data {data.nvars}")
    return _scores(data, prior, mu, sigma, threads)
