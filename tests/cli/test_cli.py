#!/usr/bin/python3
"""The pattlik program as a user runs it: command lines with their expected
output, errors and exit status; scores checked against a row-by-row
computation; threaded runs against one thread; draws matched by name; the
output files' safety rules; the pattern table and map; the statistics file.

usage: test_cli.py PATTLIK EXAMPLES_DIR [BUILD_DIR]
(with BUILD_DIR the installed copy is run too)
"""
import csv
import ctypes
import glob
import json
import math
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

PROGRAM = EXAMPLES = None
LN10_SINGLE = 2.3025851249694824
HALF_LN_2PI = 0.5 * math.log(2.0 * math.pi)

SMALL_DATA = "x,y\n1.5,2\nNA,3.25\n0.5,\n2,1\n"
SMALL_HEADER = "mean_x,mean_y,cov_x_x,cov_x_y,cov_y_y\n"
SMALL_DRAWS = SMALL_HEADER + "1,2,1,0.25,2\n1.5,2.5,0.5,0.1,1\n"
SMALL_PRIOR = {"mu0": [1, 2], "kappa0": 0.5, "nu0": 5, "lambda0": [[1, 0.2], [0.2, 2]]}
NOT_PD_DRAW = "1,2,1,2,1\n"
AIR_PRIOR = {"mu0": [40, 180, 10, 78], "kappa0": 0.25, "nu0": 9,
             "lambda0": [[900, 500, -40, 200], [500, 8000, -20, 250],
                         [-40, -20, 12, -10], [200, 250, -10, 90]]}


def run(args, cwd=None, env=None, stderr=subprocess.PIPE, **kwargs):
    return subprocess.run([PROGRAM] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=stderr, text=True, timeout=300, **kwargs)


def sanitized(path=None):
    """Whether a binary, the program by default, is built with a sanitizer."""
    with open(path or PROGRAM, "rb") as f:
        return re.search(rb"lib[at]san\.so|__[at]san_init", f.read()) is not None


def air(name):
    return os.path.join(EXAMPLES, "data", name)


# ---- the model, computed row by row -----------------------------------------

