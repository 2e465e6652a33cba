"""Rows per second of summarising .npy files on LocalClusters of 1, 2 and 4
worker processes (one thread each), and each worker's peak resident memory
against the size of the data.

    /usr/bin/python3 python/tests/measure_dask.py [--rows N] [--workers 1,2,4]

The files are written first (so they are read from the page cache), and each
cluster summarises them once untimed, so that imports and first-touch costs
stay out of the timed runs.  A worker's peak is its VmHWM, reset before the
timed runs (Linux /proc/self/clear_refs).  Numpy's BLAS is held to one thread
per process unless --blas-threads says otherwise.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def _status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return _status_kib("VmRSS")


def peak_and_current():
    return _status_kib("VmHWM"), _status_kib("VmRSS")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--vars", type=int, default=10)
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per cluster (best kept)")
    parser.add_argument("--blas-threads", default="1")
    parser.add_argument("--dir", help="folder for the files (default: a temporary one, removed)")
    args = parser.parse_args()
    # Before numpy is imported, here and in the workers this process spawns.
    for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[name] = args.blas_threads

    sys.path.insert(0, HERE)
    sys.path.insert(0, os.path.join(HERE, ".."))
    import distributed

    from large_dask_cluster import dask_array_of, local_cluster, write_files
    from pattlik.dask import stats_from_dask

    folder = args.dir or tempfile.mkdtemp(prefix="pattlik-measure-")
    os.makedirs(folder, exist_ok=True)
    try:
        paths = write_files(folder, args.rows, args.vars, args.files)
        data_mib = sum(os.path.getsize(p) for p in paths) / 2**20
        print(f"data: {args.rows} rows x {args.vars} variables, {data_mib:.0f} MiB in "
              f"{len(paths)} files of {data_mib / len(paths):.0f} MiB; "
              f"{os.cpu_count()} processors here")
        print("workers  best s  rows/s      peak MiB per worker (before the runs)")
        for workers in (int(w) for w in args.workers.split(",")):
            with local_cluster(workers) as cluster, distributed.Client(cluster) as client:
                client.wait_for_workers(workers)
                # Untimed: imports, first touch.  Each run gets a fresh array
                # (new keys), so that no result of a run is reused by the next.
                stats_from_dask(dask_array_of(paths))
                before = client.run(reset_peak)
                times = []
                for _ in range(args.repeat):
                    x = dask_array_of(paths)
                    t0 = time.perf_counter()
                    stats = stats_from_dask(x)
                    times.append(time.perf_counter() - t0)
                peaks = client.run(peak_and_current)
            best = min(times)
            peak = ", ".join(f"{peaks[w][0] / 1024:.0f} ({before[w] / 1024:.0f})"
                             for w in sorted(peaks))
            print(f"{workers:7d}  {best:6.2f}  {args.rows / best:.3g}  {peak}")
        print(f"({len(stats)} patterns; timed runs: {args.repeat} per cluster, the best shown)")
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
