"""Exceptions and warnings raised on the library's reports."""


class PattlikError(RuntimeError):
    """The library abandoned a call.

    ``draw`` is the 0-based index of the first draw left unscored, ``report``
    the text the library printed, and ``scores`` the scores of all draws with
    NaN for those left unscored.
    """

    def __init__(self, draw, report, scores):
        text = report.replace("\r\n", "\n").strip("\n")
        super().__init__(f"draw {draw} (0-based) was not scored:\n{text}")
        self.draw = draw
        self.report = report
        self.scores = scores


class PattlikWarning(UserWarning):
    """The library printed a report (an ill-conditioned matrix) and went on."""
