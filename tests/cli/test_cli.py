#!/usr/bin/python3
"""The pattlik program as a user runs it: command lines with their expected
output, errors and exit status; scores checked against a row-by-row
computation; threaded runs against one thread; the pattern table and map.

usage: test_cli.py PATTLIK EXAMPLES_DIR [BUILD_DIR]
(with BUILD_DIR the installed copy is run too)
"""
import csv
import json
import math
import os
import pty
import random
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

PROGRAM = EXAMPLES = BUILD = None
LN10_SINGLE = 2.3025851249694824

SMALL_DATA = "x,y\n1.5,2\nNA,3.25\n0.5,\n2,1\n"
SMALL_DRAWS = "m1,m2,s11,s12,s22\n1,2,1,0.25,2\n1.5,2.5,0.5,0.1,1\n"
SMALL_PRIOR = {"mu0": [1, 2], "kappa0": 0.5, "nu0": 5, "lambda0": [[1, 0.2], [0.2, 2]]}
NOT_PD_DRAW = "1,2,1,2,1\n"
AIR_PRIOR = {"mu0": [40, 180, 10, 78], "kappa0": 0.25, "nu0": 9,
             "lambda0": [[900, 500, -40, 200], [500, 8000, -20, 250],
                         [-40, -20, 12, -10], [200, 250, -10, 90]]}


def run(args, cwd=None, env=None, stderr=subprocess.PIPE):
    return subprocess.run([PROGRAM] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=stderr, text=True, timeout=300)


# ---- the model, computed row by row -----------------------------------------

def read_rows(path):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        names = next(reader)
        rows = [[None if v in ("", "NA", "NaN") else float(v) for v in row] for row in reader if row]
    return names, rows


def read_draws(path, p):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        next(reader)
        draws = []
        for row in reader:
            v = [float(x) for x in row]
            cov = [[0.0] * p for _ in range(p)]
            c = p
            for j in range(p):
                for i in range(j + 1):
                    cov[i][j] = cov[j][i] = v[c]
                    c += 1
            draws.append((v[:p], cov))
    return draws


def cholesky(a):
    n = len(a)
    r = [[0.0] * n for _ in range(n)]
    for j in range(n):
        r[j][j] = math.sqrt(a[j][j] - math.fsum(r[k][j] ** 2 for k in range(j)))
        for i in range(j + 1, n):
            r[j][i] = (a[j][i] - math.fsum(r[k][j] * r[k][i] for k in range(j))) / r[j][j]
    return r


def logdet(r):
    """ln det as e * 2.3025851249694824 + ln m for det = m * 10^e, m in [1, 10)."""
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


def loglik(rows, mean, cov):
    total = []
    for row in rows:
        obs = [j for j, v in enumerate(row) if v is not None]
        if not obs:
            continue
        r = cholesky([[cov[a][b] for b in obs] for a in obs])
        d = [row[j] - mean[j] for j in obs]
        total.append(-0.5 * (logdet(r) + math.fsum(x * y for x, y in zip(d, solve(r, d)))))
    return math.fsum(total)


def log_prior(mean, cov, prior):
    p = len(mean)
    r = cholesky(cov)
    d = [mean[j] - prior["mu0"][j] for j in range(p)]
    scat = [[prior["lambda0"][i][j] + prior["kappa0"] * d[i] * d[j] for j in range(p)]
            for i in range(p)]
    trace = math.fsum(solve(r, [scat[i][j] for i in range(p)])[j] for j in range(p))
    return -0.5 * ((prior["nu0"] + p + 2.0) * logdet(r) + trace)


# ---- helpers ------------------------------------------------------------------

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
        lines = text.splitlines()
        self.assertEqual(lines[0], "draw," + column)
        scores = []
        for n, line in enumerate(lines[1:], start=1):
            number, value = line.split(",")
            self.assertEqual(int(number), n)
            self.assertEqual(value, repr(float(value)), "not the shortest round-trip form")
            scores.append(float(value))
        return scores


# ---- command lines --------------------------------------------------------------

DIRECTORY = object()  # in a table of files: a directory of that name

