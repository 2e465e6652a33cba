"""Mergeable per-pattern summaries, scoring them through the engine, and
their Dask path, against plain computations in extended precision."""
import ctypes
import math
import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

from pattlik import _engine
from pattlik.stats import PatternStats, merge, to_engine

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "..", "include", "pattlik_engine.h")
TOL = 1e-12


# ---- data and plain reference ----------------------------------------------

def make_rows(rng, q, p, offset, spread, missing=0.3, empty_rows=3):
    """q rows of p correlated variables around ``offset``, each value missing
    with probability ``missing``, a few rows missing entirely."""
    mix = rng.normal(size=(p, p)) * 0.4 + np.eye(p)
    y = offset + (rng.normal(size=(q, p)) @ mix) * spread
    y[rng.random(y.shape) < missing] = np.nan
    y[rng.choice(q, size=min(empty_rows, q), replace=False)] = np.nan
    return y


def plain_stats(rows):
    """Row count, mean and centred scatter per pattern in one pass over all
    rows, in long double, written out; and the count of all-missing rows."""
    groups, skipped = {}, 0
    for row in rows:
        key = tuple(int(j) for j in np.flatnonzero(~np.isnan(row)))
        if not key:
            skipped += 1
            continue
        groups.setdefault(key, []).append(row[list(key)])
    out = {}
    for key, values in groups.items():
        y = np.array(values, dtype=np.longdouble)
        mean = y.sum(axis=0) / len(y)
        d = y - mean
        out[key] = (len(y), mean, d.T @ d)
    return out, skipped


def assert_matches(stats, rows):
    want, skipped = plain_stats(rows)
    assert stats.skipped_rows == skipped
    assert stats.keys() == tuple(sorted(want))
    for key, (n, mean, scatter) in want.items():
        got = stats[key]
        assert got.vars == key and got.n == n
        sd = np.sqrt(np.diag(scatter) / n).astype(float)
        size = np.abs(mean).astype(float) + sd
        assert np.all(np.abs((got.mean - mean).astype(float)) <= TOL * size), key
        # Relative to the scale of each element: sqrt(C_ii C_jj).
        scale = np.sqrt(np.outer(np.diag(scatter), np.diag(scatter))).astype(float)
        err = np.abs((got.scatter - scatter).astype(float))
        assert np.all(err <= TOL * scale + 1e-300), (key, float(np.max(err / (scale + 1e-300))))