def read_rows(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        names = next(reader)
        rows = [[None if v in ("", "NA", "NaN") else float(v) for v in row] for row in reader if row]
    return names, rows


def read_draws(path, names):
    """(mean, cov) per draw, each column placed by its name."""
    where = {}
    for i, a in enumerate(names):
        where["mean_" + a] = ("mean", i, i)
        for j, b in enumerate(names):
            where[f"cov_{a}_{b}"] = ("cov", i, j)
    p = len(names)
    with open(path, newline="") as f:
        reader = csv.reader(f)
        header = [where[name] for name in next(reader)]
        draws = []
        for row in reader:
            mean, cov = [0.0] * p, [[0.0] * p for _ in range(p)]
            for (kind, i, j), cell in zip(header, row):
                if kind == "mean":
                    mean[i] = float(cell)
                else:
                    cov[i][j] = cov[j][i] = float(cell)
            draws.append((mean, cov))
    return draws


def packed(names, mean, cov):
    """A draw as a row under draw_header(names)."""
    p = len(names)
    return list(mean) + [cov[i][j] for j in range(p) for i in range(j + 1)]


def draw_header(names):
    p = len(names)
    return ([f"mean_{v}" for v in names] +
            [f"cov_{names[i]}_{names[j]}" for j in range(p) for i in range(j + 1)])


def cholesky(a):
    n = len(a)
    r = [[0.0] * n for _ in range(n)]
    for j in range(n):
        r[j][j] = math.sqrt(a[j][j] - math.fsum(r[k][j] ** 2 for k in range(j)))
        for i in range(j + 1, n):
            r[j][i] = (a[j][i] - math.fsum(r[k][j] * r[k][i] for k in range(j))) / r[j][j]
    return r


def logdet(r, exact=False):
    """ln det; by default as e * 2.3025851249694824 + ln m for det = m * 10^e, m in [1, 10)."""
    if exact:
        return math.fsum(2.0 * math.log(r[i][i]) for i in range(len(r)))
    det = 1.0
    for i in range(len(r)):
        det *= r[i][i] ** 2
    expo = math.floor(math.log10(det))
    mant = det / 10.0 ** expo
    if mant >= 10.0:
        mant, expo = mant / 10.0, expo + 1
    if mant < 1.0:
        mant, expo = mant * 10.0, expo - 1
    return expo * LN10_SINGLE + math.log(mant)


def solve(r, b):
    n = len(b)
    y = [0.0] * n
    for i in range(n):
        y[i] = (b[i] - math.fsum(r[k][i] * y[k] for k in range(i))) / r[i][i]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (y[i] - math.fsum(r[i][k] * x[k] for k in range(i + 1, n))) / r[i][i]
    return x


def loglik(rows, mean, cov, exact=False, constant=False):
    total = []
    for row in rows:
        obs = [j for j, v in enumerate(row) if v is not None]
        if not obs:
            continue
        r = cholesky([[cov[a][b] for b in obs] for a in obs])
        d = [row[j] - mean[j] for j in obs]
        total.append(-0.5 * (logdet(r, exact) + math.fsum(x * y for x, y in zip(d, solve(r, d)))))
        if constant:
            total.append(-HALF_LN_2PI * len(obs))
    return math.fsum(total)


def log_prior(mean, cov, prior, exact=False):
    p = len(mean)
    r = cholesky(cov)
    d = [mean[j] - prior["mu0"][j] for j in range(p)]
    scat = [[prior["lambda0"][i][j] + prior["kappa0"] * d[i] * d[j] for j in range(p)]
            for i in range(p)]
    trace = math.fsum(solve(r, [scat[i][j] for i in range(p)])[j] for j in range(p))
    return -0.5 * ((prior["nu0"] + p + 2.0) * logdet(r, exact) + trace)


def pattern_stats(rows):
    """Per pattern, in order of first row: observed indices, count, mean, scatter."""
    order, groups = [], {}
    for row in rows:
        obs = tuple(j for j, v in enumerate(row) if v is not None)
        if not obs:
            continue
        if obs not in groups:
            order.append(obs)
            groups[obs] = []
        groups[obs].append([row[j] for j in obs])
    out = []
    for obs in order:
        values = groups[obs]
        n, m = len(values), len(obs)
        mean = [math.fsum(v[i] for v in values) / n for i in range(m)]
        scatter = [[math.fsum((v[i] - mean[i]) * (v[j] - mean[j]) for v in values) for j in range(m)]
                   for i in range(m)]
        out.append((list(obs), n, mean, scatter))
    return out


def em_estimate(rows, tolerance=1e-13, limit=10000):
    """The maximum-likelihood estimate by plain EM, row by row, from the
    observed means and variances: (mean, cov)."""
    rows = [r for r in rows if any(v is not None for v in r)]
    n, p = len(rows), len(rows[0])
    mean, cov = [0.0] * p, [[0.0] * p for _ in range(p)]
    for j in range(p):
        seen = [r[j] for r in rows if r[j] is not None]
        mean[j] = math.fsum(seen) / len(seen)
        cov[j][j] = math.fsum((v - mean[j]) ** 2 for v in seen) / len(seen)
    for _ in range(limit):
        # E step: each missing value by its regression on the row's observed
        # ones, and the conditional covariance of the missing ones.
        filled, extra, regressions = [], [[[] for _ in range(p)] for _ in range(p)], {}
        for row in rows:
            obs = tuple(j for j in range(p) if row[j] is not None)
            mis = [j for j in range(p) if row[j] is None]
            if obs not in regressions:
                r = cholesky([[cov[a][b] for b in obs] for a in obs])
                coef = {m: solve(r, [cov[o][m] for o in obs]) for m in mis}
                regressions[obs] = coef, {
                    (a, b): cov[a][b] - math.fsum(cov[a][o] * coef[b][k] for k, o in enumerate(obs))
                    for a in mis for b in mis}
            coef, cond = regressions[obs]
            x = list(row)
            for m in mis:
                x[m] = mean[m] + math.fsum(c * (row[o] - mean[o]) for c, o in zip(coef[m], obs))
            filled.append(x)
            for (a, b), c in cond.items():
                extra[a][b].append(c)
        # M step.
        new_mean = [math.fsum(x[j] for x in filled) / n for j in range(p)]
        new_cov = [[(math.fsum((x[a] - new_mean[a]) * (x[b] - new_mean[b]) for x in filled) +
                     math.fsum(extra[a][b])) / n for b in range(p)] for a in range(p)]
        change = max([abs(new_mean[j] - mean[j]) / math.sqrt(new_cov[j][j]) for j in range(p)] +
                     [abs(new_cov[a][b] - cov[a][b]) / math.sqrt(new_cov[a][a] * new_cov[b][b])
                      for a in range(p) for b in range(p)])
        mean, cov = new_mean, new_cov
        if change < tolerance:
            return mean, cov
    raise AssertionError("the test's EM did not converge")


def conditional_mean(row, mean, cov):
    """The row with each missing value set to mu_m + S_mo S_oo^-1 (y_o - mu_o)."""
    obs = [j for j, v in enumerate(row) if v is not None]
    if not obs:
        return list(mean)
    r = cholesky([[cov[a][b] for b in obs] for a in obs])
    weights = solve(r, [row[o] - mean[o] for o in obs])
    return [v if v is not None else mean[j] + math.fsum(cov[j][o] * w for o, w in zip(obs, weights))
            for j, v in enumerate(row)]


# ---- helpers ------------------------------------------------------------------

DIRECTORY = object()  # in a table of files: a directory of that name


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        if text is DIRECTORY:
            os.mkdir(path)
            return path
        with open(path, "w") as f:
            f.write(text)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def empty_scratch(self, *keep):
        for name in os.listdir(self.dir):
            path = os.path.join(self.dir, name)
            if name in keep:
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)

    def parse_scores(self, text, column):
        """[(score, status)] from the scores CSV, its form checked."""
        lines = text.splitlines()
        self.assertEqual(lines[0], f"draw,{column},status")
        scores = []
        for n, line in enumerate(lines[1:], start=1):
            number, value, status = line.split(",")
            self.assertEqual(int(number), n)
            self.assertIn(status, ("ok", "ill-conditioned", "not-positive-definite", "nonfinite"))
            # Shortest: no longer than Python's repr, which reads back the same.
            self.assertLessEqual(len(value), len(repr(float(value))), "not the shortest round-trip form")
            scores.append((float(value), status))
        return scores

    def make_entries(self, entries):
        """(path, mode) makes a file holding "earlier", (path, text) a link to
        text ({dir} the scratch directory), (path, DIRECTORY) a directory."""
        for path, what in entries:
            full = os.path.join(self.dir, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if what is DIRECTORY:
                os.mkdir(full)
            elif isinstance(what, str):
                os.symlink(what.format(dir=self.dir), full)
            else:
                with open(full, "w") as f:
                    f.write("earlier\n")
                os.chmod(full, what)

    def tree(self):
        """Every path in the scratch directory, with a link's text."""
        found = []
        for top, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                full = os.path.join(top, name)
                found.append((os.path.relpath(full, self.dir),
                              os.readlink(full) if os.path.islink(full) else None))
        return sorted(found)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# ---- command lines --------------------------------------------------------------

LONG_CELL = "a" * 100

# (name, files, arguments, exit status, text expected on stderr)
FAILURES = [
    ("missing data file", {}, ["score", "--data", "none.csv", "--draws", "draws.csv"], 1,
     "pattlik: cannot open none.csv: No such file or directory"),
    ("missing draws file", {"data.csv": SMALL_DATA}, ["score", "--data", "data.csv", "--draws", "none.csv"],
     1, "pattlik: cannot open none.csv: No such file or directory"),
    ("missing prior file", {}, ["score", "--data", "data.csv", "--draws", "draws.csv", "--prior", "none.json"],
     1, "pattlik: cannot open none.json"),
    ("cell not a number", {"data.csv": "x,y\n1,2\n3,abc\n"}, None, 1,
     'pattlik: data.csv, line 3, column 2 (y): "abc" is not a finite number'),
    ("infinite cell", {"data.csv": "x,y\n1,2\ninf,1\n"}, None, 1,
     'data.csv, line 3, column 1 (x): "inf" is not a finite number'),
    ("cell too large for a double", {"data.csv": "x,y\n1,2\n3,-1e400\n"}, None, 1,
     'data.csv, line 3, column 2 (y): "-1e400" is not a finite number'),
    ("control bytes in a name shown escaped", {"data.csv": "x,\x7fE\x01y\n1,2\n3,abc\n"}, None, 1,
     'data.csv, line 3, column 2 ("\\x7fE\\x01y"): "abc" is not a finite number'),
    ("long cell cut", {"data.csv": f"x,y\n1,{LONG_CELL}\n"}, None, 1,
     f'data.csv, line 2, column 2 (y): "{"a" * 40}…" (100 bytes) is not a finite number'),
    ("number with trailing text", {"data.csv": "x,y\n\n1,2\n3,4.5kg\n"}, None, 1,
     'data.csv, line 4, column 2 (y): "4.5kg"'),
    ("repeated variable name", {"data.csv": "x,y,x\n1,2,3\n"}, None, 1,
     "pattlik: data.csv, line 1, column 3 (x): the variable name is already used by column 1"),
    ("empty variable name", {"data.csv": '\n"",y\n1,2\n'}, None, 1,
     "pattlik: data.csv, line 2, column 1: the variable name is empty"),
    ("comma ending the header", {"data.csv": "x,y,\n1,2,\n3,4,\n"}, ["patterns", "--data", "data.csv"],
     1, "pattlik: data.csv, line 1, column 3: the variable name is empty"),
    ("ragged row", {"data.csv": "x,y\n1,2\n3\n"}, None, 1,
     "pattlik: data.csv, line 3: 1 cells, but the header names 2 variables"),
    ("long row", {"data.csv": "x,y\n1,2,3\n"}, None, 1,
     "data.csv, line 2: 3 cells, but the header names 2 variables"),
    ("no data rows", {"data.csv": "x,y\n"}, None, 1, "pattlik: data.csv has a header but no data rows"),
    ("empty data file", {"data.csv": ""}, None, 1, "pattlik: data.csv is empty: expected a header row"),
    ("unclosed quote", {"data.csv": 'x,y\n1,"2\n'}, None, 1,
     "data.csv, line 2: a quoted cell opens here and is not closed by the end of the file"),
    ("unclosed quote named where it opens", {"data.csv": 'x,y\n"1",2\n3,"4\n5,6\n\n7,8\n'}, None, 1,
     "pattlik: data.csv, line 3: a quoted cell opens here"),
    ("separated by semicolons", {"data.csv": "x;y\n1;2\n"}, None, 1,
     "(data.csv looks separated by semicolons; pattlik reads comma-separated values)"),
    ("separated by tabs", {"data.csv": "x\ty\n1\t2\n"}, ["patterns", "--data", "data.csv"], 1,
     "(data.csv looks separated by tabs; pattlik reads comma-separated values)"),
    ("draws separated by semicolons", {"draws.csv": SMALL_HEADER.replace(",", ";") + "1;2;1;0;1\n"},
     None, 1, "(draws.csv looks separated by semicolons"),
    ("nothing observed", {"data.csv": "x,y\nNA,\nNaN,NA\n"}, None, 1,
     "pattlik: data.csv: no row has an observed value"),
    ("draw too large for a double", {"draws.csv": SMALL_HEADER + "1e400,2,1,0,1\n"}, None, 1,
     'draws.csv, line 2, column 1 (mean_x): "1e400" is beyond the range of a double'),
    ("draw too short", {"draws.csv": SMALL_HEADER + "1,2,1,0,1\n1,2,1,0\n"}, None, 1,
     "pattlik: draws.csv, line 3: 4 columns, but the header names 5"),
    ("draw not a number", {"draws.csv": SMALL_HEADER + "1,2,NA,0,1\n"}, None, 1,
     'draws.csv, line 2, column 3 (cov_x_x): "NA" is not a number'),
    ("draws without a header", {"draws.csv": "1,2,1,0,1\n1,2,1,0,2\n"}, None, 1,
     "pattlik: draws.csv, line 1: the first row holds numbers, not a header; a draws file starts "
     "with a header naming each column after the variables of data.csv "
     "(pattlik draws-header --data data.csv prints it)"),
    ("draws column unknown", {"draws.csv": "mean_x,mean_y,cov_x_x,cov_x_z,cov_y_y\n1,2,1,0,1\n"}, None, 1,
     'draws.csv, line 1, column 4 ("cov_x_z"): not a column of draws over the variables of data.csv'),
    ("draws column misspelt", {"draws.csv": "mean_x,mean_Y,cov_x_x,cov_x_y,cov_y_y\n1,2,1,0,1\n"}, None,
     1, 'draws.csv, line 1, column 2 ("mean_Y"): not a column'),
    ("draws column repeated", {"draws.csv": "mean_x,mean_y,cov_x_x,cov_x_y,cov_y_x\n1,2,1,0,1\n"},
     None, 1, 'draws.csv, line 1, column 5 ("cov_y_x"): the covariance of x and y is already in '
     "column 4 (cov_x_y)"),
    ("draws column missing", {"draws.csv": "mean_x,cov_x_x,cov_x_y,cov_y_y\n1,1,0,1\n"}, None, 1,
     "pattlik: draws.csv, line 1: no column for mean_y (pattlik draws-header --data data.csv prints "
     "the header in full)"),
    ("draws name ambiguous", {"data.csv": "a,a_b,b_c,c,b\n1,2,3,4,5\n",
                              "draws.csv": "cov_a_b_c\n1\n"}, None, 1,
     'column 1 ("cov_a_b_c"): the name could be the covariance of a and b_c or of a_b and c'),
    ("no draws", {"draws.csv": SMALL_HEADER}, None, 1, "pattlik: draws.csv has a header but no draws"),
    ("prior mean too short", {"prior.json": json.dumps(dict(SMALL_PRIOR, mu0=[1]))}, "prior", 1,
     "pattlik: prior.json: mu0 must be a list of 2 numbers"),
    ("prior scale row too short", {"prior.json": json.dumps(dict(SMALL_PRIOR, lambda0=[[1, 0], [0]]))},
     "prior", 1, "prior.json: lambda0[1] must be a list of 2 numbers"),
    ("prior scale not square", {"prior.json": json.dumps(dict(SMALL_PRIOR, lambda0=[[1, 0]]))},
     "prior", 1, "prior.json: lambda0 must be a list of 2 rows of 2 numbers"),
    ("prior without kappa0", {"prior.json": json.dumps({k: v for k, v in SMALL_PRIOR.items() if k != "kappa0"})},
     "prior", 1, "prior.json: kappa0 is missing"),
    ("prior count as text", {"prior.json": json.dumps(dict(SMALL_PRIOR, nu0="5"))}, "prior", 1,
     "prior.json: nu0 must be a finite number"),
    ("prior unknown member", {"prior.json": json.dumps(dict(SMALL_PRIOR, nu=5))}, "prior", 1,
     'prior.json: unknown member "nu"'),
    ("prior not JSON", {"prior.json": "{mu0: [1, 2]}"}, "prior", 1, "prior.json is not valid JSON"),
    ("prior number too large for a double",
     {"prior.json": json.dumps(SMALL_PRIOR).replace('"kappa0": 0.5', '"kappa0": 1e400')}, "prior", 1,
     "pattlik: prior.json: number overflow parsing '1e400'"),
    ("prior degrees of freedom improper", {"prior.json": json.dumps(dict(SMALL_PRIOR, nu0=1))}, "prior",
     1, "pattlik: prior.json: improper prior: nu0 = 1 is not proper: it must exceed p - 1 = 1"),
    ("prior mean scale negative", {"prior.json": json.dumps(dict(SMALL_PRIOR, kappa0=-0.5))}, "prior",
     1, "pattlik: prior.json: improper prior: kappa0 = -0.5 is not proper: it must be finite and at least 0"),
    ("prior scale not positive definite",
     {"prior.json": json.dumps(dict(SMALL_PRIOR, lambda0=[[1, 2], [2, 1]]))}, "prior", 1,
     "pattlik: prior.json: improper prior: lambda0 is not positive definite: its leading 2 by 2 block is not"),
    ("prior is a directory", {"prior.json": DIRECTORY}, "prior", 1,
     "pattlik: cannot read prior.json: Is a directory"),
    ("data file is a directory", {"data.csv": DIRECTORY}, None, 1,
     "pattlik: cannot read data.csv: Is a directory"),
    ("strict: draw not positive definite", {"draws.csv": SMALL_HEADER + NOT_PD_DRAW}, "strict", 1,
     "pattlik: draw 1 (draws.csv, line 2) cannot be scored: its covariance over pattern 1's variables "
     "(x, y) is not positive definite (leading order 2); no scores written"),
    ("strict: draw not positive definite with a prior", {"draws.csv": SMALL_DRAWS + NOT_PD_DRAW},
     ["score", "--data", "data.csv", "--draws", "draws.csv", "--prior", "prior.json", "--strict"], 1,
     "pattlik: draw 3 (draws.csv, line 4) cannot be scored"),
    ("strict: draw not finite", {"draws.csv": SMALL_DRAWS + "1,NaN,1,0,1\n"}, "strict", 1,
     "pattlik: draw 3 (draws.csv, line 4) cannot be scored: it holds a NaN or infinite value"),
    ("strict: failure in a later chunk",
     {"draws.csv": SMALL_DRAWS + "1,2,1,0.5,1\n" + NOT_PD_DRAW + "1,2,1,0,1\n"},
     ["score", "--data", "data.csv", "--draws", "draws.csv", "--threads", "2", "--strict"], 1,
     "pattlik: draw 4 (draws.csv, line 5) cannot be scored"),
    ("out is the data file", {}, ["score", "--data", "data.csv", "--draws", "draws.csv", "--out", "data.csv"],
     1, "pattlik: --out data.csv is the file given to --data (data.csv); an input is never overwritten"),
    ("no subcommand", {}, [], 2, "pattlik: A subcommand is required"),
    ("unknown subcommand", {}, ["scour"], 2, "pattlik: "),
    ("draws not given", {}, ["score", "--data", "data.csv"], 2, "--draws is required"),
    ("neither data nor stats", {}, ["score", "--draws", "draws.csv"], 2,
     "Exactly 1 option from [--data,--stats] is required"),
    ("both data and stats", {}, ["score", "--data", "data.csv", "--stats", "s.json", "--draws", "draws.csv"],
     2, "Exactly 1 option from [--data,--stats] is required and 2 were given"),
    ("zero threads", {}, ["score", "--data", "data.csv", "--draws", "draws.csv", "--threads", "0"], 2,
     "--threads: Value 0 not in range 1 to 4096"),
    ("threads not a number", {}, ["score", "--data", "data.csv", "--draws", "draws.csv", "--threads", "x"],
     2, "--threads"),
    ("summarise without out", {}, ["summarise", "--data", "data.csv"], 2, "--out is required"),
    ("fit: variable never observed", {"data.csv": "x,z,y\n1,,2\n2,NA,3\n3,,1\n"},
     ["fit", "--data", "data.csv"], 1,
     "pattlik: data.csv: no maximum-likelihood estimate: variable z is never observed"),
    ("fit: pair never observed together", {"data.csv": "x,y,z\n1,2,\n2,3,\n3,1,\n,4,1\n,5,2\n,1,0\n"},
     ["fit", "--data", "data.csv", "--json"], 1,
     "pattlik: data.csv: no maximum-likelihood estimate: variables x and z are never observed together"),
    ("fit: pair never observed together in statistics",
     {"s.json": json.dumps({"format": "pattlik-stats", "version": 1, "variables": ["u", "v", "w"],
                            "rows": 4, "skipped_rows": 0,
                            "patterns": [{"observed": [0, 1], "rows": 2, "mean": [1, 2],
                                          "scatter": [[0.5, 0.1], [0.1, 0.5]]},
                                         {"observed": [1, 2], "rows": 2, "mean": [2, 3],
                                          "scatter": [[0.5, 0.1], [0.1, 0.5]]}]})},
     ["fit", "--stats", "s.json"], 1,
     "pattlik: s.json: no maximum-likelihood estimate: variables u and w are never observed together"),
    ("fit: singular covariance", {"data.csv": "x,y\n1,2\n2,4\n3,6\n4,\n"}, ["fit", "--data", "data.csv"], 1,
     "pattlik: data.csv: no maximum-likelihood estimate: the estimate of the covariance is singular: "
     "variable y is (nearly) a linear function of the variables before it"),
    ("fit: out is the data file", {}, ["fit", "--data", "data.csv", "--out", "data.csv"], 1,
     "pattlik: --out data.csv is the file given to --data (data.csv); an input is never overwritten"),
    ("fit: tolerance zero", {}, ["fit", "--data", "data.csv", "--tolerance", "0"], 2,
     "pattlik: --tolerance: must be a positive finite number, not 0"),
    ("fit: tolerance infinite", {}, ["fit", "--data", "data.csv", "--tolerance", "inf"], 2,
     "pattlik: --tolerance: must be a positive finite number, not inf"),
    ("fit: tolerance not a number", {}, ["fit", "--data", "data.csv", "--tolerance", "small"], 2,
     "pattlik: --tolerance"),
    ("fit: no iterations", {}, ["fit", "--data", "data.csv", "--max-iterations", "0"], 2,
     "--max-iterations: Value 0 not in range 1 to 2147483647"),
    ("impute: draw not positive definite", {"draws.csv": SMALL_DRAWS + NOT_PD_DRAW},
     ["impute", "--data", "data.csv", "--draws", "draws.csv", "--draw", "3", "--out", "out.csv"], 1,
     "pattlik: draw 3 (draws.csv, line 4) cannot complete the data: its covariance is not positive "
     "definite (leading order 2: x, y)"),
    ("impute: draw not positive definite in its first variable",
     {"draws.csv": "cov_y_y,mean_y,cov_x_y,mean_x,cov_x_x\n-1,2,0,1,1\n"},
     ["impute", "--data", "data.csv", "--draws", "draws.csv", "--seed", "1"], 1,
     "pattlik: draw 1 (draws.csv, line 2) cannot complete the data: its covariance is not positive "
     "definite (leading order 1: y)"),
    ("impute: draw not finite", {"draws.csv": SMALL_DRAWS + "1,Inf,1,0,1\n"},
     ["impute", "--data", "data.csv", "--draws", "draws.csv", "--draw", "3", "--conditional-mean"], 1,
     "pattlik: draw 3 (draws.csv, line 4) cannot complete the data: it holds a NaN or infinite value"),
    ("impute: draw past the file", {}, ["impute", "--data", "data.csv", "--draws", "draws.csv", "--draw", "3"],
     1, "pattlik: --draw 3: draws.csv holds 2 draws"),
    ("impute: draws of other variables", {"draws.csv": SMALL_HEADER.replace("_y", "_z") + "1,2,1,0,1\n"},
     ["impute", "--data", "data.csv", "--draws", "draws.csv"], 1,
     'draws.csv, line 1, column 2 ("mean_z"): not a column of draws over the variables of data.csv'),
    ("impute: out is the draws file", {},
     ["impute", "--data", "data.csv", "--draws", "draws.csv", "--out", "./draws.csv"], 1,
     "pattlik: --out ./draws.csv is the file given to --draws (draws.csv); an input is never overwritten"),
    ("impute: draw zero", {}, ["impute", "--data", "data.csv", "--draws", "draws.csv", "--draw", "0"], 2,
     "pattlik: --draw: must be a whole number from 1 to 18446744073709551615, not 0"),
    ("impute: negative seed", {}, ["impute", "--data", "data.csv", "--draws", "draws.csv", "--seed", "-1"],
     2, "pattlik: --seed: must be a whole number from 0 to 18446744073709551615, not -1"),
    ("impute: seed past 64 bits", {},
     ["impute", "--data", "data.csv", "--draws", "draws.csv", "--seed", "18446744073709551616"], 2,
     "--seed: must be a whole number from 0 to 18446744073709551615, not 18446744073709551616"),
    ("impute from statistics", {}, ["impute", "--stats", "s.json", "--draws", "draws.csv"], 2,
     "pattlik: --data is required"),
    ("impute without draws", {}, ["impute", "--data", "data.csv"], 2, "--draws is required"),
]

DEFAULT_FILES = {"data.csv": SMALL_DATA, "draws.csv": SMALL_DRAWS, "prior.json": json.dumps(SMALL_PRIOR)}
SCORE_ARGS = ["score", "--data", "data.csv", "--draws", "draws.csv"]


class CommandLineTest(Scratch):
    def test_failures(self):
        for name, files, args, status, message in FAILURES:
            with self.subTest(name):
                self.empty_scratch()
                for f, text in dict(DEFAULT_FILES, **files).items():
                    self.write(f, text)
                if args is None:
                    args = SCORE_ARGS
                elif args == "prior":
                    args = SCORE_ARGS + ["--prior", "prior.json"]
                elif args == "strict":
                    args = SCORE_ARGS + ["--strict"]
                if args[:1] == ["score"] and status == 1 and "--out" not in args:
                    args = args + ["--out", "out.csv"]
                    self.write("out.csv", "earlier contents\n")
                before = sorted(os.listdir(self.dir))
                contents = {f: self.read(f) for f in before if os.path.isfile(os.path.join(self.dir, f))}
                result = run(args, cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1 if status == 1 else 2, result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before, "files left behind")
                for f, text in contents.items():
                    self.assertEqual(self.read(f), text, f"{f} changed")

    def test_help_on_every_subcommand(self):
        for args, usage, options in (
                (["--help"], "Usage: pattlik [OPTIONS] SUBCOMMAND",
                 ["score", "patterns", "draws-header", "summarise", "fit", "impute", "--version"]),
                (["fit", "--help"], "Usage: pattlik fit [OPTIONS]",
                 ["--data", "--stats", "--json", "--tolerance", "--max-iterations", "--threads", "--out",
                  '"se_cov"', '"max_gradient"', "status 0", "3 when the iteration limit", "null"]),
                (["impute", "--help"], "Usage: pattlik impute [OPTIONS]",
                 ["--data", "--draws", "--draw", "--seed", "--conditional-mean", "--out",
                  "not positive definite"]),
                (["score", "--help"], "Usage: pattlik score [OPTIONS]",
                 ["--data", "--stats", "--draws", "--prior", "--out", "--threads", "--strict",
                  "--exact-logdet", "--with-constant", "natural logarithm", "ln(2 pi)",
                  "not-positive-definite", "nonfinite", "ill-conditioned"]),
                (["patterns", "--help"], "Usage: pattlik patterns [OPTIONS]", ["--data", "--stats", "--svg"]),
                (["draws-header", "--help"], "Usage: pattlik draws-header [OPTIONS]", ["--data", "--stats"]),
                (["summarise", "--help"], "Usage: pattlik summarise [OPTIONS]", ["--data", "--out"])):
            with self.subTest(" ".join(args)):
                result = run(args)
                self.assertEqual(result.returncode, 0)
                self.assertIn(usage, result.stdout)
                for option in options:
                    self.assertIn(option, result.stdout)

    def test_version_is_the_engine_s(self):
        build = os.path.dirname(os.path.dirname(PROGRAM))
        libraries = glob.glob(os.path.join(build, "libpattlik_engine.so*"))
        if not libraries:
            self.skipTest("no engine library next to the program's build folder")
        if sanitized(libraries[0]):
            self.skipTest("a sanitizer's library cannot be loaded into Python")
        engine = ctypes.CDLL(libraries[0])
        engine.pattlik_version.restype = ctypes.c_char_p
        result = run(["--version"])
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, f"pattlik {engine.pattlik_version().decode()}\n")

    def test_out_file_receives_what_stdout_would(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS)
        printed = run(SCORE_ARGS, cwd=self.dir)
        written = run(SCORE_ARGS + ["--out", "scores.csv"], cwd=self.dir)
        self.assertEqual((printed.returncode, written.returncode, written.stdout), (0, 0, ""))
        self.assertEqual(self.read("scores.csv"), printed.stdout)
        self.assertEqual(sorted(os.listdir(self.dir)), ["data.csv", "draws.csv", "scores.csv"])
        self.assertEqual(os.stat(os.path.join(self.dir, "scores.csv")).st_mode & 0o777,
                         0o666 & ~current_umask())

    def test_out_replaces_the_file_a_path_ends_at(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS)
        scores = run(SCORE_ARGS, cwd=self.dir).stdout
        new_mode = 0o666 & ~current_umask()
        # (name, entries made first, file receiving the scores, its mode after)
        cases = [
            ("existing file keeps its mode", [("out.csv", 0o600)], "out.csv", 0o600),
            ("link to a file", [("sub/t.csv", 0o640), ("out.csv", "sub/t.csv")], "sub/t.csv", 0o640),
            ("chain of absolute and relative links",
             [("sub/t.csv", 0o604), ("sub/hop", "t.csv"), ("out.csv", "{dir}/sub/hop")], "sub/t.csv",
             0o604),
            ("link to a file not there yet", [("sub/keep", 0o644), ("out.csv", "sub/new.csv")],
             "sub/new.csv", new_mode),
        ]
        for name, entries, receiver, mode in cases:
            with self.subTest(name):
                self.empty_scratch("data.csv", "draws.csv")
                self.make_entries(entries)
                before = self.tree()
                result = run(SCORE_ARGS + ["--out", "out.csv"], cwd=self.dir)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(self.read(receiver), scores)
                status = os.lstat(os.path.join(self.dir, receiver))
                self.assertTrue(stat.S_ISREG(status.st_mode))
                self.assertEqual(stat.S_IMODE(status.st_mode), mode)
                self.assertEqual(self.tree(), sorted(set(before) | {(receiver, None)}))

    def test_out_that_cannot_be_written_is_refused_before_anything_is_read(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", "not a draws file\n")  # reading it would fail
        # (name, entries made first, --out, message)
        cases = [
            ("write-protected file", [("out.csv", 0o444)], "out.csv",
             "pattlik: cannot write out.csv: the file is write-protected"),
            ("directory", [("out.csv", DIRECTORY)], "out.csv",
             "pattlik: cannot write out.csv: Is a directory"),
            ("link to a directory", [("sub/d", DIRECTORY), ("out.csv", "sub/d")], "out.csv",
             "pattlik: cannot write out.csv: Is a directory"),
            ("missing directory", [], "no/such/dir/scores.csv",
             "pattlik: cannot create a file next to no/such/dir/scores.csv: No such file or directory"),
            ("link into a missing directory", [("out.csv", "gone/t.csv")], "out.csv",
             "pattlik: cannot create a file next to out.csv: No such file or directory"),
        ]
        for name, entries, out, message in cases:
            with self.subTest(name):
                self.empty_scratch("data.csv", "draws.csv")
                self.make_entries(entries)
                before = self.tree()
                result = run(SCORE_ARGS + ["--threads", "1", "--out", out], cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.strip(), message)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.tree(), before)
                if entries and entries[0][1] == 0o444:
                    self.assertEqual(self.read("out.csv"), "earlier\n")

    def test_outputs_that_are_inputs_are_refused_before_anything_runs(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS)
        self.write("prior.json", json.dumps(SMALL_PRIOR))
        run(["summarise", "--data", "data.csv", "--out", "stats.json"], cwd=self.dir, check=True)
        os.mkdir(os.path.join(self.dir, "sub"))
        os.symlink("../draws.csv", os.path.join(self.dir, "sub", "link.csv"))
        os.link(os.path.join(self.dir, "prior.json"), os.path.join(self.dir, "hard.json"))
        os.symlink(os.path.join(self.dir, "sub", "link.csv"), os.path.join(self.dir, "chain"))
        prior = ["--prior", "prior.json"]
        # (name, command, option, path, the input it ends at)
        cases = [
            ("data file", SCORE_ARGS, "--out", "data.csv", "--data (data.csv)"),
            ("data file by another path", SCORE_ARGS, "--out", "sub/../data.csv", "--data (data.csv)"),
            ("link to the draws", SCORE_ARGS, "--out", "sub/link.csv", "--draws (draws.csv)"),
            ("chain of links to the draws", SCORE_ARGS, "--out", "chain", "--draws (draws.csv)"),
            ("hard link to the prior", SCORE_ARGS + prior, "--out", "hard.json", "--prior (prior.json)"),
            ("statistics file", ["score", "--stats", "stats.json", "--draws", "draws.csv"], "--out",
             "./stats.json", "--stats (stats.json)"),
            ("pattern map over the data", ["patterns", "--data", "data.csv"], "--svg", "data.csv",
             "--data (data.csv)"),
            ("statistics over a data file", ["summarise", "--data", "stats.json", "data.csv"], "--out",
             "data.csv", "--data (data.csv)"),
            ("estimate over its statistics", ["fit", "--stats", "stats.json"], "--out", "stats.json",
             "--stats (stats.json)"),
            ("completed data over a link to the draws", ["impute", "--data", "data.csv", "--draws", "draws.csv"],
             "--out", "chain", "--draws (draws.csv)"),
        ]
        for name, command, option, path, input_name in cases:
            with self.subTest(name):
                before = {f: self.read(f) for f in ("data.csv", "draws.csv", "prior.json", "stats.json")}
                tree = self.tree()
                result = run(command + [option, path], cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"pattlik: {option} {path} is the file given to "
                                                f"{input_name}; an input is never overwritten\n")
                self.assertEqual(result.stdout, "", "something ran")
                self.assertEqual({f: self.read(f) for f in before}, before)
                self.assertEqual(self.tree(), tree)

    def test_out_written_into_a_fifo(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS)
        scores = run(SCORE_ARGS, cwd=self.dir).stdout
        fifo = os.path.join(self.dir, "pipe")
        os.mkfifo(fifo)
        os.symlink("pipe", os.path.join(self.dir, "link"))
        for out in ("pipe", "link"):
            with self.subTest(out):
                # An open read end lets the program open the FIFO; the scores
                # wait in its buffer until read.
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    result = run(SCORE_ARGS + ["--out", out], cwd=self.dir)
                    received = os.read(reader, 1 << 16)
                finally:
                    os.close(reader)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(received.decode(), scores)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                self.assertEqual(os.readlink(os.path.join(self.dir, "link")), "pipe")

    def test_fifo_replaced_by_a_file_after_the_check_gets_the_scores_alone(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS)
        scores = run(SCORE_ARGS, cwd=self.dir).stdout
        data_pipe, out = os.path.join(self.dir, "data.pipe"), os.path.join(self.dir, "out")
        os.mkfifo(data_pipe)
        os.mkfifo(out)
        proc = subprocess.Popen([PROGRAM, "score", "--data", "data.pipe", "--draws", "draws.csv",
                                 "--out", "out"], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            # The program opens its data once --out has been checked: a FIFO.
            writer = os.open(data_pipe, os.O_WRONLY)
            os.remove(out)
            self.write("out", "longer earlier contents\n" * 1000)
            os.write(writer, SMALL_DATA.encode())
            os.close(writer)
            stdout, stderr = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual((proc.returncode, stdout, stderr), (0, "", ""))
        self.assertEqual(self.read("out"), scores)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         "links of another user need root to make")
    def test_links_in_sticky_shared_directories_as_the_kernel_protects_them(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS)
        scores = run(SCORE_ARGS, cwd=self.dir).stdout
        me, other = os.geteuid(), 65534
        # (directory's owner and mode, link's owner, followed)
        cases = [
            (me, 0o1777, other, False),
            (other, 0o1777, other, True),  # the directory's owner made it
            (other, 0o1777, me, True),     # ours
            (me, 0o0777, other, True),     # not sticky
            (me, 0o1775, other, True),     # not world-writable
        ]
        for owner, mode, link_owner, followed in cases:
            with self.subTest(directory=(owner, oct(mode)), link=link_owner):
                self.empty_scratch("data.csv", "draws.csv")
                self.write("target.csv", "earlier\n")
                shared = os.path.join(self.dir, "shared")
                os.mkdir(shared)
                os.chmod(shared, mode)
                os.chown(shared, owner, owner)
                link = os.path.join(shared, "out.csv")
                os.symlink("../target.csv", link)
                os.lchown(link, link_owner, link_owner)
                result = run(SCORE_ARGS + ["--out", "shared/out.csv"], cwd=self.dir)
                if followed:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertEqual(self.read("target.csv"), scores)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(
                        result.stderr,
                        "pattlik: cannot write shared/out.csv: the symbolic link shared/out.csv is in "
                        "a sticky world-writable directory and belongs to neither the directory's "
                        "owner nor you; it is not followed (the kernel's protected_symlinks rule)\n")
                    self.assertEqual(self.read("target.csv"), "earlier\n")
                self.assertTrue(os.path.islink(link))

    def test_no_temporary_next_to_out_while_scoring(self):
        names, _ = read_rows(air("airquality.csv"))
        with open(air("airquality-draws.csv")) as f:
            lines = f.read().splitlines()
        self.write("draws.csv", "\n".join(lines + lines[1:] * 300) + "\n")
        self.write("out.csv", "earlier contents\n")
        before = self.tree()
        master, slave = pty.openpty()
        env = dict(os.environ, PATTLIK_PROGRESS_DELAY="0")
        proc = subprocess.Popen([PROGRAM, "score", "--data", air("airquality.csv"), "--draws",
                                 "draws.csv", "--threads", "1", "--out", "out.csv"],
                                cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        try:
            # The bar shows scoring has begun; stopped there, the program
            # has not begun to write.
            seen = b""
            while b"draws" not in seen:
                ready, _, _ = select.select([master], [], [], 60)
                self.assertTrue(ready, "no progress bar")
                seen += os.read(master, 4096)
            proc.send_signal(signal.SIGSTOP)
            self.assertNotIn(b"100%", seen)
            self.assertEqual(self.tree(), before)
        finally:
            proc.kill()
            proc.wait()
            os.close(master)
        self.assertEqual(self.tree(), before)
        self.assertEqual(self.read("out.csv"), "earlier contents\n")


# ---- scores --------------------------------------------------------------------

class ScoreTest(Scratch):
    def check_against_direct(self, data, draws, prior=None, flags=(), count=None):
        names, rows = read_rows(data)
        args = ["score", "--data", data, "--draws", draws] + list(flags)
        if prior is not None:
            args += ["--prior", self.write("prior.json", json.dumps(prior))]
        result = run(args)
        self.assertEqual(result.returncode, 0, result.stderr)
        got = self.parse_scores(result.stdout, "logpost" if prior else "loglik")
        expected_draws = read_draws(draws, names)
        self.assertEqual(len(got), len(expected_draws))
        exact, constant = "--exact-logdet" in flags, "--with-constant" in flags
        for n, ((score, status), (mean, cov)) in enumerate(zip(got, expected_draws), start=1):
            if count is not None and n > count:
                break
            want = loglik(rows, mean, cov, exact, constant)
            if prior is not None:
                want += log_prior(mean, cov, prior, exact)
            self.assertEqual(status, "ok")
            self.assertLess(abs(score - want), 1e-10 * abs(want), f"draw {n}")
        return result

    def test_air_quality_loglik(self):
        self.check_against_direct(air("airquality.csv"), air("airquality-draws.csv"))

    def test_air_quality_logpost(self):
        self.check_against_direct(air("airquality.csv"), air("airquality-draws.csv"), AIR_PRIOR)

    def test_exact_logdet_and_constant(self):
        with open(air("airquality-draws.csv")) as f:
            lines = f.read().splitlines()[:21]
        draws = self.write("draws.csv", "\n".join(lines) + "\n")
        for flags in (["--exact-logdet"], ["--with-constant"], ["--exact-logdet", "--with-constant"]):
            for prior in (None, AIR_PRIOR):
                with self.subTest(flags=flags, prior=prior is not None):
                    self.check_against_direct(air("airquality.csv"), draws, prior, flags)

    def test_rows_with_nothing_observed_are_skipped_and_counted(self):
        data = self.write("data.csv", "x,y\n1.5,2\nNA,NA\n,3.25\n 0.5 ,NaN\n\n,\n2,1\n")
        result = self.check_against_direct(data, self.write("draws.csv", SMALL_DRAWS), SMALL_PRIOR)
        self.assertEqual(result.stderr,
                         f"pattlik: 2 rows of {data} with nothing observed skipped\n")

    def test_variable_never_observed_is_noted(self):
        data = self.write("data.csv", "x,z,y\n1.5,,2\nNA,NA,3.25\n0.5,,\n2,NA,1\n")
        draws = self.write("draws.csv", ",".join(draw_header(["x", "z", "y"])) + "\n" +
                           "1,7,2,1,0.5,3,0.25,0.1,2\n")
        result = self.check_against_direct(data, draws)
        self.assertEqual(result.stderr,
                         f"pattlik: variable z (column 2) of {data} is never observed: the "
                         "log-likelihood does not depend on its mean or covariances\n")

    def test_quoted_cells_crlf_lines_and_byte_order_mark(self):
        data = self.write("data.csv", '\ufeff"x","y, in m"\r\n"1.5",2\r\nNA,+3.25\r\n0.5,\r\n2,1e0\r\n')
        draws = self.write("draws.csv", ",".join(f'"{c}"' for c in draw_header(["x", "y, in m"])) +
                           "\n1,2,1,0.25,2\n")
        self.check_against_direct(data, draws)
        self.assertIn("      1     2              0  x, y, in m\n", run(["patterns", "--data", data]).stdout)

    def test_numbers_too_small_for_a_double_read_as_the_nearest_one(self):
        # Python reads each of these as its nearest double too: 0, -0 or subnormal.
        data = self.write("data.csv", "x,y\n1e-400,2\n-1e-400,3.25\n0.5,4e-320\n2,1\n")
        draws = self.write("draws.csv", SMALL_DRAWS + "1e-400,2,1,0.25,2\n")
        self.check_against_direct(data, draws)

    def test_every_draw_gets_a_status(self):
        data = self.write("data.csv", SMALL_DATA)
        _, rows = read_rows(data)
        draws = self.write("draws.csv", SMALL_HEADER + "1,2,1,0.25,2\n" + "1,2,1,0,1e-17\n" +
                           NOT_PD_DRAW + "nan,2,1,0.25,2\n" + "1,2,1,-Inf,2\n" + "1,2,1,0,-1\n" +
                           "1.5,2.5,0.5,0.1,1\n")
        for threads in ("1", "3"):
            result = run(["score", "--data", data, "--draws", draws, "--threads", threads])
            self.assertEqual(result.returncode, 0, result.stderr)
            got = self.parse_scores(result.stdout, "loglik")
            self.assertEqual([s for _, s in got],
                             ["ok", "ill-conditioned", "not-positive-definite", "nonfinite", "nonfinite",
                              "not-positive-definite", "ok"])
            for n in (2, 5):
                self.assertEqual(got[n][0], -math.inf)
            for n in (3, 4):
                self.assertTrue(math.isnan(got[n][0]))
            for n in (0, 1, 6):
                mean, cov = read_draws(draws, ["x", "y"])[n]
                want = loglik(rows, mean, cov)
                self.assertLess(abs(got[n][0] - want), 1e-10 * abs(want))
            self.assertEqual(result.stderr,
                             "pattlik: 5 of 7 draws not ok (1 ill-conditioned, 2 not-positive-definite, "
                             f"2 nonfinite); the first is draw 2 ({draws}, line 3); see the status column\n")

    def test_strict_names_the_first_failed_draw_whatever_the_thread_count(self):
        # Draw 12000 lies late in its chunk, draw 16001 early in a later one,
        # for 2, 3 and 8 threads alike.
        rows = ["1,2,1,0.25,2"] * 24000
        rows[11999] = rows[16000] = NOT_PD_DRAW.strip()
        rows[5000] = "1,2,1,0,1e-17"  # scored, and no failure
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_HEADER + "\n".join(rows) + "\n")
        for threads in ("1", "2", "3", "8"):
            with self.subTest(threads=threads):
                result = run(SCORE_ARGS + ["--threads", threads, "--strict"], cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 "pattlik: draw 12000 (draws.csv, line 12001) cannot be scored: its "
                                 "covariance over pattern 1's variables (x, y) is not positive definite "
                                 "(leading order 2); no scores written\n")
                self.assertEqual(result.stdout, "")

    def test_strict_with_ill_conditioned_draws_scores_them(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS + "1,2,1,0,1e-17\n")
        strict = run(SCORE_ARGS + ["--strict"], cwd=self.dir)
        plain = run(SCORE_ARGS, cwd=self.dir)
        self.assertEqual((strict.returncode, strict.stdout, strict.stderr),
                         (0, plain.stdout, plain.stderr))
        self.assertIn("1 ill-conditioned", strict.stderr)

    def test_threads_give_the_scores_of_one_thread_bit_for_bit(self):
        names, _ = read_rows(air("airquality.csv"))
        base = read_draws(air("airquality-draws.csv"), names)
        rng = random.Random(7)
        lines = [",".join(draw_header(names))]
        for n in range(2000):  # several blocks, each over all threads
            mean, cov = base[n % len(base)]
            scale = rng.uniform(0.8, 1.25)
            lines.append(",".join(repr(v) for v in packed(names, mean, [[scale * c for c in row] for row in cov])))
        draws = self.write("many.csv", "\n".join(lines) + "\n")
        prior = self.write("prior.json", json.dumps(AIR_PRIOR))
        for extra in ([], ["--prior", prior]):
            outputs = {}
            for threads in ("1", "2", "3", "8", "4096"):
                result = run(["score", "--data", air("airquality.csv"), "--draws", draws,
                              "--threads", threads] + extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                outputs[threads] = result.stdout
            self.assertEqual(len(outputs["1"].splitlines()), 2001)
            for threads, text in outputs.items():
                self.assertEqual(text, outputs["1"], f"--threads {threads} {extra}")

    def test_columns_in_another_order(self):
        names, rows = read_rows(air("airquality.csv"))
        order = [2, 0, 3, 1]
        with open(os.path.join(self.dir, "permuted.csv"), "w") as f:
            f.write(",".join(names[j] for j in order) + "\n")
            for r in rows:
                f.write(",".join("NA" if r[j] is None else repr(r[j]) for j in order) + "\n")
        # A prior's rows follow the data's columns.
        permuted_prior = {"mu0": [AIR_PRIOR["mu0"][j] for j in order], "kappa0": AIR_PRIOR["kappa0"],
                          "nu0": AIR_PRIOR["nu0"],
                          "lambda0": [[AIR_PRIOR["lambda0"][i][j] for j in order] for i in order]}
        prior = self.write("prior.json", json.dumps(AIR_PRIOR))
        other_prior = self.write("permuted.json", json.dumps(permuted_prior))
        for extra, permuted_extra in (([], []), (["--prior", prior], ["--prior", other_prior])):
            with self.subTest("data columns permuted", prior=bool(extra)):
                first = run(["score", "--data", air("airquality.csv"), "--draws",
                             air("airquality-draws.csv")] + extra)
                second = run(["score", "--data", os.path.join(self.dir, "permuted.csv"), "--draws",
                              air("airquality-draws.csv")] + permuted_extra)
                self.assertEqual(first.returncode, 0, first.stderr)
                self.assertEqual(second.stdout, first.stdout)
            # Draws' columns shuffled, covariances named either way round:
            # the same numbers in another order, equal to rounding.
            with self.subTest("draws columns permuted", prior=bool(extra)):
                with open(air("airquality-draws.csv"), newline="") as f:
                    table = list(csv.reader(f))
                header = [c.replace("cov_Ozone_Temp", "cov_Temp_Ozone") for c in table[0]]
                shuffle = list(range(len(header)))
                random.Random(3).shuffle(shuffle)
                with open(os.path.join(self.dir, "shuffled.csv"), "w") as f:
                    for row in [header] + table[1:]:
                        f.write(",".join(row[c] for c in shuffle) + "\n")
                third = run(["score", "--data", air("airquality.csv"), "--draws",
                             os.path.join(self.dir, "shuffled.csv")] + extra)
                self.assertEqual(third.returncode, 0, third.stderr)
                column = "logpost" if extra else "loglik"
                for (a, _), (b, _) in zip(self.parse_scores(first.stdout, column),
                                          self.parse_scores(third.stdout, column)):
                    self.assertLess(abs(a - b), 1e-12 * abs(a))


class DrawsHeaderTest(Scratch):
    def test_header_names_every_mean_and_covariance(self):
        names, _ = read_rows(air("airquality.csv"))
        result = run(["draws-header", "--data", air("airquality.csv")])
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, ",".join(draw_header(names)) + "\n")
        with open(air("airquality-draws.csv")) as f:
            self.assertEqual(f.readline(), result.stdout)

    def test_header_quotes_names_as_csv_needs(self):
        data = self.write("data.csv", 'a,"b, c","d""e"\n1,2,3\n')
        result = run(["draws-header", "--data", data])
        self.assertEqual(result.returncode, 0, result.stderr)
        cells = next(csv.reader([result.stdout]))
        self.assertEqual(cells, draw_header(["a", "b, c", 'd"e']))
        draws = self.write("draws.csv", result.stdout + "1,2,3,1,0,1,0,0,1\n")
        self.assertEqual(run(["score", "--data", data, "--draws", draws]).returncode, 0)

    def test_header_reads_only_the_first_row(self):
        data = self.write("data.csv", "x,y\n1,2\nbad,row,here\n")
        self.assertEqual(run(["draws-header", "--data", data]).stdout, SMALL_HEADER)


