"""Grouping of rows by missing-data pattern and the arguments built from it."""
import numpy as np
import pytest

import pattlik

N = np.nan


@pytest.mark.parametrize("rows, order, observed, counts, dropped", [
    ([[1, N, 3], [N, N, N], [4, 5, 6], [7, N, 9], [N, 2, N], [1, 2, 3]],
     [0, 3, 2, 5, 4], [(0, 2), (0, 1, 2), (1,)], [2, 2, 1], [1]),
    ([[1, 2], [3, 4]], [0, 1], [(0, 1)], [2], []),
    ([[N, 1], [2, N], [N, 3], [4, N]], [0, 2, 1, 3], [(1,), (0,)], [2, 2], []),
    ([[N, N], [N, N]], [], [], [], [0, 1]),
])
def test_grouping_is_stable_and_drops_all_missing_rows(rows, order, observed, counts, dropped):
    data = np.array(rows, dtype=float)
    pats = pattlik.Patterns(data)
    assert pats.order.tolist() == order
    assert pats.observed == observed
    assert pats.counts.tolist() == counts
    assert pats.dropped.tolist() == dropped
    np.testing.assert_array_equal(pats.ydata, data[order])
    assert pats.patrow.tolist() == (1 + np.concatenate([[0], np.cumsum(counts)])).tolist()
    assert pats.patnvar.tolist() == [len(v) for v in observed]
    for k, variables in enumerate(observed):
        assert pats.patvar[k, :len(variables)].tolist() == [v + 1 for v in variables]


def test_arguments_are_column_major_doubles():
    pats = pattlik.Patterns(np.arange(12).reshape(4, 3))
    for a in (pats.ydata, pats.patrow, pats.patnvar, pats.patvar):
        assert a.dtype == np.float64 and a.flags.f_contiguous


@pytest.mark.parametrize("data, error", [
    (np.array([[1.0, np.inf]]), ValueError),
    (np.array([1.0, 2.0]), ValueError),
    (np.zeros((3, 0)), ValueError),
    (np.array([["1", "2"]]), TypeError),
    (np.array([[1 + 2j, 0]]), TypeError),
])
def test_unusable_data_is_refused(data, error):
    with pytest.raises(error):
        pattlik.Patterns(data)
