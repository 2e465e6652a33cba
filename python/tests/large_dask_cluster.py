"""Summaries of data larger than one block on a two-worker Dask cluster,
against the same rows held in memory.

Writes --rows rows (default 10 million) of --vars variables as --files .npy
files, summarises them on a LocalCluster of --workers processes from a
dask.array built on the files, and compares:
  - the summaries with PatternStats.from_rows over all rows in memory, and
  - the scores of --draws draws from those summaries with the scores from
    the engine's own preparation of all rows (pattlik_data_from_rows).
Exits 1 when any differs by more than 1e-12 relative.  Not a pytest test:

    PATTLIK_ENGINE_LIBRARY=build/libpattlik_engine.so \\
        /usr/bin/python3 python/tests/large_dask_cluster.py [--rows N] [--dir DIR]
"""
import argparse
import ctypes
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import numpy as np  # noqa: E402

OFFSETS = np.array([40.0, 180.0, 10.0, 78.0, 1e6, -3.0, 0.0, 2.5e4, 7.0, -900.0])
SPREADS = np.array([30.0, 90.0, 3.5, 9.5, 1.0, 0.2, 1.0, 40.0, 2.0, 15.0])
TOL = 1e-12


def variable_scales(p):
    reps = -(-p // OFFSETS.size)
    return np.tile(OFFSETS, reps)[:p], np.tile(SPREADS, reps)[:p]


def write_files(folder, rows, p, files, seed=20261224):
    """rows x p correlated values in ``files`` .npy files: each value missing
    with probability 0.05, every 50th row also missing its first three
    variables, every 10007th row missing entirely.  Returns the paths."""
    offset, spread = variable_scales(p)
    mix = np.random.default_rng(seed).normal(size=(p, p)) * 0.3 + np.eye(p)
    bounds = np.linspace(0, rows, files + 1).astype(np.int64)
    paths = []
    for k in range(files):
        rng = np.random.default_rng([seed, k])
        first, n = bounds[k], bounds[k + 1] - bounds[k]
        y = offset + (rng.normal(size=(n, p)) @ mix) * spread
        y[rng.random(y.shape) < 0.05] = np.nan
        index = np.arange(first, first + n)
        y[(index % 50 == 0), :3] = np.nan
        y[(index % 10007 == 0)] = np.nan
        path = os.path.join(folder, f"rows-{k:03d}.npy")
        np.save(path, y)
        paths.append(path)
    return paths


def dask_array_of(paths):
    import dask
    import dask.array as da

    blocks = []
    for path in paths:
        shape = np.load(path, mmap_mode="r").shape
        blocks.append(da.from_delayed(dask.delayed(np.load)(path), shape=shape,
                                      dtype=np.float64))
    return da.concatenate(blocks, axis=0)


def local_cluster(workers):
    import distributed

    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address=None)


def draws_for(stats, count, seed=5):
    """Draws near the data: means and covariances from the summaries of the
    fully observed pattern, perturbed."""
    rng = np.random.default_rng(seed)
    full = stats[tuple(range(stats.p))]
    cov = full.scatter / full.n
    sd = np.sqrt(np.diag(cov))
    mu = full.mean + rng.normal(size=(count, stats.p)) * sd * 0.05
    sigma = []
    for _ in range(count):
        a = np.eye(stats.p) + rng.normal(size=cov.shape) * 0.02
        sigma.append(a @ cov @ a.T)
    return mu, np.array(sigma)


def engine_from_rows(rows):
    from pattlik import _engine
    from pattlik.stats import EngineData

    y = np.ascontiguousarray(rows.T)
    handle = _engine.DataPtr()
    code = _engine.library().pattlik_data_from_rows(
        _engine.pointer(y, ctypes.c_double), rows.shape[0], rows.shape[1], rows.shape[0],
        ctypes.byref(handle))
    _engine.check(code, "pattlik_data_from_rows")
    return EngineData(handle)


def worst_difference(a, b):
    """Largest difference of two PatternStats, relative to each element's
    scale (|mean| + sd for means, sqrt(C_ii C_jj) for scatters)."""
    assert a.keys() == b.keys() and a.skipped_rows == b.skipped_rows
    worst = 0.0
    for key in a:
        x, y = a[key], b[key]
        assert x.n == y.n
        d = np.diag(y.scatter)
        size = np.abs(y.mean) + np.sqrt(d / y.n)
        worst = max(worst, float(np.max(np.abs(x.mean - y.mean) / size)))
        scale = np.sqrt(np.outer(d, d)) + 1e-300
        worst = max(worst, float(np.max(np.abs(x.scatter - y.scatter) / scale)))
    return worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--vars", type=int, default=10)
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--draws", type=int, default=50)
    parser.add_argument("--dir", help="folder for the files (default: a temporary one, removed)")
    args = parser.parse_args()

    from pattlik.dask import stats_from_dask
    from pattlik.stats import PatternStats

    folder = args.dir or tempfile.mkdtemp(prefix="pattlik-large-")
    os.makedirs(folder, exist_ok=True)
    try:
        t0 = time.perf_counter()
        paths = write_files(folder, args.rows, args.vars, args.files)
        size = sum(os.path.getsize(p) for p in paths)
        print(f"wrote {args.rows} rows x {args.vars} variables, {size / 2**20:.0f} MiB in "
              f"{len(paths)} files, in {time.perf_counter() - t0:.1f} s")

        x = dask_array_of(paths)
        t0 = time.perf_counter()
        with local_cluster(args.workers) as cluster:
            import distributed

            with distributed.Client(cluster):
                started = time.perf_counter()
                stats = stats_from_dask(x)
                summarised = time.perf_counter() - started
        total = time.perf_counter() - t0
        print(f"cluster of {args.workers} workers: summarised in {summarised:.2f} s "
              f"({args.rows / summarised:.3g} rows/s), {total:.1f} s with its start and stop; "
              f"{len(stats)} patterns, {stats.skipped_rows} empty rows")

        t0 = time.perf_counter()
        rows = np.concatenate([np.load(p) for p in paths])
        whole = PatternStats.from_rows(rows)
        print(f"in memory: summarised in {time.perf_counter() - t0:.2f} s, one process")
        stats_diff = worst_difference(stats, whole)

        mu, sigma = draws_for(whole, args.draws)
        t0 = time.perf_counter()
        with engine_from_rows(rows) as prepared:
            print(f"engine from rows: prepared in {time.perf_counter() - t0:.2f} s")
            want, want_status = prepared.score(mu, sigma)
        del rows
        with stats.to_engine() as data:
            got, got_status = data.score(mu, sigma)
        ok = want_status == 0
        score_diff = float(np.max(np.abs(got[ok] - want[ok]) / np.abs(want[ok])))
        print(f"summaries vs in memory: largest relative difference {stats_diff:.2e}")
        print(f"scores of {args.draws} draws ({int(ok.sum())} scored): largest relative "
              f"difference {score_diff:.2e}; statuses equal: "
              f"{bool(np.array_equal(got_status, want_status))}")
        good = (stats_diff <= TOL and score_diff <= TOL and ok.all()
                and np.array_equal(got_status, want_status))
        print("PASS" if good else "FAIL")
        return 0 if good else 1
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