# ---- messages ------------------------------------------------------------------

class MessageTest(Scratch):
    def test_out_of_memory_names_the_file(self):
        if sanitized():
            self.skipTest("a sanitizer has its own allocator and address-space needs")
        fifo = os.path.join(self.dir, "waiting")
        os.mkfifo(fifo)
        # The program's own size, its libraries loaded, while it waits to read.
        proc = subprocess.Popen([PROGRAM, "patterns", "--data", fifo], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.2)
            with open(f"/proc/{proc.pid}/status") as f:
                size = [int(line.split()[1]) * 1024 for line in f if line.startswith("VmPeak")][0]
        finally:
            proc.kill()
            proc.wait()
        limit = size + (32 << 20)

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        small = self.write("small.csv", SMALL_DATA)
        big = self.write("big.csv", "x,y\n" + "1,2\n" * 3000000)  # 48 MB as doubles
        self.assertEqual(run(["patterns", "--data", small], preexec_fn=limited).returncode, 0)
        result = run(["patterns", "--data", big], preexec_fn=limited)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(f"pattlik: out of memory reading {big} (at line "),
                        result.stderr)

    def test_bad_cells_are_shown_whole_up_to_forty_characters(self):
        for cell, shown in (("x" * 40, '"' + "x" * 40 + '"'),
                            ("é" * 41, '"' + "é" * 40 + '…" (82 bytes)'),
                            ("a\tb\x01", '"a\\tb\\x01"')):
            with self.subTest(cell=cell):
                data = self.write("data.csv", f'x,y\n1,"{cell}"\n')
                result = run(["patterns", "--data", data])
                self.assertEqual(result.stderr,
                                 f"pattlik: {data}, line 2, column 2 (y): {shown} is not a finite number "
                                 "(a missing value is empty, NA or NaN)\n")