def random_split(rng, q, parts):
    """Cut points for ``parts`` blocks of rows, some empty or of one row."""
    cuts = np.sort(rng.integers(0, q + 1, size=parts - 1))
    cuts[: max(1, parts // 5)] = cuts[0]  # a run of empty blocks
    return np.concatenate([[0], np.sort(cuts), [q]])


CASES = [  # (offset, spread, p)
    (0.0, 1.0, 5),
    (1e6, 1.0, 5),         # far from zero: a one-pass sum of squares would lose ~12 digits
    (-3e8, 0.5, 4),
    (np.array([40.0, 180.0, 10.0, 78.0]), np.array([30.0, 90.0, 3.5, 9.5]), 4),
]


# ---- summaries and merging --------------------------------------------------

@pytest.mark.parametrize("offset,spread,p", CASES)
def test_one_block_matches_plain(offset, spread, p):
    rng = np.random.default_rng(1)
    rows = make_rows(rng, 3000, p, offset, spread)
    assert_matches(PatternStats.from_rows(rows), rows)


@pytest.mark.parametrize("offset,spread,p", CASES)
def test_any_split_merged_in_any_order_matches_one_pass(offset, spread, p):
    rng = np.random.default_rng(2)
    q = 4000
    rows = make_rows(rng, q, p, offset, spread)
    for trial, nparts in enumerate((2, 7, 40, 400)):
        rows = rows[rng.permutation(q)]
        cuts = random_split(rng, q, nparts)
        parts = [PatternStats.from_rows(rows[a:b]) for a, b in zip(cuts[:-1], cuts[1:])]
        order = rng.permutation(len(parts))
        folded = parts[order[0]]
        for k in order[1:]:
            folded = folded + parts[k] if trial % 2 else PatternStats.merge(parts[k], folded)
        assert_matches(folded, rows)
        assert_matches(merge(*[parts[k] for k in order]), rows)
    assert_matches(sum(parts), rows)


def test_single_rows_merged_one_by_one():
    # Each row its own block: every merge adds a block of one row to a large one.
    rng = np.random.default_rng(3)
    rows = make_rows(rng, 1500, 3, 1e6, 1.0, missing=0.2)
    folded = PatternStats.from_rows(rows[:1])
    for i in range(1, len(rows)):
        folded = folded.merge(PatternStats.from_rows(rows[i:i + 1]))
    assert_matches(folded, rows)


def test_patterns_on_one_side_only_are_kept():
    rng = np.random.default_rng(4)
    a = rng.normal(size=(30, 3)) + 5.0
    b = rng.normal(size=(20, 3)) - 2.0
    a[:, 2] = np.nan          # a: pattern (0, 1) only
    b[:10, :2] = np.nan       # b: (2,) and (0, 1, 2)
    b[15] = np.nan            # and an empty row
    sa, sb = PatternStats.from_rows(a), PatternStats.from_rows(b)
    assert sa.keys() == ((0, 1),) and sb.keys() == ((0, 1, 2), (2,))
    for merged in (sa + sb, sb + sa):
        assert merged.keys() == ((0, 1), (0, 1, 2), (2,))
        assert merged.nrows == 49 and merged.skipped_rows == 1
        assert_matches(merged, np.vstack([a, b]))


def test_many_variables_and_degenerate_blocks():
    rng = np.random.default_rng(5)
    rows = make_rows(rng, 300, 70, 100.0, 2.0, missing=0.02)  # patterns beyond 64 variables
    rows[:20, 3:] = np.nan
    assert_matches(PatternStats.from_rows(rows), rows)
    empty = PatternStats.from_rows(np.empty((0, 70)))
    assert len(empty) == 0 and empty.nrows == 0 and empty.p == 70
    one = PatternStats.from_rows(rows[21:22])
    assert one[one.keys()[0]].n == 1 and not one[one.keys()[0]].scatter.any()
    assert_matches(empty + PatternStats.from_rows(rows) + empty, rows)
    nothing = PatternStats.from_rows(np.full((4, 2), np.nan))
    assert len(nothing) == 0 and nothing.skipped_rows == 4


@pytest.mark.parametrize("value,row,col", [(np.inf, 0, 0), (-np.inf, 6, 2), (np.inf, 9, 1)])
def test_infinite_values_are_refused(value, row, col):
    rows = np.arange(30.0).reshape(10, 3)
    rows[2, 1] = np.nan
    rows[row, col] = value
    with pytest.raises(ValueError, match=rf"infinite value {value}.* row {100 + row}, "
                                         rf"column {col}"):
        PatternStats.from_rows(rows, first_row=100)


@pytest.mark.parametrize("block,error", [
    (np.zeros(5), ValueError),
    (np.zeros((3, 0)), ValueError),
    (np.array([["a", "b"]]), TypeError),
    (np.ones((2, 2), dtype=complex), TypeError),
])
def test_blocks_that_are_not_real_matrices_are_refused(block, error):
    with pytest.raises(error):
        PatternStats.from_rows(block)


def test_immutable_and_picklable():
    rng = np.random.default_rng(6)
    s = PatternStats.from_rows(make_rows(rng, 200, 4, 1e6, 1.0), names="abcd")
    with pytest.raises(AttributeError):
        s.foo = 1
    with pytest.raises(AttributeError):
        s._p = 3
    summary = s[s.keys()[0]]
    with pytest.raises(ValueError):
        summary.scatter[0, 0] = 1.0
    with pytest.raises(ValueError):
        summary.mean[0] = 1.0
    for copy in (pickle.loads(pickle.dumps(s)), PatternStats(s.p, s.values(), s.skipped_rows,
                                                            s.names)):
        assert copy.keys() == s.keys() and copy.names == ("a", "b", "c", "d")
        assert copy.skipped_rows == s.skipped_rows
        for key in s:
            for x, y in zip(copy[key], s[key]):
                assert np.array_equal(x, y)


def test_given_summaries_are_checked():
    good = ((0, 2), 3, [1.0, 2.0], [[2.0, 0.5], [0.5, 1.0]])
    assert PatternStats(3, [good]).nrows == 3
    bad = [
        ((2, 0), 3, [1.0, 2.0], np.eye(2)),              # not ascending
        ((0, 3), 3, [1.0, 2.0], np.eye(2)),              # beyond p
        ((), 3, [], np.zeros((0, 0))),                   # nothing observed
        ((0, 2), 0, [1.0, 2.0], np.eye(2)),              # no rows
        ((0, 2), 3, [1.0], np.eye(2)),                   # mean of the wrong length
        ((0, 2), 3, [1.0, np.nan], np.eye(2)),           # non-finite mean
        ((0, 2), 3, [1.0, 2.0], -np.eye(2)),             # negative diagonal
        ((0, 2), 3, [1.0, 2.0], np.eye(3)),              # scatter of the wrong shape
    ]
    for item in bad:
        with pytest.raises(ValueError):
            PatternStats(3, [item])
    with pytest.raises(ValueError, match="twice"):
        PatternStats(3, [good, good])
    with pytest.raises(TypeError):
        PatternStats(3, [((0, 2), 2.5, [1.0, 2.0], np.eye(2))])


def test_merging_mismatched_summaries_is_refused():
    a = PatternStats.from_rows(np.ones((2, 3)), names="xyz")
    with pytest.raises(ValueError, match="3 and 2 variables"):
        a + PatternStats.from_rows(np.ones((2, 2)))
    with pytest.raises(ValueError, match="named"):
        a + PatternStats.from_rows(np.ones((2, 3)), names="xyw")
    assert (a + PatternStats.from_rows(np.ones((2, 3)))).names == ("x", "y", "z")
    with pytest.raises(TypeError):
        merge(a, np.ones((2, 3)))


def test_data_frame_columns_and_missing_values():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"w": [1.0, 2.0, None, 4.0], "h": pd.array([5, None, 7, 8],
                                                                     dtype="Int64")})
    s = PatternStats.from_rows(frame)
    assert s.names == ("w", "h")
    assert_matches(s, np.array([[1.0, 5.0], [2.0, np.nan], [np.nan, 7.0], [4.0, 8.0]]))
    with pytest.raises(TypeError):
        PatternStats.from_rows(pd.DataFrame({"a": ["x", "y"]}))


