"""Data: made once from rows by the engine, its patterns and counts read back
from the engine, masks honoured, refusals."""
import numpy as np
import pytest

import pattlik

N = np.nan


@pytest.mark.parametrize("rows, patterns, skipped", [
    ([[1, N, 3], [N, N, N], [4, 5, 6], [7, N, 9], [N, 2, N], [1, 2, 3]],
     (((0, 2), 2), ((0, 1, 2), 2), ((1,), 1)), 1),
    ([[1, 2], [3, 4]], (((0, 1), 2),), 0),
    ([[N, 1], [2, N], [N, 3], [4, N]], (((1,), 2), ((0,), 2)), 0),
    ([[5.0]], (((0,), 1),), 0),
])
def test_patterns_in_order_of_first_row_and_all_missing_rows_skipped(rows, patterns, skipped):
    data = pattlik.Data(np.array(rows, dtype=float))
    assert data.patterns == patterns
    assert data.skipped_rows == skipped
    assert data.nrows == sum(n for _, n in patterns) == len(rows) - skipped
    assert data.nvars == len(rows[0]) and data.npatterns == len(patterns)
    assert isinstance(data.patterns, tuple)
    assert all(isinstance(v, tuple) and isinstance(n, int) for v, n in data.patterns)


def test_counts_cannot_be_changed_and_the_source_array_is_copied(problem):
    y, mu, sigma = problem
    y = y.copy()
    data = pattlik.Data(y)
    before = data.loglik(mu, sigma).score
    for name in ("nvars", "nrows", "skipped_rows", "patterns", "names"):
        with pytest.raises(AttributeError):
            setattr(data, name, 1)
    with pytest.raises(TypeError):
        data.patterns[0] = ((0,), 1)
    y[:] = 0.0
    np.testing.assert_array_equal(data.loglik(mu, sigma).score, before)


def test_a_masked_value_is_missing_whatever_it_holds(problem):
    y, mu, sigma = problem
    missing = np.isnan(y)
    # Masked cells hold values that would change every score, an infinite
    # one among them; a NaN left unmasked is missing too.
    filled = np.where(missing, 1e6, y)
    filled[0, 0] = np.inf
    mask = missing.copy()
    mask[0, 0] = True
    masked = np.ma.masked_array(filled, mask=mask)
    masked[5, 1] = np.ma.masked  # a value dropped through the mask only
    plain = y.copy()
    plain[0, 0] = plain[5, 1] = np.nan
    got = pattlik.Data(masked)
    want = pattlik.Data(plain)
    assert got.patterns == want.patterns and got.skipped_rows == want.skipped_rows
    np.testing.assert_array_equal(got.loglik(mu, sigma).score, want.loglik(mu, sigma).score)
    unmasked_nan = np.ma.masked_array(y, mask=np.zeros_like(missing))
    assert pattlik.Data(unmasked_nan).patterns == pattlik.Data(y).patterns


@pytest.mark.parametrize("array, error, message", [
    (np.array([[1.0, 2.0], [3.0, -np.inf]]), ValueError, "row 1, column 1"),
    (np.array([1.0, 2.0]), ValueError, "q x p"),
    (np.zeros((3, 0)), ValueError, "q x p"),
    (np.full((2, 3), np.nan), ValueError, "observed"),
    (np.zeros((0, 3)), ValueError, "observed"),
    (np.array([["1", "2"]]), TypeError, "real"),
    (np.array([[1 + 2j, 0]]), TypeError, "real"),
    (np.array([[True, False]]), TypeError, "real"),
])
def test_unusable_data_is_refused(array, error, message):
    with pytest.raises(error, match=message):
        pattlik.Data(array)


def test_names_are_kept_and_checked():
    y = np.array([[1.0, 2.0], [3.0, 5.0]])
    assert pattlik.Data(y, names=["a", "b"]).names == ("a", "b")
    assert pattlik.Data(y).names is None
    for names, message in ((["a"], "1 names"), (["a", "a"], "repeat"), ("ab", "one string")):
        with pytest.raises((ValueError, TypeError), match=message):
            pattlik.Data(y, names=names)


def test_a_data_frame_gives_its_column_names():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"x": [1.0, None, 3.0], "y": [2.0, 4.0, None]})
    data = pattlik.Data(frame)
    assert data.names == ("x", "y")
    assert data.patterns == (((0, 1), 1), ((1,), 1), ((0,), 1))


def test_patterns_is_the_old_name_of_data():
    assert pattlik.Patterns is pattlik.Data


def test_data_pickle_as_what_they_were_made_from(problem):
    import pickle

    y, mu, sigma = problem
    for data in (pattlik.Data(y, names=list("abcd")),
                 pattlik.Data.from_stats(pattlik.PatternStats.from_rows(y + 1e6))):
        again = pickle.loads(pickle.dumps(data))
        assert (again.patterns, again.names, again.skipped_rows) == \
            (data.patterns, data.names, data.skipped_rows)
        assert again.loglik(mu, sigma).score.tobytes() == data.loglik(mu, sigma).score.tobytes()


def test_labelled_draws_must_be_in_the_datas_order():
    pd = pytest.importorskip("pandas")
    data = pattlik.Data(pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [10.0, 20.0, 30.0]}))
    with pytest.raises(ValueError, match="draws are taken by position"):
        data.loglik(pd.Series([20.0, 2.0], index=["b", "a"]), np.eye(2))
    right = data.loglik(pd.Series([2.0, 20.0], index=["a", "b"]), np.eye(2)).score
    assert right == data.loglik(np.array([2.0, 20.0]), np.eye(2)).score