# ---- progress bar ----------------------------------------------------------------

class ProgressTest(unittest.TestCase):
    ARGS = ["score", "--data", "airquality.csv", "--draws", "airquality-draws.csv"]

    def run_on_terminal(self, delay):
        """stderr on a pseudo-terminal; returns (stdout, what the terminal got)."""
        try:
            master, slave = pty.openpty()
        except OSError as error:
            self.skipTest(f"no pseudo-terminal: {error}")
        env = dict(os.environ, PATTLIK_PROGRESS_DELAY=delay)
        proc = subprocess.Popen([PROGRAM] + self.ARGS, cwd=os.path.join(EXAMPLES, "data"), env=env,
                                stdout=subprocess.PIPE, stderr=slave, text=True)
        os.close(slave)
        terminal = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program closed its side
                break
            if not chunk:
                break
            terminal += chunk
        stdout = proc.communicate(timeout=60)[0]
        os.close(master)
        self.assertEqual(proc.returncode, 0)
        return stdout, terminal.decode()

    def test_bar_on_a_terminal_once_the_delay_passed(self):
        stdout, terminal = self.run_on_terminal("0")
        self.assertIn("] 100% 300/300 draws", terminal)
        self.assertTrue(terminal.endswith("\n"))
        self.assertNotIn("draws", stdout)
        self.assertEqual(len(stdout.splitlines()), 301)

    def test_no_bar_before_the_delay(self):
        _, terminal = self.run_on_terminal("60")
        self.assertEqual(terminal, "")

    def test_no_bar_when_stderr_is_not_a_terminal(self):
        env = dict(os.environ, PATTLIK_PROGRESS_DELAY="0")
        result = run(self.ARGS, cwd=os.path.join(EXAMPLES, "data"), env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


# ---- patterns --------------------------------------------------------------------

SVG = "{http://www.w3.org/2000/svg}"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def font_advances(path):
    """Advance widths in em of the font's characters: {code point: width}."""
    with open(path, "rb") as f:
        data = f.read()
    tables = {}
    for i in range(struct.unpack(">H", data[4:6])[0]):
        tag, _, offset, _ = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag.decode()] = offset
    units = struct.unpack(">H", data[tables["head"] + 18:tables["head"] + 20])[0]
    metrics = struct.unpack(">H", data[tables["hhea"] + 34:tables["hhea"] + 36])[0]
    advance = [struct.unpack(">H", data[tables["hmtx"] + 4 * i:tables["hmtx"] + 4 * i + 2])[0]
               for i in range(metrics)]
    cmap = tables["cmap"]
    for i in range(struct.unpack(">H", data[cmap + 2:cmap + 4])[0]):
        platform, encoding, offset = struct.unpack(">HHI", data[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        if (platform, encoding) == (3, 1) and struct.unpack(">H", data[cmap + offset:cmap + offset + 2])[0] == 4:
            table = cmap + offset
            break
    segments = struct.unpack(">H", data[table + 6:table + 8])[0] // 2

    def array(at, signed=False):
        return struct.unpack(">%d%s" % (segments, "h" if signed else "H"), data[at:at + 2 * segments])
    ends, starts = array(table + 14), array(table + 16 + 2 * segments)
    deltas, ranges = array(table + 16 + 4 * segments, True), table + 16 + 6 * segments
    offsets = array(ranges)
    widths = {}
    for s in range(segments):
        for c in range(starts[s], min(ends[s], 0x2FFF) + 1):
            if offsets[s] == 0:
                glyph = (c + deltas[s]) & 0xFFFF
            else:
                at = ranges + 2 * s + offsets[s] + 2 * (c - starts[s])
                glyph = struct.unpack(">H", data[at:at + 2])[0]
                glyph = (glyph + deltas[s]) & 0xFFFF if glyph else 0
            widths[c] = advance[min(glyph, metrics - 1)] / units
    return widths


class PatternsTest(Scratch):
    MIXED = "a<b,\"x&y\",c\n1,NA,3\nNA,2,3\n,,\n4,NA,6\n7,8,9\n"

    def svg_texts(self, path):
        root = ET.parse(path).getroot()
        texts = {}
        for t in root.iter(SVG + "text"):
            texts.setdefault(t.get("class"), []).append(t.text)
        return root, texts

    def number(self, text):
        self.assertRegex(text, r"^\d{1,3}(,\d{3})*$")
        return int(text.replace(",", ""))

    def test_table_in_order_of_first_appearance(self):
        data = self.write("data.csv", self.MIXED)
        result = run(["patterns", "--data", data])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         "pattern  rows  missing cells  observed\n"
                         "      1     2              2  a<b, c\n"
                         "      2     1              1  x&y, c\n"
                         "      3     1              0  a<b, x&y, c\n"
                         "      -     1              3  (none: not scored)\n")

    def test_air_quality_table_counts_the_rows_of_each_pattern(self):
        data = air("airquality.csv")
        names, rows = read_rows(data)
        order, counts = [], {}
        for row in rows:
            key = tuple(v is not None for v in row)
            if key not in counts:
                order.append(key)
            counts[key] = counts.get(key, 0) + 1
        result = run(["patterns", "--data", data])
        lines = result.stdout.splitlines()[1:]
        self.assertEqual(len(lines), len(order))
        for n, (line, key) in enumerate(zip(lines, order), start=1):
            number, count, missing, observed = line.split(None, 3)
            self.assertEqual((int(number), int(count), int(missing)),
                             (n, counts[key], counts[key] * key.count(False)))
            self.assertEqual(observed, ", ".join(v for v, seen in zip(names, key) if seen))

    def test_svg_map(self):
        data = self.write("data.csv", self.MIXED)
        svg = os.path.join(self.dir, "map.svg")
        result = run(["patterns", "--data", data, "--svg", svg])
        self.assertEqual(result.returncode, 0, result.stderr)
        root, texts = self.svg_texts(svg)
        cells = [r for r in root.iter(SVG + "rect") if r.get("class", "").startswith("cell ")]
        grid = [[c.get("class") for c in cells[k * 3:(k + 1) * 3]] for k in range(4)]
        self.assertEqual(grid, [["cell observed", "cell missing", "cell observed"],
                                ["cell missing", "cell observed", "cell observed"],
                                ["cell observed", "cell observed", "cell observed"],
                                ["cell missing", "cell missing", "cell missing"]])
        self.assertEqual(texts["name"], ["a<b", "x&y", "c"])
        self.assertEqual(texts["label"], ["1", "2", "3", "-"])
        self.assertEqual(texts["rows"], ["2", "1", "1", "1"])
        # Missing cells on both margins: per pattern, per variable, in all.
        self.assertEqual(texts["missing-pattern"], ["2", "1", "0", "3"])
        self.assertEqual(texts["missing-variable"], ["2", "3", "1"])
        self.assertEqual(texts["missing-total"], ["6"])
        self.assertEqual(sorted(texts["heading"]), ["missing cells", "missing cells", "pattern", "rows"])
        self.assertIn("-: rows with nothing observed, not scored", texts["legend"])

    def check_layout(self, path, font):
        """Every text inside the picture, none overlapping another or the grid."""
        root = ET.parse(path).getroot()
        width, height = float(root.get("width")), float(root.get("height"))
        self.assertEqual(root.get("viewBox"), f"0 0 {root.get('width')} {root.get('height')}")
        size = float(root.find(SVG + "g").get("font-size"))
        boxes = []
        for t in root.iter(SVG + "text"):
            x, y = float(t.get("x")), float(t.get("y"))
            advance = size * math.fsum(font.get(ord(c), 1.0) for c in t.text)
            start = {"start": 0.0, "middle": -advance / 2, "end": -advance}[t.get("text-anchor")]
            # Ink from the descenders to the tops of capitals and accents.
            up, down = 0.93 * size, 0.24 * size
            if t.get("transform"):
                self.assertEqual(t.get("transform"), f"rotate(-90 {t.get('x')} {t.get('y')})")
                box = (x - up, y - start - advance, x + down, y - start)
            else:
                box = (x + start, y - up, x + start + advance, y + down)
            boxes.append((box, t.text))
        cells = [r for r in root.iter(SVG + "rect") if r.get("class", "").startswith("cell ")]
        left = min(float(r.get("x")) for r in cells)
        top = min(float(r.get("y")) for r in cells)
        right = max(float(r.get("x")) + float(r.get("width")) for r in cells)
        bottom = max(float(r.get("y")) + float(r.get("height")) for r in cells)
        boxes.append(((left, top, right, bottom), "the grid"))
        for (x0, y0, x1, y1), what in boxes:
            self.assertTrue(0 <= x0 and x1 <= width and 0 <= y0 and y1 <= height,
                            f"{what!r} leaves the picture")
        for i, ((a0, b0, a1, b1), first) in enumerate(boxes):
            for (c0, d0, c1, d1), second in boxes[i + 1:]:
                self.assertFalse(a0 < c1 and c0 < a1 and b0 < d1 and d0 < b1,
                                 f"{first!r} overlaps {second!r}")

    def render(self, svg):
        """The map as PNG, where rsvg-convert is installed."""
        if shutil.which("rsvg-convert") is None:
            return
        png = svg[:-4] + ".png"
        subprocess.run(["rsvg-convert", svg, "-o", png], check=True)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    @unittest.skipUnless(os.path.exists(FONT), "DejaVu Sans not installed")
    def test_layout_from_one_row_to_a_billion_and_fifty_long_names(self):
        font = font_advances(FONT)
        rng = random.Random(11)
        p = 50
        names = [f"{'W' if j % 7 == 0 else 'm'}easurement_{j:02d}_of_the_{'MW' * (j % 5)}_survey"
                 for j in range(p)]
        patterns, seen = [], set()
        counts = [1, 7, 10 ** 9, 999_999_999, 123_456, 1_000_000, 42] + \
                 [rng.randrange(1, 10 ** rng.randrange(1, 10)) for _ in range(23)]
        for rows in counts:
            while True:
                observed = sorted(rng.sample(range(p), rng.randrange(1, p + 1)))
                if tuple(observed) not in seen:
                    break
            seen.add(tuple(observed))
            m = len(observed)
            patterns.append({"observed": observed, "rows": rows, "mean": [0.0] * m,
                             "scatter": [[float(i == j) for j in range(m)] for i in range(m)]})
        # Small data of one row, one variable and a long name; the air quality.
        one = self.write("one.csv", "the_only_variable_of_this_data_set_with_a_long_name\n2.5\n")
        for name, source in (
                ("many", ["--stats", self.write("many.json", json.dumps(
                    {"format": "pattlik-stats", "version": 1, "variables": names,
                     "rows": sum(counts) + 5 * 10 ** 8, "skipped_rows": 5 * 10 ** 8,
                     "patterns": patterns}))]),
                ("one", ["--data", one]),
                ("air", ["--data", air("airquality.csv")])):
            with self.subTest(name):
                svg = os.path.join(self.dir, name + ".svg")
                result = run(["patterns"] + source + ["--svg", svg])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_layout(svg, font)
                self.render(svg)
                if name != "many":
                    continue
                # Margins agree with the table, and with the counts given.
                _, texts = self.svg_texts(svg)
                self.assertEqual([self.number(t) for t in texts["rows"]], counts + [5 * 10 ** 8])
                table = result.stdout.splitlines()[1:]
                self.assertEqual([self.number(t) for t in texts["missing-pattern"]],
                                 [int(line.split()[2]) for line in table])
                missing = [sum(c for c, q in zip(counts, patterns) if j not in q["observed"]) + 5 * 10 ** 8
                           for j in range(p)]
                self.assertEqual([self.number(t) for t in texts["missing-variable"]], missing)
                self.assertEqual(self.number(texts["missing-total"][0]), sum(missing))

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_svg_not_written_when_the_table_cannot_be_printed(self):
        data = self.write("data.csv", self.MIXED)
        svg = self.write("map.svg", "earlier\n")
        with open("/dev/full", "w") as full:
            result = subprocess.run([PROGRAM, "patterns", "--data", data, "--svg", svg],
                                    stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("pattlik: cannot write standard output: No space left on device", result.stderr)
        self.assertEqual(self.read("map.svg"), "earlier\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["data.csv", "map.svg"])

    def test_svg_not_written_when_the_data_is_bad(self):
        data = self.write("data.csv", "a,b\n1,x\n")
        svg = self.write("map.svg", "earlier\n")
        result = run(["patterns", "--data", data, "--svg", svg])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("map.svg"), "earlier\n")

    def test_rows_with_nothing_observed_alone(self):
        data = self.write("data.csv", "a,b\nNA,\n,NA\n")
        result = run(["patterns", "--data", data])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[1:], ["      -     2              4  (none: not scored)"])


# ---- statistics file -----------------------------------------------------------

def generated_data(rng, rows, skipped=0):
    """Rows over u, v, w near 1000 with three patterns, some rows all missing."""
    lines = ["u,v,w"]
    for n in range(rows):
        u, v = rng.gauss(1000, 3), rng.gauss(-5, 0.5)
        w = 0.25 * u + rng.gauss(0, 1)
        kind = n % 7
        cells = [repr(u), repr(v), repr(w)]
        if kind == 3:
            cells[1] = "NA"
        elif kind == 5:
            cells[0] = cells[2] = ""
        lines.append(",".join(cells))
        if skipped and n % (rows // skipped) == 0:
            lines.append("NA,,NaN")
    return "\n".join(lines) + "\n"


class SummariseTest(Scratch):
    def summarise(self, *paths):
        out = os.path.join(self.dir, "stats.json")
        result = run(["summarise", "--data", *paths, "--out", out])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out) as f:
            return json.load(f), result

    def check_stats(self, stats, names, rows):
        self.assertEqual(set(stats), {"format", "version", "variables", "rows", "skipped_rows", "patterns"})
        self.assertEqual((stats["format"], stats["version"], stats["variables"]), ("pattlik-stats", 1, names))
        skipped = sum(1 for r in rows if all(v is None for v in r))
        self.assertEqual((stats["rows"], stats["skipped_rows"]), (len(rows), skipped))
        want = pattern_stats(rows)
        self.assertEqual(len(stats["patterns"]), len(want))
        for got, (observed, n, mean, scatter) in zip(stats["patterns"], want):
            self.assertEqual((got["observed"], got["rows"]), (observed, n))
            m = len(observed)
            for i in range(m):
                spread = math.sqrt(scatter[i][i] / n)
                self.assertLess(abs(got["mean"][i] - mean[i]), 1e-13 * (abs(mean[i]) + spread))
                for j in range(m):
                    self.assertEqual(got["scatter"][i][j], got["scatter"][j][i])
                    scale = math.sqrt(scatter[i][i] * scatter[j][j])
                    self.assertLess(abs(got["scatter"][i][j] - scatter[i][j]), 1e-12 * scale)

    def test_statistics_of_the_air_quality(self):
        stats, result = self.summarise(air("airquality.csv"))
        self.assertEqual(result.stderr, "")
        names, rows = read_rows(air("airquality.csv"))
        self.check_stats(stats, names, rows)

    def test_statistics_of_many_chunks_from_several_files(self):
        rng = random.Random(5)
        first = self.write("a.csv", generated_data(rng, 30000, skipped=3))
        second = self.write("b.csv", generated_data(rng, 20000))
        stats, result = self.summarise(first, second)
        self.assertEqual(result.stderr, f"pattlik: 3 rows of {first}, {second} with nothing observed skipped\n")
        names, rows = read_rows(first)
        rows += read_rows(second)[1]
        self.check_stats(stats, names, rows)
        # Numbers in their shortest round-trip form.
        text = self.read("stats.json")
        for number in stats["patterns"][0]["mean"] + stats["patterns"][0]["scatter"][0]:
            self.assertIn(repr(number), text)

    def test_scores_from_the_statistics_equal_those_from_the_data(self):
        rng = random.Random(9)
        data = self.write("data.csv", generated_data(rng, 40000, skipped=4))
        names = ["u", "v", "w"]
        lines = [",".join(draw_header(names))]
        for _ in range(50):
            mean = [rng.gauss(1000, 0.1), rng.gauss(-5, 0.01), rng.gauss(250, 0.1)]
            s = [rng.uniform(8, 10), rng.uniform(0.2, 0.3), rng.uniform(1.5, 2)]
            cov = [[s[0], 0.0, 0.25 * s[0]], [0.0, s[1], 0.0], [0.25 * s[0], 0.0, 0.0625 * s[0] + s[2]]]
            lines.append(",".join(repr(v) for v in packed(names, mean, cov)))
        draws = self.write("draws.csv", "\n".join(lines) + "\n")
        self.summarise(data)
        prior = self.write("prior.json", json.dumps(
            {"mu0": [1000, -5, 250], "kappa0": 0.1, "nu0": 6,
             "lambda0": [[10, 0, 2], [0, 1, 0], [2, 0, 3]]}))
        for extra in ([], ["--prior", prior], ["--exact-logdet", "--with-constant"]):
            with self.subTest(extra=extra):
                from_data = run(["score", "--data", data, "--draws", draws] + extra)
                from_stats = run(["score", "--stats", os.path.join(self.dir, "stats.json"),
                                  "--draws", draws] + extra)
                self.assertEqual(from_stats.returncode, 0, from_stats.stderr)
                self.assertEqual(from_stats.stderr, from_data.stderr.replace(data, os.path.join(self.dir, "stats.json")))
                column = "logpost" if "--prior" in extra else "loglik"
                a = self.parse_scores(from_data.stdout, column)
                b = self.parse_scores(from_stats.stdout, column)
                self.assertEqual(len(a), 50)
                for (x, sx), (y, sy) in zip(a, b):
                    self.assertEqual((sx, sy), ("ok", "ok"))
                    self.assertLess(abs(x - y), 1e-12 * abs(x))

    def test_memory_does_not_grow_with_the_rows(self):
        if sanitized():
            self.skipTest("a sanitizer keeps freed memory in quarantine")
        rng = random.Random(2)
        block = generated_data(rng, 1000).split("\n", 1)[1]
        small = self.write("small.csv", "u,v,w\n" + block * 40)
        large = self.write("large.csv", "u,v,w\n" + block * 400)  # 400,000 rows: 9.6 MB as doubles
        peaks = []
        for path in (small, large):
            probe = subprocess.run(
                [sys.executable, "-c",
                 "import resource, subprocess, sys\n"
                 "code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode\n"
                 "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)",
                 PROGRAM, "summarise", "--data", path, "--out", os.path.join(self.dir, "s.json")],
                capture_output=True, text=True, timeout=300)
            code, peak = probe.stdout.split()
            self.assertEqual(code, "0", probe.stderr)
            peaks.append(int(peak))
        self.assertLess(peaks[1] - peaks[0], 3000, f"peak resident kB {peaks}")

    def test_files_with_different_headers_are_refused(self):
        a = self.write("a.csv", "u,v\n1,2\n")
        for header, detail in (("u,w", 'column 2 is "w" here, "v" there'),
                               ("u,v,w", "3 variables here, 2 there")):
            with self.subTest(header):
                b = self.write("b.csv", header + "\n1,2" + (",3" if header.count(",") == 2 else "") + "\n")
                out = os.path.join(self.dir, "stats.json")
                result = run(["summarise", "--data", a, b, "--out", out])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"pattlik: {b}, line 1: the header differs from that "
                                                f"of {a} ({detail})\n")
                self.assertFalse(os.path.exists(out))

    def test_patterns_from_the_statistics(self):
        self.summarise(air("airquality.csv"))
        a = run(["patterns", "--data", air("airquality.csv")])
        b = run(["patterns", "--stats", os.path.join(self.dir, "stats.json")])
        self.assertEqual((b.returncode, b.stdout), (0, a.stdout))
        header = run(["draws-header", "--stats", os.path.join(self.dir, "stats.json")])
        self.assertEqual(header.stdout, run(["draws-header", "--data", air("airquality.csv")]).stdout)


