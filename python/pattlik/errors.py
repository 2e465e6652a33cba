"""Warnings issued on the engine's statuses."""


class PattlikWarning(UserWarning):
    """Some draws could not be scored (their score is -inf), or an estimate
    did not converge."""
