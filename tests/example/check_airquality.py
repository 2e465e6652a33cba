#!/usr/bin/env python3
"""Runs the example host and checks every score it prints against a
row-by-row computation of the same model in plain Python."""
import csv
import math
import subprocess
import sys

LN10_SINGLE = 2.3025851249694824
SCALES = [1.0, 0.8, 0.9, 1.1, 1.25]


def read_rows(path):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        next(reader)
        return [[None if v == "NA" else float(v) for v in row] for row in reader if row]


def cholesky(a):
    n = len(a)
    r = [[0.0] * n for _ in range(n)]
    for j in range(n):
        s = a[j][j] - sum(r[k][j] ** 2 for k in range(j))
        r[j][j] = math.sqrt(s)
        for i in range(j + 1, n):
            r[j][i] = (a[j][i] - sum(r[k][j] * r[k][i] for k in range(j))) / r[j][j]
    return r


def logdet(r):
    """ln det from the mantissa/exponent pair built from the squared pivots."""
    mant, expo = 1.0, 0.0
    for i in range(len(r)):
        mant *= r[i][i] ** 2
        while mant < 1.0:
            mant, expo = mant * 10.0, expo - 1.0
        while mant >= 10.0:
            mant, expo = mant / 10.0, expo + 1.0
    return expo * LN10_SINGLE + math.log(mant)


def solve(r, b):
    """x with R'R x = b."""
    n = len(b)
    y = [0.0] * n
    for i in range(n):
        y[i] = (b[i] - sum(r[k][i] * y[k] for k in range(i))) / r[i][i]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (y[i] - sum(r[i][k] * x[k] for k in range(i + 1, n))) / r[i][i]
    return x


def row_loglik(row, mean, cov):
    obs = [j for j, v in enumerate(row) if v is not None]
    r = cholesky([[cov[a][b] for b in obs] for a in obs])
    d = [row[j] - mean[j] for j in obs]
    return -0.5 * (logdet(r) + sum(x * y for x, y in zip(d, solve(r, d))))


def prior(mean, cov, mu0, kappa0, nu0, lambda0):
    p = len(mean)
    r = cholesky(cov)
    d = [mean[j] - mu0[j] for j in range(p)]
    scat = [[lambda0[i][j] + kappa0 * d[i] * d[j] for j in range(p)] for i in range(p)]
    trace = sum(solve(r, [scat[i][j] for i in range(p)])[j] for j in range(p))
    return -0.5 * ((nu0 + p + 2.0) * logdet(r) + trace)


def main():
    exe, data = sys.argv[1], sys.argv[2]
    rows = read_rows(data)
    complete = [r for r in rows if all(v is not None for v in r)]
    p = 4
    mean = [sum(r[j] for r in complete) / len(complete) for j in range(p)]
    cov = [[sum((r[a] - mean[a]) * (r[b] - mean[b]) for r in complete) / (len(complete) - 1)
            for b in range(p)] for a in range(p)]
    nu0, kappa0 = p + 2.0, 1.0
    lambda0 = [[cov[a][b] * nu0 for b in range(p)] for a in range(p)]

    out = subprocess.run([exe, data], check=True, capture_output=True, text=True).stdout
    lines = [f for f in (l.split() for l in out.splitlines()) if len(f) == 4 and f[0].isdigit()]
    if len(lines) != len(SCALES):
        sys.exit(f"expected {len(SCALES)} score lines, got:\n{out}")
    worst = 0.0
    for fields, scale in zip(lines, SCALES):
        c = [[scale * v for v in row] for row in cov]
        want_l = sum(row_loglik(row, mean, c) for row in rows if any(v is not None for v in row))
        want_p = want_l + prior(mean, c, mean, kappa0, nu0, lambda0)
        for got, want in ((float(fields[2]), want_l), (float(fields[3]), want_p)):
            worst = max(worst, abs(got - want) / abs(want))
    print(f"largest relative difference {worst:.3e}")
    if worst > 1e-11:
        sys.exit("example scores disagree with the direct computation")


if __name__ == "__main__":
    main()