GOOD_STATS = {"format": "pattlik-stats", "version": 1, "variables": ["x", "y"], "rows": 5,
              "skipped_rows": 1,
              "patterns": [{"observed": [0, 1], "rows": 2, "mean": [1.75, 1.5],
                            "scatter": [[0.125, -0.25], [-0.25, 0.5]]},
                           {"observed": [1], "rows": 1, "mean": [3.25], "scatter": [[0.0]]},
                           {"observed": [0], "rows": 1, "mean": [0.5], "scatter": [[0]]}]}


def changed(path, value):
    """GOOD_STATS with the member at path (keys and indices) set to value, or
    removed for DELETE."""
    stats = json.loads(json.dumps(GOOD_STATS))
    target = stats
    for key in path[:-1]:
        target = target[key]
    if value is DELETE:
        del target[path[-1]]
    else:
        target[path[-1]] = value
    return json.dumps(stats)


DELETE = object()

# (name, file text, message after "pattlik: stats.json")
BAD_STATS = [
    ("not JSON", "{\"format\": ", " is not valid JSON"),
    ("a list", "[]", ": the top level must be an object"),
    ("unknown member", changed(["extra"], 1), ': the top level has an unknown member "extra"'),
    ("no patterns", changed(["patterns"], DELETE), ': the top level has no member "patterns"'),
    ("another format", changed(["format"], "pattlik-prior"), ': format must be "pattlik-stats"'),
    ("later version", changed(["version"], 2), ": version 2 is not known: this pattlik reads version 1"),
    ("version as text", changed(["version"], "1"), ": version must be a whole number"),
    ("variables not a list", changed(["variables"], "x,y"), ": variables must be a list"),
    ("no variables", changed(["variables"], []), ": variables is empty"),
    ("variable not a string", changed(["variables", 1], 2), ": variables[1] must be a string"),
    ("variable repeated", changed(["variables", 1], "x"), ': variables[1] repeats the name "x"'),
    ("rows negative", changed(["rows"], -5), ": rows is below 1"),
    ("rows fractional", changed(["rows"], 4.5), ": rows must be a whole number"),
    ("skipped beyond rows", changed(["skipped_rows"], 6), ": skipped_rows is above 5"),
    ("rows do not add up", changed(["rows"], 6),
     ": rows = 6 is not the 5 rows of the patterns and skipped_rows together"),
    ("pattern rows beyond the total", changed(["patterns", 0, "rows"], 4),
     ': patterns[1].rows takes the rows of the patterns past "rows" = 5'),
    ("patterns empty", changed(["patterns"], []), ": patterns is empty: no row has an observed value"),
    ("pattern not an object", changed(["patterns", 1], [1]), ": patterns[1] must be an object"),
    ("pattern without scatter", changed(["patterns", 1, "scatter"], DELETE),
     ': patterns[1] has no member "scatter"'),
    ("observed empty", changed(["patterns", 1, "observed"], []),
     ": patterns[1].observed must list from 1 to 2 variables"),
    ("observed out of range", changed(["patterns", 1, "observed"], [2]),
     ": patterns[1].observed[0] is above 1"),
    ("observed negative", changed(["patterns", 1, "observed"], [-1]), ": patterns[1].observed[0] is below 0"),
    ("observed not ascending", changed(["patterns", 0, "observed"], [1, 0]),
     ": patterns[0].observed[1] must exceed the variable before it: the list ascends"),
    ("observed as text", changed(["patterns", 0, "observed", 0], "0"),
     ": patterns[0].observed[0] must be a whole number"),
    ("pattern repeated", changed(["patterns", 2, "observed"], [1]),
     ": patterns[2].observed repeats the variables of an earlier pattern"),
    ("pattern without rows", changed(["patterns", 1, "rows"], 0), ": patterns[1].rows is below 1"),
    ("mean too short", changed(["patterns", 0, "mean"], [1.75]),
     ": patterns[0].mean must be a list of 2 numbers, one per observed variable"),
    ("mean not a number", changed(["patterns", 0, "mean", 1], None), ": patterns[0].mean[1] must be a number"),
    ("mean overflows", changed(["patterns", 0, "mean", 1], 1).replace('"mean": [1.75, 1]', '"mean": [1.75, 1e999]'),
     ": number overflow parsing '1e999'"),
    ("scatter row short", changed(["patterns", 0, "scatter", 1], [0.5]),
     ": patterns[0].scatter[1] must be a list of 2 numbers"),
    ("scatter not square", changed(["patterns", 0, "scatter"], [[1, 0]]),
     ": patterns[0].scatter must be a list of 2 rows of 2 numbers"),
    ("scatter not symmetric", changed(["patterns", 0, "scatter", 1, 0], -0.125),
     ": patterns[0].scatter[1][0] differs from patterns[0].scatter[0][1]: the scatter is symmetric"),
    ("scatter negative on the diagonal", changed(["patterns", 1, "scatter", 0, 0], -1.0),
     ": patterns[1].scatter[0][0] is negative: a sum of squares is not"),
    ("scatter as text", changed(["patterns", 1, "scatter", 0, 0], "0"),
     ": patterns[1].scatter[0][0] must be a number"),
]


