"""Calls made at the same time from several of the caller's own threads on
one Data and one Prior."""
import threading
import warnings

import numpy as np

import pattlik

P = 4
ROUNDS = 40
ROWS = np.random.default_rng(11).normal(size=(12, P))
ROWS[::3, 1] = np.nan
MU = np.zeros((3, P))
SIGMA = np.tile(np.eye(P), (3, 1, 1))


def failing_at_order(k):
    """Draws whose middle one has a negative variance k - 1."""
    sigma = SIGMA.copy()
    sigma[1, k - 1, k - 1] = -1.0
    return sigma


def test_overlapping_calls_keep_their_own_scores_statuses_and_warnings():
    data = pattlik.Data(ROWS)
    prior = pattlik.Prior(np.zeros(P), 0.5, P + 2.0, np.eye(P))
    expected = data.loglik(MU, SIGMA).score
    expected_post = data.logpost(MU, SIGMA, prior).score
    problems = []
    start = threading.Barrier(P)

    def caller(k):
        start.wait()
        try:
            for _ in range(ROUNDS):
                # The engine's own threads nest inside the caller's.
                if data.loglik(MU, SIGMA, threads=k).score.tobytes() != expected.tobytes():
                    problems.append("a good call scored differently")
                if data.logpost(MU, SIGMA, prior).score.tobytes() != expected_post.tobytes():
                    problems.append("a good logpost scored differently")
                got = data.loglik(MU, failing_at_order(k))
                if got.status.tolist() != [0, 2, 0] or got.score[1] != -np.inf:
                    problems.append(f"order {k}: statuses {got.status.tolist()}")
        except Exception as error:  # noqa: BLE001 - reported below, not lost in the thread
            problems.append(repr(error))

    # One record of warnings for all: catch_warnings is process-wide.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        callers = [threading.Thread(target=caller, args=(k,)) for k in range(1, P + 1)]
        for thread in callers:
            thread.start()
        for thread in callers:
            thread.join()
    assert problems == [], f"{len(problems)} problems, first ones: {problems[:3]}"
    messages = [str(w.message) for w in caught]
    assert len(messages) == P * ROUNDS
    for k in range(1, P + 1):
        with warnings.catch_warnings(record=True) as alone:
            warnings.simplefilter("always")
            data.loglik(MU, failing_at_order(k))
        assert messages.count(str(alone[0].message)) == ROUNDS
