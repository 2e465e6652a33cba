"""Calls made at the same time from several of the caller's own threads."""
import os
import threading
import warnings

import numpy as np

import pattlik

P = 4
ROUNDS = 40
DATA = np.random.default_rng(11).normal(size=(12, P))
MU = np.zeros((3, P))
SIGMA = np.tile(np.eye(P), (3, 1, 1))


def failing_at_order(k):
    """Draws whose covariance first fails to be positive definite in its
    leading k by k block, which the report names."""
    sigma = SIGMA.copy()
    sigma[1, k - 1, k - 1] = -1.0
    return sigma


def test_overlapping_calls_keep_their_own_reports_and_leave_fd1_intact(capfd):
    expected = pattlik.loglik(DATA, MU, SIGMA)
    problems = []
    start = threading.Barrier(P)

    def caller(k):
        start.wait()
        try:
            for _ in range(ROUNDS):
                # The package's own threads nest inside the caller's.
                if not np.array_equal(pattlik.loglik(DATA, MU, SIGMA, threads=k), expected):
                    problems.append("a good call scored differently")
                try:
                    pattlik.loglik(DATA, MU, failing_at_order(k))
                    problems.append("a failing call returned")
                except pattlik.PattlikError as error:
                    report = error.report
                    if report.count("FATAL") != 1 or f"leading {k} by {k} " not in report:
                        problems.append(f"order {k} got the report {report!r}")
        except Exception as error:  # noqa: BLE001 - reported below, not lost in the thread
            problems.append(repr(error))

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        callers = [threading.Thread(target=caller, args=(k,)) for k in range(1, P + 1)]
        for thread in callers:
            thread.start()
        for thread in callers:
            thread.join()
    assert problems == [], f"{len(problems)} problems, first ones: {problems[:3]}"
    assert [str(w.message) for w in caught if issubclass(w.category, pattlik.PattlikWarning)] == []
    print("printed afterwards", flush=True)
    os.write(1, b"written to fd 1 afterwards\n")
    assert capfd.readouterr().out == "printed afterwards\nwritten to fd 1 afterwards\n"