class StatsFileTest(Scratch):
    def test_the_good_file_scores_as_its_data(self):
        data = self.write("data.csv", SMALL_DATA + "NA,NA\n")
        stats = self.write("stats.json", json.dumps(GOOD_STATS))
        draws = self.write("draws.csv", SMALL_DRAWS)
        a = run(["score", "--data", data, "--draws", draws])
        b = run(["score", "--stats", stats, "--draws", draws])
        self.assertEqual(b.returncode, 0, b.stderr)
        for (x, _), (y, _) in zip(self.parse_scores(a.stdout, "loglik"), self.parse_scores(b.stdout, "loglik")):
            self.assertLess(abs(x - y), 1e-12 * abs(x))

    def test_bad_files_are_refused_naming_the_member(self):
        self.write("draws.csv", SMALL_DRAWS)
        for name, text, message in BAD_STATS:
            with self.subTest(name):
                self.write("stats.json", text)
                result = run(["score", "--stats", "stats.json", "--draws", "draws.csv"], cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("pattlik: stats.json" + message), result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1)


# ---- the estimate ----------------------------------------------------------------

def parse_fit_text(text, p):
    """The text report as {"variables", "mean", "se_mean", "cov", "se_cov",
    "loglik", "iterations", "converged", "max_gradient"}, numbers as printed."""
    lines = text.split("\n")
    report = {"variables": lines[0].removeprefix("variables: ").split(", ")}
    at = 2

    def table(title, columns):
        nonlocal at
        assert lines[at] == title, (lines[at], title)
        rows = [line.split() for line in lines[at + 2:at + 2 + p]]
        assert all(len(row) == columns + 1 for row in rows) and lines[at + 2 + p] == ""
        assert [row[0] for row in rows] == report["variables"]
        at += p + 3
        return rows

    means = table("mean", 2)
    report["mean"] = [row[1] for row in means]
    report["se_mean"] = [row[2] for row in means]
    report["cov"] = [row[1:] for row in table("covariance", p)]
    report["se_cov"] = [row[1:] for row in table("standard errors of the covariance", p)]
    loglik, iterations, converged, gradient = (line.split() for line in lines[at:at + 4])
    assert loglik[0] == "log-likelihood" and " ".join(loglik[2:]) == \
        "(exact log-determinant, with the 2 pi constant)", loglik
    assert (iterations[0], converged[0], gradient[:2]) == ("iterations", "converged", ["max", "gradient"])
    assert lines[at + 4:] == [""]
    report.update(loglik=loglik[1], iterations=iterations[1], max_gradient=gradient[2],
                  converged={"yes": True, "no": False}[converged[1]])
    return report