# ---- the engine ---------------------------------------------------------------

def header_functions():
    text = open(HEADER).read()
    found = {}
    for name, args in re.findall(r"PATTLIK_ENGINE_API[^;(]*?\b(pattlik_\w+)\s*\(([^)]*)\)",
                                 text):
        args = args.strip()
        found[name] = 0 if args in ("", "void") else args.count(",") + 1
    return found


def test_every_header_function_has_a_prototype(engine_library):
    declared = header_functions()
    assert len(declared) >= 17
    assert set(declared) == set(_engine.PROTOTYPES)
    absent = sorted(name for name in _engine.OPTIONAL if not hasattr(engine_library, name))
    for name, nargs in declared.items():
        if name in absent:
            continue
        fn = getattr(engine_library, name)
        assert len(fn.argtypes) == nargs, name
    assert re.fullmatch(r"\d+\.\d+\.\d+", _engine.version())
    if absent:
        pytest.skip(f"this engine library lacks {absent}")


def test_an_unloadable_engine_path_is_reported(monkeypatch, engine_library):
    monkeypatch.setenv("PATTLIK_ENGINE_LIBRARY", "/nonexistent/libpattlik_engine.so")
    with pytest.raises(OSError, match="PATTLIK_ENGINE_LIBRARY: /nonexistent"):
        _engine.load_library()
    assert _engine.library() is engine_library  # the loaded one is kept


