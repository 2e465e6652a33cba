"""The program, the Python package and secdb itself give the same scores, bit
for bit, on the bundled air-quality data and draws.  (The R package's own
tests compare it with secdb on the same data.)

    check_hosts_agree.py PATTLIK_PROGRAM LIBPATTLIK EXAMPLES_DIR PYTHON_DIR
"""
import ctypes
import subprocess
import sys

import numpy as np


def read_csv(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
        rows = [[np.nan if c == "NA" else float(c) for c in line.strip().split(",")]
                for line in f if line.strip()]
    return header, np.array(rows)


def secdb_scores(library, y, draws):
    """secdb on the rows grouped by pattern: patterns by first appearance,
    rows in their order, as every host groups them."""
    keys = [tuple(np.flatnonzero(~np.isnan(row))) for row in y]
    order = []
    for key in dict.fromkeys(k for k in keys if k):
        order.append((key, [i for i, k in enumerate(keys) if k == key]))
    grouped = np.vstack([y[rows] for _, rows in order])
    q, p = grouped.shape
    g, m = len(order), draws.shape[0]
    patrow = np.cumsum([1] + [len(rows) for _, rows in order]).astype(float)
    patnvar = np.array([len(key) for key, _ in order], dtype=float)
    patvar = np.zeros((g, p))
    for k, (key, _) in enumerate(order):
        patvar[k, :len(key)] = np.array(key) + 1
    lib = ctypes.CDLL(library)
    arrays = [np.asfortranarray(a) for a in (draws, patrow, grouped, patnvar, patvar)]
    out = np.zeros(m)
    ptr = lambda a: a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    counts = [ctypes.c_double(v) for v in (q, p, g, m)]
    rc = lib.secdb(*[ctypes.byref(c) for c in counts], None, *[ptr(a) for a in arrays], ptr(out))
    assert rc == 1, rc
    return out


def main():
    program, library, examples, python_dir = sys.argv[1:5]
    data_csv = f"{examples}/data/airquality.csv"
    draws_csv = f"{examples}/data/airquality-draws.csv"
    _, y = read_csv(data_csv)
    _, draws = read_csv(draws_csv)
    p = y.shape[1]

    printed = subprocess.run([program, "score", "--data", data_csv, "--draws", draws_csv],
                             check=True, capture_output=True, text=True).stdout.splitlines()
    from_program = np.array([float(line.split(",")[1]) for line in printed[1:]])

    sys.path.insert(0, python_dir)
    import pattlik
    mu = draws[:, :p]
    sigma = np.zeros((len(draws), p, p))
    c = p
    for j in range(p):
        for i in range(j + 1):
            sigma[:, i, j] = sigma[:, j, i] = draws[:, c]
            c += 1
    from_python = pattlik.Data(y).loglik(mu, sigma).score

    from_secdb = secdb_scores(library, y, draws)
    for name, scores in (("program", from_program), ("Python", from_python)):
        assert scores.tobytes() == from_secdb.tobytes(), (
            name, np.flatnonzero(scores != from_secdb)[:5])
    print(f"{len(from_secdb)} draws: program, Python and secdb agree bit for bit")


main()