class FitTest(Scratch):
    def fit(self, *args, status=0):
        result = run(["fit"] + list(args))
        self.assertEqual(result.returncode, status, result.stderr)
        return result

    def fit_json(self, *args, status=0):
        result = self.fit(*args, "--json", status=status)
        return json.loads(result.stdout), result

    def assert_estimate(self, got, mean, cov, tolerance):
        p = len(mean)
        for j in range(p):
            self.assertLess(abs(got["mean"][j] - mean[j]), tolerance * math.sqrt(cov[j][j]), f"mean {j}")
            for i in range(p):
                self.assertEqual(got["cov"][i][j], got["cov"][j][i])
                self.assertLess(abs(got["cov"][i][j] - cov[i][j]), tolerance * math.sqrt(cov[i][i] * cov[j][j]),
                                f"cov {i} {j}")

    def test_air_quality_against_plain_em(self):
        names, rows = read_rows(air("airquality.csv"))
        got, result = self.fit_json("--data", air("airquality.csv"))
        self.assertEqual(result.stderr, "")
        self.assertEqual(set(got), {"variables", "mean", "cov", "se_mean", "se_cov", "loglik", "iterations",
                                    "converged", "max_gradient"})
        self.assertEqual(got["variables"], names)
        self.assertIs(got["converged"], True)
        mean, cov = em_estimate(rows)
        self.assert_estimate(got, mean, cov, 1e-8)
        # The log density of the observed data at the estimate, row by row.
        want = loglik(rows, got["mean"], got["cov"], exact=True, constant=True)
        self.assertLess(abs(got["loglik"] - want), 1e-12 * abs(want))
        # A maximum: the EM's own estimate is no better.
        self.assertLessEqual(loglik(rows, mean, cov, exact=True, constant=True), got["loglik"] + 1e-9)
        self.assertLess(got["max_gradient"], 1e-6)
        self.assertGreaterEqual(got["iterations"], 1)
        for j in range(4):
            self.assertGreater(got["se_mean"][j], 0)
            for i in range(4):
                self.assertEqual(got["se_cov"][i][j], got["se_cov"][j][i])
                self.assertGreater(got["se_cov"][i][j], 0)
        # Numbers in their shortest round-trip form.
        for value in got["mean"] + got["cov"][1] + [got["loglik"]]:
            self.assertIn(repr(value), result.stdout)

    def test_standard_errors_of_complete_data_in_closed_form(self):
        # With every value observed the observed information at the estimate
        # is n Sigma^-1 for the mean and gives var(s_ij) = (s_ii s_jj + s_ij^2) / n.
        names, rows = read_rows(air("airquality.csv"))
        complete = [r for r in rows if None not in r]
        data = self.write("complete.csv", ",".join(names) + "\n" +
                          "".join(",".join(repr(v) for v in r) + "\n" for r in complete))
        got, _ = self.fit_json("--data", data)
        n, s = len(complete), got["cov"]
        mean = [math.fsum(r[j] for r in complete) / n for j in range(4)]
        cov = [[math.fsum((r[a] - mean[a]) * (r[b] - mean[b]) for r in complete) / n for b in range(4)]
               for a in range(4)]
        self.assert_estimate(got, mean, cov, 1e-9)
        for i in range(4):
            want = math.sqrt(s[i][i] / n)
            self.assertLess(abs(got["se_mean"][i] - want), 1e-6 * want)
            for j in range(4):
                want = math.sqrt((s[i][i] * s[j][j] + s[i][j] ** 2) / n)
                self.assertLess(abs(got["se_cov"][i][j] - want), 1e-6 * want, f"se_cov {i} {j}")

    def test_text_shows_what_the_json_holds(self):
        got, _ = self.fit_json("--data", air("airquality.csv"))
        text = self.fit("--data", air("airquality.csv")).stdout
        shown = parse_fit_text(text, 4)

        def rounded(value):
            return "nan" if value is None else format(value, ".8g")

        self.assertEqual(shown["variables"], got["variables"])
        for key in ("mean", "se_mean"):
            self.assertEqual(shown[key], [rounded(v) for v in got[key]], key)
        for key in ("cov", "se_cov"):
            self.assertEqual(shown[key], [[rounded(v) for v in row] for row in got[key]], key)
        for key in ("loglik", "max_gradient"):
            self.assertEqual(shown[key], rounded(got[key]), key)
        self.assertEqual((shown["iterations"], shown["converged"]), (str(got["iterations"]), True))
        # Columns line up under their heads.
        lines = text.splitlines()
        head = lines[lines.index("covariance") + 1]
        for line in lines[lines.index("covariance") + 2:lines.index("covariance") + 6]:
            self.assertEqual(len(line), len(head))

    def test_statistics_file_gives_the_estimate_of_its_data(self):
        stats = os.path.join(self.dir, "stats.json")
        self.assertEqual(run(["summarise", "--data", air("airquality.csv"), "--out", stats]).returncode, 0)
        a, _ = self.fit_json("--data", air("airquality.csv"))
        b, _ = self.fit_json("--stats", stats)
        self.assertEqual(b["variables"], a["variables"])
        self.assert_estimate(b, a["mean"], a["cov"], 1e-9)
        self.assertLess(abs(a["loglik"] - b["loglik"]), 1e-11 * abs(a["loglik"]))

    def test_threads_give_the_same_numbers(self):
        outputs = {t: self.fit("--data", air("airquality.csv"), "--json", "--threads", t).stdout
                   for t in ("1", "3", "64")}
        self.assertEqual(outputs["3"], outputs["1"])
        self.assertEqual(outputs["64"], outputs["1"])

    def test_iteration_limit_writes_the_last_iterate_with_status_3(self):
        out = os.path.join(self.dir, "fit.json")
        result = self.fit("--data", air("airquality.csv"), "--json", "--max-iterations", "1", "--out", out,
                          status=3)
        self.assertEqual(result.stdout, "")
        with open(out) as f:
            got = json.load(f)
        self.assertEqual((got["converged"], got["iterations"]), (False, 1))
        self.assertEqual(
            result.stderr,
            "pattlik: warning: the estimate did not converge in 1 iterations (tolerance 1e-10); what is "
            f"shown is the last iterate, whose largest gradient is {got['max_gradient']:g}; raise "
            "--max-iterations\n")
        # Short of the maximum, and scored as its own values say.
        names, rows = read_rows(air("airquality.csv"))
        converged, _ = self.fit_json("--data", air("airquality.csv"))
        self.assertLess(got["loglik"], converged["loglik"])
        want = loglik(rows, got["mean"], got["cov"], exact=True, constant=True)
        self.assertLess(abs(got["loglik"] - want), 1e-12 * abs(want))
        text = self.fit("--data", air("airquality.csv"), "--max-iterations", "1", status=3)
        self.assertIn("\nconverged       no\n", text.stdout)

    def test_tolerance_is_the_engine_s(self):
        names, rows = read_rows(air("airquality.csv"))
        mean, cov = em_estimate(rows)
        loose, _ = self.fit_json("--data", air("airquality.csv"), "--tolerance", "1e-3")
        tight, _ = self.fit_json("--data", air("airquality.csv"), "--tolerance", "1e-13")
        self.assertLessEqual(loose["iterations"], tight["iterations"])
        self.assert_estimate(tight, mean, cov, 1e-10)
        self.assert_estimate(loose, mean, cov, 1e-1)

    def test_out_file_receives_what_stdout_would(self):
        printed = self.fit("--data", air("airquality.csv")).stdout
        out = os.path.join(self.dir, "fit.txt")
        self.assertEqual(self.fit("--data", air("airquality.csv"), "--out", out).stdout, "")
        self.assertEqual(self.read("fit.txt"), printed)

    def test_rows_with_nothing_observed_are_noted_and_skipped(self):
        names, rows = read_rows(air("airquality.csv"))
        with open(air("airquality.csv")) as f:
            text = f.read()
        data = self.write("data.csv", text + "NA,NA,,NaN\n")
        got, result = self.fit_json("--data", data)
        self.assertEqual(result.stderr, f"pattlik: 1 row of {data} with nothing observed skipped\n")
        self.assertEqual(got, self.fit_json("--data", air("airquality.csv"))[0])