def engine_from_rows(rows):
    """The engine's own preparation of the same rows (pattlik_data_from_rows)."""
    from pattlik.stats import EngineData

    lib = _engine.library()
    y = np.ascontiguousarray(rows.T)  # column-major q x p
    handle = _engine.DataPtr()
    code = lib.pattlik_data_from_rows(_engine.pointer(y, ctypes.c_double), rows.shape[0],
                                      rows.shape[1], rows.shape[0], ctypes.byref(handle))
    _engine.check(code, "pattlik_data_from_rows")
    return EngineData(handle)


def draws_near(rng, rows, m):
    mean = np.nanmean(rows, axis=0)
    centred = np.where(np.isnan(rows), 0.0, rows - mean)
    cov = centred.T @ centred / len(rows) + np.diag(np.nanvar(rows, axis=0)) * 0.1
    sd = np.sqrt(np.diag(cov))
    mu = mean + rng.normal(size=(m, rows.shape[1])) * sd * 0.1
    sigma = []
    for _ in range(m):
        a = np.eye(rows.shape[1]) + rng.normal(size=cov.shape) * 0.05
        sigma.append(a @ cov @ a.T)
    return mu, np.array(sigma)


SCORE_CASES = [  # (offset, spread, options)
    (0.0, 1.0, {}),
    (1e6, 1.0, {}),
    (np.array([40.0, 180.0, 10.0, 78.0, 3.0]), np.array([30.0, 90.0, 3.5, 9.5, 1.0]),
     {"logdet": "exact", "with_constant": True, "threads": 3}),
]


@pytest.mark.parametrize("offset,spread,options", SCORE_CASES)
def test_scores_from_summaries_equal_scores_from_rows(engine_library, offset, spread, options):
    rng = np.random.default_rng(7)
    rows = make_rows(rng, 2500, 5, offset, spread, missing=0.25)
    # Patterns of one to three rows, which the engine keeps as rows.
    rows[:3, [0, 3]] = np.nan
    rows[3:4, [1, 2, 4]] = np.nan
    pieces = np.array_split(rows, 9)
    stats = merge(*[PatternStats.from_rows(b) for b in pieces])
    mu, sigma = draws_near(rng, rows, 12)
    sigma[3, 1, 1] = -1.0                         # not positive definite
    mu[4, 2] = np.nan                             # non-finite
    with to_engine(stats) as from_stats, engine_from_rows(rows) as from_rows:
        assert from_stats.npatterns == from_rows.npatterns == len(stats)
        assert from_stats.nrows == from_rows.nrows == stats.nrows
        assert from_stats.skipped_rows == from_rows.skipped_rows == stats.skipped_rows
        assert [from_stats.pattern(k) for k in range(len(stats))] == \
            [(key, stats[key].n) for key in stats]
        got, got_status = from_stats.score(mu, sigma, **options)
        want, want_status = from_rows.score(mu, sigma, **options)
    assert list(got_status) == list(want_status)
    assert got_status[3] == _engine.DRAW_NOT_POSITIVE_DEFINITE and got[3] == -np.inf
    assert got_status[4] == _engine.DRAW_NONFINITE and np.isnan(got[4])
    ok = got_status == _engine.DRAW_OK
    assert ok.sum() == 10
    np.testing.assert_allclose(got[ok], want[ok], rtol=TOL, atol=0)