# (name, files, arguments, exit status, text expected on stderr)
FAILURES = [
    ("missing data file", {}, ["score", "--data", "none.csv", "--draws", "draws.csv"], 1,
     "pattlik: cannot open none.csv: No such file or directory"),
    ("missing draws file", {"data.csv": SMALL_DATA}, ["score", "--data", "data.csv", "--draws", "none.csv"],
     1, "pattlik: cannot open none.csv: No such file or directory"),
    ("missing prior file", {"data.csv": SMALL_DATA, "draws.csv": SMALL_DRAWS},
     ["score", "--data", "data.csv", "--draws", "draws.csv", "--prior", "none.json"], 1,
     "pattlik: cannot open none.json"),
    ("cell not a number", {"data.csv": "x,y\n1,2\n3,abc\n", "draws.csv": SMALL_DRAWS}, None, 1,
     'pattlik: data.csv, line 3, column 2 (y): "abc" is not a finite number'),
    ("infinite cell", {"data.csv": "x,y\n1,2\ninf,1\n", "draws.csv": SMALL_DRAWS}, None, 1,
     'data.csv, line 3, column 1 (x): "inf" is not a finite number'),
    ("cell too large for a double", {"data.csv": "x,y\n1,2\n3,-1e400\n", "draws.csv": SMALL_DRAWS},
     None, 1, 'data.csv, line 3, column 2 (y): "-1e400" is not a finite number'),
    ("draw too large for a double", {"draws.csv": "a,b,c,d,e\n1e400,2,1,0,1\n"}, None, 1,
     'draws.csv, line 2, column 1 (a): "1e400" is not a finite number'),
    ("number with trailing text", {"data.csv": "x,y\n\n1,2\n3,4.5kg\n", "draws.csv": SMALL_DRAWS},
     None, 1, 'data.csv, line 4, column 2 (y): "4.5kg"'),
    ("repeated variable name", {"data.csv": "x,y,x\n1,2,3\n"}, None, 1,
     "pattlik: data.csv, line 1, column 3 (x): the variable name is already used by column 1"),
    ("empty variable name", {"data.csv": '\n"",y\n1,2\n'}, None, 1,
     "pattlik: data.csv, line 2, column 1: the variable name is empty"),
    ("comma ending the header", {"data.csv": "x,y,\n1,2,\n3,4,\n"}, ["patterns", "--data", "data.csv"],
     1, "pattlik: data.csv, line 1, column 3: the variable name is empty"),
    ("ragged row", {"data.csv": "x,y\n1,2\n3\n", "draws.csv": SMALL_DRAWS}, None, 1,
     "pattlik: data.csv, line 3: 1 cells, but the header names 2 variables"),
    ("long row", {"data.csv": "x,y\n1,2,3\n", "draws.csv": SMALL_DRAWS}, None, 1,
     "data.csv, line 2: 3 cells, but the header names 2 variables"),
    ("no data rows", {"data.csv": "x,y\n", "draws.csv": SMALL_DRAWS}, None, 1,
     "pattlik: data.csv has a header but no data rows"),
    ("empty data file", {"data.csv": "", "draws.csv": SMALL_DRAWS}, None, 1,
     "pattlik: data.csv is empty: expected a header row"),
    ("unclosed quote", {"data.csv": 'x,y\n1,"2\n', "draws.csv": SMALL_DRAWS}, None, 1,
     "data.csv, line 2: a quoted cell is not closed"),
    ("nothing observed", {"data.csv": "x,y\nNA,\nNaN,NA\n", "draws.csv": SMALL_DRAWS}, None, 1,
     "pattlik: data.csv: no row has an observed value"),
    ("draw too short", {"data.csv": SMALL_DATA, "draws.csv": "a,b,c,d,e\n1,2,1,0,1\n1,2,1,0\n"},
     None, 1, "pattlik: draws.csv, line 3: 4 columns, but 5 are expected for 2 variables: "
     "2 means, then the 3 entries of the covariance's upper triangle, column by column"),
    ("draws header too wide", {"data.csv": SMALL_DATA, "draws.csv": "a,b,c,d,e,f\n1,2,1,0,1,5\n"},
     None, 1, "draws.csv, line 1 (header): 6 columns, but 5 are expected for 2 variables"),
    ("no draws", {"data.csv": SMALL_DATA, "draws.csv": "a,b,c,d,e\n"}, None, 1,
     "pattlik: draws.csv has a header but no draws"),
    ("draw not a number", {"data.csv": SMALL_DATA, "draws.csv": "a,b,c,d,e\n1,2,NA,0,1\n"}, None, 1,
     'draws.csv, line 2, column 3 (c): "NA" is not a finite number'),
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
    ("prior is a directory", {"prior.json": DIRECTORY}, "prior", 1,
     "pattlik: cannot read prior.json: Is a directory"),
    ("data file is a directory", {"data.csv": DIRECTORY}, None, 1,
     "pattlik: cannot read data.csv: Is a directory"),
    ("draw rejected", {"data.csv": SMALL_DATA, "draws.csv": "m1,m2,s11,s12,s22\n" + NOT_PD_DRAW},
     None, 1, "pattlik: the library rejected draw 1 (draws.csv, line 2)"),
    ("draw rejected with a prior", {"draws.csv": SMALL_DRAWS + NOT_PD_DRAW}, "prior", 1,
     "pattlik: the library rejected draw 3 (draws.csv, line 4)"),
    ("draw rejected in a later chunk",
     {"draws.csv": SMALL_DRAWS + "1,2,1,0.5,1\n" + NOT_PD_DRAW + "1,2,1,0,1\n"},
     ["score", "--data", "data.csv", "--draws", "draws.csv", "--threads", "2"], 1,
     "the library rejected draw 4 (draws.csv, line 5)"),
    ("no subcommand", {}, [], 2, "pattlik: A subcommand is required"),
    ("unknown subcommand", {}, ["scour"], 2, "pattlik: "),
    ("draws not given", {}, ["score", "--data", "data.csv"], 2, "--draws is required"),
    ("zero threads", {}, ["score", "--data", "data.csv", "--draws", "draws.csv", "--threads", "0"], 2,
     "--threads: Value 0 not in range 1 to 4096"),
    ("threads not a number", {}, ["score", "--data", "data.csv", "--draws", "draws.csv", "--threads", "x"],
     2, "--threads"),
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
                if args[:1] == ["score"] and status == 1:
                    args = args + ["--out", "out.csv"]
                    self.write("out.csv", "earlier contents\n")
                before = sorted(os.listdir(self.dir))
                result = run(args, cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("draw,", result.stdout)
                self.assertEqual(sorted(os.listdir(self.dir)), before, "files left behind")
                if "--out" in args:
                    with open(os.path.join(self.dir, "out.csv")) as f:
                        self.assertEqual(f.read(), "earlier contents\n")

    def test_rejected_draw_keeps_the_library_report_and_prints_no_scores(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS + NOT_PD_DRAW)
        result = subprocess.run([PROGRAM] + SCORE_ARGS + ["--threads", "1"], cwd=self.dir,
                                capture_output=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout,
                         b"\r\n *** FATAL    ERROR 2 from DLINDS.  The leading 2 by 2 submatrix of the\r\n"
                         b" ***          input matrix is not positive definite.\r\n")
        self.assertIn(b"rejected draw 3", result.stderr)

    def test_first_rejected_draw_is_named_whatever_the_thread_count(self):
        # Draw 12000 lies late in its chunk, draw 16001 early in a later one,
        # for 2, 3 and 8 chunks alike: the later chunk reaches its bad draw first.
        rows = ["1,2,1,0.25,2"] * 24000
        rows[11999] = rows[16000] = NOT_PD_DRAW.strip()
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", "m1,m2,s11,s12,s22\n" + "\n".join(rows) + "\n")
        for threads in ("1", "2", "3", "8"):
            with self.subTest(threads=threads):
                result = run(SCORE_ARGS + ["--threads", threads], cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertIn("pattlik: the library rejected draw 12000 (draws.csv, line 12001)",
                              result.stderr)
                self.assertIn("not positive definite", result.stdout)

    def test_help_on_every_subcommand(self):
        for args, usage, options in (
                (["--help"], "Usage: pattlik [OPTIONS] SUBCOMMAND", ["score", "patterns"]),
                (["score", "--help"], "Usage: pattlik score [OPTIONS]",
                 ["--data", "--draws", "--prior", "--out", "--threads"]),
                (["patterns", "--help"], "Usage: pattlik patterns [OPTIONS]", ["--data", "--svg"])):
            with self.subTest(" ".join(args)):
                result = run(args)
                self.assertEqual(result.returncode, 0)
                self.assertIn(usage, result.stdout)
                for option in options:
                    self.assertIn(option, result.stdout)

    def test_out_file_receives_what_stdout_would(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS)
        printed = run(SCORE_ARGS, cwd=self.dir)
        written = run(SCORE_ARGS + ["--out", "scores.csv"], cwd=self.dir)
        self.assertEqual((printed.returncode, written.returncode, written.stdout), (0, 0, ""))
        with open(os.path.join(self.dir, "scores.csv")) as f:
            self.assertEqual(f.read(), printed.stdout)
        self.assertEqual(sorted(os.listdir(self.dir)), ["data.csv", "draws.csv", "scores.csv"])
        self.assertEqual(os.stat(os.path.join(self.dir, "scores.csv")).st_mode & 0o777,
                         0o666 & ~current_umask())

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
                with open(os.path.join(self.dir, receiver)) as f:
                    self.assertEqual(f.read(), scores)
                status = os.lstat(os.path.join(self.dir, receiver))
                self.assertTrue(stat.S_ISREG(status.st_mode))
                self.assertEqual(stat.S_IMODE(status.st_mode), mode)
                self.assertEqual(self.tree(), sorted(set(before) | {(receiver, None)}))

    def test_out_that_cannot_be_written_is_refused_before_scoring(self):
        self.write("data.csv", SMALL_DATA)
        self.write("draws.csv", SMALL_DRAWS + NOT_PD_DRAW)  # scoring would print a report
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
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "", "the draws were scored")
                self.assertEqual(self.tree(), before)
                if entries and entries[0][1] == 0o444:
                    with open(os.path.join(self.dir, "out.csv")) as f:
                        self.assertEqual(f.read(), "earlier\n")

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

    def test_no_temporary_next_to_out_while_scoring(self):
        self.write("data.csv", SMALL_DATA)
        # Each draw makes the library print a warning and go on.
        self.write("draws.csv", "m1,m2,s11,s12,s22\n" + "1,2,1,0,1e-17\n" * 2000)
        self.write("out.csv", "earlier contents\n")
        before = self.tree()
        proc = subprocess.Popen([PROGRAM] + SCORE_ARGS + ["--threads", "1", "--out", "out.csv"],
                                cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            # A warning read shows the scoring has begun; far more are to come,
            # and unread they hold the program there.
            self.assertIn(b"WARNING", proc.stdout.read(256))
            self.assertEqual(self.tree(), before)
        finally:
            proc.terminate()
            proc.wait()
            proc.stdout.close()
        self.assertEqual(self.tree(), before)
        with open(os.path.join(self.dir, "out.csv")) as f:
            self.assertEqual(f.read(), "earlier contents\n")


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# ---- scores --------------------------------------------------------------------

class ScoreTest(Scratch):
    def check_against_direct(self, data, draws, prior=None):
        names, rows = read_rows(data)
        args = ["score", "--data", data, "--draws", draws]
        if prior is not None:
            args += ["--prior", self.write("prior.json", json.dumps(prior))]
        result = run(args)
        self.assertEqual(result.returncode, 0, result.stderr)
        got = self.parse_scores(result.stdout, "logpost" if prior else "loglik")
        expected_draws = read_draws(draws, len(names))
        self.assertEqual(len(got), len(expected_draws))
        for n, (score, (mean, cov)) in enumerate(zip(got, expected_draws), start=1):
            want = loglik(rows, mean, cov)
            if prior is not None:
                want += log_prior(mean, cov, prior)
            self.assertLess(abs(score - want), 1e-10 * abs(want), f"draw {n}")
        return result

    def test_air_quality_loglik(self):
        self.check_against_direct(os.path.join(EXAMPLES, "data", "airquality.csv"),
                                  os.path.join(EXAMPLES, "data", "airquality-draws.csv"))

    def test_air_quality_logpost(self):
        self.check_against_direct(os.path.join(EXAMPLES, "data", "airquality.csv"),
                                  os.path.join(EXAMPLES, "data", "airquality-draws.csv"), AIR_PRIOR)

    def test_rows_with_nothing_observed_are_skipped_and_counted(self):
        data = self.write("data.csv", "x,y\n1.5,2\nNA,NA\n,3.25\n 0.5 ,NaN\n\n,\n2,1\n")
        result = self.check_against_direct(data, self.write("draws.csv", SMALL_DRAWS), SMALL_PRIOR)
        self.assertEqual(result.stderr,
                         f"pattlik: 2 rows of {data} with nothing observed skipped\n")

    def test_quoted_cells_crlf_lines_and_byte_order_mark(self):
        data = self.write("data.csv", '\ufeff"x","y, in m"\r\n"1.5",2\r\nNA,+3.25\r\n0.5,\r\n2,1e0\r\n')
        self.check_against_direct(data, self.write("draws.csv", SMALL_DRAWS))
        self.assertIn("      1     2              0  x, y, in m\n", run(["patterns", "--data", data]).stdout)

    def test_numbers_too_small_for_a_double_read_as_the_nearest_one(self):
        # Python reads each of these as its nearest double too: 0, -0 or subnormal.
        data = self.write("data.csv", "x,y\n1e-400,2\n-1e-400,3.25\n0.5,4e-320\n2,1\n")
        draws = self.write("draws.csv", SMALL_DRAWS + "1e-400,2,1,0.25,2\n")
        self.check_against_direct(data, draws)

    def test_threads_give_the_scores_of_one_thread_bit_for_bit(self):
        names, _ = read_rows(os.path.join(EXAMPLES, "data", "airquality.csv"))
        base = read_draws(os.path.join(EXAMPLES, "data", "airquality-draws.csv"), len(names))
        rng = random.Random(7)
        lines = ["header" + ",h" * 13]
        for n in range(2000):  # several library calls per chunk
            mean, cov = base[n % len(base)]
            scale = rng.uniform(0.8, 1.25)
            packed = list(mean) + [scale * cov[i][j] for j in range(4) for i in range(j + 1)]
            lines.append(",".join(repr(v) for v in packed))
        draws = self.write("many.csv", "\n".join(lines) + "\n")
        data = os.path.join(EXAMPLES, "data", "airquality.csv")
        prior = self.write("prior.json", json.dumps(AIR_PRIOR))
        for extra in ([], ["--prior", prior]):
            outputs = {}
            for threads in ("1", "2", "3", "8", "4096"):
                result = run(["score", "--data", data, "--draws", draws, "--threads", threads] + extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                outputs[threads] = result.stdout
            self.assertEqual(len(outputs["1"].splitlines()), 2001)
            for threads, text in outputs.items():
                self.assertEqual(text, outputs["1"], f"--threads {threads} {extra}")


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

class PatternsTest(Scratch):
    MIXED = "a<b,\"x&y\",c\n1,NA,3\nNA,2,3\n,,\n4,NA,6\n7,8,9\n"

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
        data = os.path.join(EXAMPLES, "data", "airquality.csv")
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
        root = ET.parse(svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        cells = [r for r in root.iter(ns + "rect") if r.get("class", "").startswith("cell ")]
        grid = [[c.get("class") for c in cells[k * 3:(k + 1) * 3]] for k in range(4)]
        self.assertEqual(grid, [["cell observed", "cell missing", "cell observed"],
                                ["cell missing", "cell observed", "cell observed"],
                                ["cell observed", "cell observed", "cell observed"],
                                ["cell missing", "cell missing", "cell missing"]])
        texts = [t.text for t in root.iter(ns + "text")]
        for name in ("a<b", "x&y", "c"):
            self.assertIn(name, texts)
        # Missing cells per variable (2, 3, 1) and in all (6), then the legend.
        self.assertEqual(texts[-6:], ["2", "3", "1", "6", "observed", "missing"])
        # Per pattern: its row count left, its missing variables right.
        self.assertEqual(texts[3:11], ["2", "1", "1", "1", "1", "0", "1", "3"])

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_svg_not_written_when_the_table_cannot_be_printed(self):
        data = self.write("data.csv", self.MIXED)
        svg = self.write("map.svg", "earlier\n")
        with open("/dev/full", "w") as full:
            result = subprocess.run([PROGRAM, "patterns", "--data", data, "--svg", svg],
                                    stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("pattlik: cannot write standard output: No space left on device", result.stderr)
        with open(svg) as f:
            self.assertEqual(f.read(), "earlier\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["data.csv", "map.svg"])

    def test_svg_not_written_when_the_data_is_bad(self):
        data = self.write("data.csv", "a,b\n1,x\n")
        svg = self.write("map.svg", "earlier\n")
        result = run(["patterns", "--data", data, "--svg", svg])
        self.assertEqual(result.returncode, 1)
        with open(svg) as f:
            self.assertEqual(f.read(), "earlier\n")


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