# ---- imputation -------------------------------------------------------------------

class ImputeTest(Scratch):
    def impute(self, data, draws, *args, status=0):
        result = run(["impute", "--data", data, "--draws", draws] + list(args))
        self.assertEqual(result.returncode, status, result.stderr)
        return result

    def check_completed(self, text, data):
        """The completed rows; the header, row order and observed values
        checked against the data file."""
        with open(data, newline="") as f:
            header = f.readline()
        names, rows = read_rows(data)
        lines = text.splitlines(keepends=True)
        self.assertEqual(lines[0], header)
        completed = []
        for line, row in zip(lines[1:], rows):
            cells = line.rstrip("\n").split(",")
            self.assertEqual(len(cells), len(names))
            values = [float(c) for c in cells]
            for cell, value, given in zip(cells, values, row):
                self.assertTrue(math.isfinite(value))
                self.assertLessEqual(len(cell), len(repr(value)), "not the shortest round-trip form")
                if given is not None:
                    self.assertEqual(value, given)
                    self.assertEqual(math.copysign(1, value), math.copysign(1, given))
            completed.append(values)
        self.assertEqual(len(completed), len(rows))
        return completed

    def test_conditional_means_in_closed_form(self):
        names, rows = read_rows(air("airquality.csv"))
        draws = read_draws(air("airquality-draws.csv"), names)
        with open(air("airquality.csv")) as f:
            text = f.read()
        data = self.write("data.csv", text + "NA,,NA,NA\n")  # drawn whole: its mean
        rows.append([None] * 4)
        for k in (1, 7, 300):
            with self.subTest(draw=k):
                mean, cov = draws[k - 1]
                result = self.impute(data, air("airquality-draws.csv"), "--draw", str(k), "--conditional-mean")
                self.assertEqual(result.stderr,
                                 f"pattlik: 1 row of {data} with nothing observed set to the draw's mean\n")
                got = self.check_completed(result.stdout, data)
                missing = 0
                for row, values in zip(rows, got):
                    want = conditional_mean(row, mean, cov)
                    for j in range(4):
                        if row[j] is None:
                            missing += 1
                            self.assertLess(abs(values[j] - want[j]), 1e-12 * math.sqrt(cov[j][j]))
                self.assertEqual(missing, 37 + 7 + 4)

    def test_seed_gives_the_same_file_and_another_seed_another(self):
        data, draws = air("airquality.csv"), air("airquality-draws.csv")
        _, rows = read_rows(data)
        first = self.impute(data, draws, "--seed", "42", "--draw", "2")
        again = self.impute(data, draws, "--seed", "42", "--draw", "2")
        other = self.impute(data, draws, "--seed", "43", "--draw", "2")
        self.assertEqual((first.stderr, other.stderr), ("", ""))
        self.assertEqual(again.stdout, first.stdout)
        a, b = self.check_completed(first.stdout, data), self.check_completed(other.stdout, data)
        for row, x, y in zip(rows, a, b):
            for j, given in enumerate(row):
                if given is None:
                    self.assertNotEqual(x[j], y[j])
        # Not the conditional mean: drawn about it.
        means = self.check_completed(self.impute(data, draws, "--draw", "2", "--conditional-mean").stdout, data)
        drawn = [(x[j], m[j]) for row, x, m in zip(rows, a, means) for j in range(4) if row[j] is None]
        self.assertTrue(all(x != m for x, m in drawn))
        # Without --seed a seed is drawn, and named so that it can be repeated.
        fresh = self.impute(data, draws, "--draw", "2")
        seed = re.fullmatch(r"pattlik: missing values drawn with --seed (\d+)\n", fresh.stderr).group(1)
        self.assertEqual(self.impute(data, draws, "--draw", "2", "--seed", seed).stdout, fresh.stdout)

    def test_draws_are_drawn_from_the_conditional_normal(self):
        # One row observing x, missing y, copied many times: each row gets its
        # own draw, whose mean and variance are those of the conditional normal.
        data = self.write("data.csv", "x,y\n" + "2,\n" * 20000)
        draws = self.write("draws.csv", SMALL_HEADER + "1,2,1,0.6,2\n")
        got = self.check_completed(self.impute(data, draws, "--seed", "7").stdout, data)
        ys = [y for _, y in got]
        mean = math.fsum(ys) / len(ys)
        var = math.fsum((y - mean) ** 2 for y in ys) / (len(ys) - 1)
        want_mean, want_var = 2 + 0.6 * (2 - 1), 2 - 0.6 ** 2  # 2.6, 1.64
        self.assertLess(abs(mean - want_mean), 5 * math.sqrt(want_var / len(ys)))
        self.assertLess(abs(var - want_var), 5 * want_var * math.sqrt(2 / (len(ys) - 1)))

    def test_columns_in_another_order(self):
        names, rows = read_rows(air("airquality.csv"))
        order = [2, 0, 3, 1]
        permuted = self.write("permuted.csv", ",".join(names[j] for j in order) + "\n" + "".join(
            ",".join("NA" if r[j] is None else repr(r[j]) for j in order) + "\n" for r in rows))
        with open(air("airquality-draws.csv"), newline="") as f:
            table = list(csv.reader(f))
        shuffle = list(range(len(table[0])))
        random.Random(4).shuffle(shuffle)
        shuffled = self.write("shuffled.csv", "".join(",".join(row[c] for c in shuffle) + "\n" for row in table))
        def completed(data, draws, *args):
            return self.check_completed(self.impute(data, draws, "--draw", "5", *args).stdout, data)

        # The data are completed in the order of the draws' variables: the
        # data's own order does not matter, bit for bit.
        base = completed(air("airquality.csv"), air("airquality-draws.csv"), "--seed", "9")
        got = completed(permuted, air("airquality-draws.csv"), "--seed", "9")
        for values, want in zip(got, base):
            self.assertEqual(values, [want[j] for j in order])
        # Draws' columns matched by name: the same conditional means, to rounding.
        base = completed(air("airquality.csv"), air("airquality-draws.csv"), "--conditional-mean")
        got = completed(air("airquality.csv"), shuffled, "--conditional-mean")
        for values, want in zip(got, base):
            for x, y in zip(values, want):
                self.assertLess(abs(x - y), 1e-13 * abs(y))

    def test_observed_values_are_written_as_read(self):
        data = self.write("data.csv", '\ufeff"x","y, m"\r\n+1.50,2e0\r\nNA,-0\r\n1e-400,\r\n'
                                      '0.1000000000000000055511151231257827,NaN\r\n3,1.7976931348623157e308\r\n')
        draws = self.write("draws.csv", ",".join(f'"{c}"' for c in draw_header(["x", "y, m"])) +
                           "\n1,2,1,0.25,2\n")
        result = self.impute(data, draws, "--seed", "3")
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], 'x,"y, m"')
        self.assertEqual([line.split(",") for line in lines[1:]][0], ["1.5", "2"])
        cells = [line.split(",") for line in lines[1:]]
        self.assertEqual([c[1] for c in cells[:2]] + [c[0] for c in cells[2:]],
                         ["2", "-0", "0", "0.1", "3"])
        self.assertEqual(cells[4][1], "1.7976931348623157e+308")
        out = self.write("out.csv", "earlier\n")
        self.impute(data, draws, "--seed", "3", "--out", out)
        self.assertEqual(self.read("out.csv"), result.stdout)


# ---- installed copy ----------------------------------------------------------------

@unittest.skipUnless(os.environ.get("PATTLIK_BUILD_DIR"), "no build directory given")
class InstalledTest(Scratch):
    def test_installed_program_finds_its_library(self):
        prefix = os.path.join(self.dir, "prefix")
        subprocess.run(["cmake", "--install", os.environ["PATTLIK_BUILD_DIR"], "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        data = os.path.join(EXAMPLES, "data")
        installed = subprocess.run(
            [os.path.join(prefix, "bin", "pattlik"), "score", "--data", "airquality.csv",
             "--draws", "airquality-draws.csv"], cwd=data, env=env, capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(installed.stdout, run(ProgressTest.ARGS, cwd=data).stdout)


if __name__ == "__main__":
    PROGRAM, EXAMPLES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