@pytest.mark.parametrize("offset", [10.0, 1e6])
def test_exact_scores_are_the_log_density(engine_library, offset):
    rng = np.random.default_rng(8)
    rows = make_rows(rng, 300, 3, offset, 2.0)
    mu, sigma = draws_near(rng, rows, 3)
    scores, status, info = to_engine(PatternStats.from_rows(rows)).score(
        mu, sigma, logdet="exact", with_constant=True, details=True)
    assert list(status) == [0, 0, 0] and np.all(info["rcond"] > 0)
    for r in range(3):
        total = 0.0
        for row in rows:
            obs = np.flatnonzero(~np.isnan(row))
            if obs.size:
                s = sigma[r][np.ix_(obs, obs)]
                d = row[obs] - mu[r][obs]
                total -= 0.5 * (obs.size * math.log(2 * math.pi) + np.linalg.slogdet(s)[1]
                                + d @ np.linalg.solve(s, d))
        assert scores[r] == pytest.approx(total, rel=TOL)


def test_only_the_upper_triangle_is_read_and_closed_data_refuse(engine_library):
    rng = np.random.default_rng(9)
    rows = make_rows(rng, 100, 3, 0.0, 1.0)
    mu, sigma = draws_near(rng, rows, 2)
    data = to_engine(PatternStats.from_rows(rows))
    lower_garbage = sigma + np.tril(np.full((3, 3), 7.0), -1)
    assert np.array_equal(data.score(mu, sigma)[0], data.score(mu, lower_garbage)[0])
    empty_scores, empty_status = data.score(np.empty((0, 3)), np.empty((0, 3, 3)))
    assert empty_scores.shape == empty_status.shape == (0,)
    with pytest.raises(ValueError, match="sigma must be"):
        data.score(mu, sigma[:1])
    with pytest.raises(ValueError, match="logdet"):
        data.score(mu, sigma, logdet="natural")
    data.close()
    data.close()
    assert data.closed
    with pytest.raises(ValueError, match="closed"):
        data.score(mu, sigma)
    with pytest.raises(ValueError, match="nothing to prepare"):
        to_engine(PatternStats(3))


def test_engine_refusals_become_exceptions(engine_library):
    y = np.array([[1.0, np.inf]])
    handle = _engine.DataPtr()
    code = engine_library.pattlik_data_from_rows(
        _engine.pointer(np.ascontiguousarray(y.T), ctypes.c_double), 1, 2, 1,
        ctypes.byref(handle))
    assert code == _engine.E_DATA and not handle
    with pytest.raises(ValueError, match="pattlik_data_from_rows: .+"):
        _engine.check(code, "pattlik_data_from_rows")
    with pytest.raises(TypeError):
        _engine.pointer(np.zeros(3, dtype=np.int64), ctypes.c_double)


# ---- without Dask, and with it ------------------------------------------------

BLOCK_DASK = """
import sys
class Blocker:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in ("dask", "distributed"):
            raise ImportError("blocked: " + name)
sys.meta_path.insert(0, Blocker())
sys.path.insert(0, sys.argv[1])
import numpy as np
import pattlik, pattlik.stats
s = pattlik.PatternStats.from_rows(np.array([[1.0, np.nan], [2.0, 3.0], [4.0, 5.0]]))
assert s.nrows == 3 and len(s) == 2
assert not any(m.split(".")[0] in ("dask", "distributed") for m in sys.modules)
try:
    import pattlik.dask
except ImportError as exc:
    assert "needs Dask" in str(exc), exc
else:
    raise AssertionError("pattlik.dask imported without Dask")
print("ok")
"""


def test_the_package_works_without_dask():
    out = subprocess.run([sys.executable, "-c", BLOCK_DASK, os.path.join(HERE, "..")],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


try:
    import dask.array as da
except ImportError:
    da = None
needs_dask = pytest.mark.skipif(da is None, reason="dask is not installed (python3-dask)")


@needs_dask
@pytest.mark.parametrize("chunks", [(1000, 6), (377, 2), (5000, 6), ((10, 0, 3990, 1000), 3)])
def test_dask_array_equals_in_memory(chunks):
    from pattlik.dask import stats_from_dask

    rng = np.random.default_rng(10)
    rows = make_rows(rng, 5000, 6, 1e6, 1.0)
    got = stats_from_dask(da.from_array(rows, chunks=chunks), split_every=3, scheduler="sync")
    assert_matches(got, rows)
    whole = PatternStats.from_rows(rows)
    assert got.keys() == whole.keys()


@needs_dask
def test_dask_lazy_result_and_refusals():
    from pattlik.dask import stats_from_dask

    rows = make_rows(np.random.default_rng(11), 1000, 3, 0.0, 1.0)
    lazy = stats_from_dask(da.from_array(rows, chunks=(100, 3)), names="abc", compute=False)
    assert hasattr(lazy, "dask")
    s = lazy.compute(scheduler="sync")
    assert s.names == ("a", "b", "c")
    assert_matches(s, rows)
    # Blocks of unknown length, and variables split over chunks.
    keep = rows[:, 0] > -0.5
    x = da.from_array(rows, chunks=(100, 1))[da.from_array(keep, chunks=100)]
    assert math.isnan(x.chunks[0][0])
    assert_matches(stats_from_dask(x, scheduler="sync"), rows[keep])
    rows[650, 1] = -np.inf
    with pytest.raises(ValueError, match=r"block 6 \(rows from 600\).* row 650, column 1"):
        stats_from_dask(da.from_array(rows, chunks=(100, 3)), scheduler="sync")
    with pytest.raises(ValueError):
        stats_from_dask(da.zeros((4, 2, 2)))
    with pytest.raises(TypeError):
        stats_from_dask(rows)


@needs_dask
def test_dask_dataframe_equals_in_memory():
    pd = pytest.importorskip("pandas")
    dd = pytest.importorskip("dask.dataframe")
    from pattlik.dask import stats_from_dask

    rows = make_rows(np.random.default_rng(12), 3000, 4, 1e6, 1.0)
    frame = dd.from_pandas(pd.DataFrame(rows, columns=["w", "x", "y", "z"]), npartitions=7)
    got = stats_from_dask(frame, scheduler="sync")
    assert got.names == ("w", "x", "y", "z")
    assert_matches(got, rows)
    with pytest.raises(TypeError, match="'s'"):
        stats_from_dask(dd.from_pandas(pd.DataFrame({"s": ["a", "b"]}), npartitions=1))


@needs_dask
@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # from tornado, within distributed
def test_dask_on_a_local_cluster_of_two_processes():
    distributed = pytest.importorskip("distributed")
    from pattlik.dask import stats_from_dask

    rng = np.random.default_rng(13)
    rows = make_rows(rng, 200_000, 10, 50.0, 3.0, missing=0.05, empty_rows=20)
    x = da.from_array(rows, chunks=(10_000, 10))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        got = stats_from_dask(x)
    whole = PatternStats.from_rows(rows)
    assert got.keys() == whole.keys() and got.skipped_rows == whole.skipped_rows == 20
    for key in whole:
        a, b = got[key], whole[key]
        assert a.n == b.n
        np.testing.assert_allclose(a.mean, b.mean, rtol=TOL)
        scale = np.sqrt(np.outer(np.diag(b.scatter), np.diag(b.scatter)))
        assert np.all(np.abs(a.scatter - b.scatter) <= TOL * scale + 1e-300)
    # The most common patterns against the plain computation as well.
    common = sorted(whole, key=lambda k: -whole[k].n)[:3]
    keep = [tuple(np.flatnonzero(~np.isnan(r))) in common for r in rows]
    assert_matches(PatternStats(10, [got[k] for k in common]), rows[np.array(keep)])
