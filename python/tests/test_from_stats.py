"""Data.from_stats: from PatternStats and from the JSON statistics file, with
the same scores as the rows, and every field of the file checked."""
import copy
import json
import os
import subprocess

import numpy as np
import pytest

import pattlik
from pattlik import PatternStats

AIRQUALITY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                          "data", "airquality.csv")


def stats_document(stats):
    """The statistics file's content for a PatternStats, written out here."""
    values = stats.values()
    return {
        "format": "pattlik-stats", "version": 1,
        "variables": list(stats.names) if stats.names else [f"v{j}" for j in range(stats.p)],
        "rows": stats.nrows + stats.skipped_rows, "skipped_rows": stats.skipped_rows,
        "patterns": [{"observed": list(v.vars), "rows": v.n,
                      "mean": (v.mean + v.mean_low).tolist(),
                      "scatter": v.scatter.tolist()} for v in values],
    }


def write(tmp_path, document, name="stats.json"):
    path = tmp_path / name
    path.write_text(json.dumps(document) if not isinstance(document, str) else document)
    return path


def problem(offset, rng):
    """Rows of five variables far from zero or not, in a handful of patterns,
    some patterns of one row (which the engine keeps as rows), two rows with
    nothing observed."""
    p = 5
    y = rng.normal(size=(300, p)) * np.array([1.0, 3.0, 0.5, 2.0, 1.0]) + offset
    masks = [(), (0,), (1, 3), (2,), (0, 4)]
    for i in range(y.shape[0]):
        y[i, list(masks[i % len(masks)])] = np.nan
    y[7, [1, 2]] = np.nan   # a pattern of one row
    y[[11, 12]] = np.nan
    a = rng.normal(size=(6, p, p))
    sigma = a @ a.transpose(0, 2, 1) + np.eye(p)
    mu = offset + rng.normal(size=(6, p))
    return y, mu, sigma


@pytest.mark.parametrize("offset", [0.0, 1e3, 1e6])
@pytest.mark.parametrize("options", [dict(), dict(exact=True, constant=True, threads=2)])
def test_scores_from_stats_equal_scores_from_rows(engine_library, tmp_path, offset, options):
    rng = np.random.default_rng(int(offset) + len(options))
    y, mu, sigma = problem(offset, rng)
    names = ["a", "b", "c", "d", "e"]
    rows = pattlik.Data(y, names=names)
    # The summaries of four blocks merged, as a Dask computation makes them.
    stats = sum(PatternStats.from_rows(part, names) for part in np.array_split(y, 4))
    path = write(tmp_path, stats_document(stats))
    prior = pattlik.Prior(mu[0] + 1.0, 0.5, 8.0, np.eye(5) * 3.0)
    want = rows.loglik(mu, sigma, **options).score
    want_post = rows.logpost(mu, sigma, prior, **options).score
    # The file holds each mean as one double: far from zero that rounding
    # alone moves a score by about n ulp(mean) |mean - mu| / var, 2e-12
    # relative here at 1e6, which PatternStats' mean_low avoids.
    sources = (stats, path, str(path)) if offset <= 1e3 else (stats,)
    for source in sources:
        data = pattlik.Data.from_stats(source)
        assert data.nrows == rows.nrows == 298 and data.skipped_rows == 2
        assert sorted(data.patterns) == sorted(rows.patterns)
        assert data.names == tuple(names)
        np.testing.assert_allclose(data.loglik(mu, sigma, **options).score, want, rtol=1e-12)
        np.testing.assert_allclose(data.logpost(mu, sigma, prior, **options).score, want_post,
                                   rtol=1e-12)


def test_data_from_stats_have_no_rows_to_impute(engine_library):
    data = pattlik.Data.from_stats(PatternStats.from_rows(np.eye(3) + 1.0))
    with pytest.raises(ValueError, match="no rows"):
        data.impute(np.zeros(3), np.eye(3), seed=1)
    with pytest.raises(TypeError, match="PatternStats or a file path"):
        pattlik.Data.from_stats({"format": "pattlik-stats"})


def test_the_programs_statistics_file_is_read(engine_library, tmp_path):
    """When the pattlik program is built beside the library: its summarise
    output gives the scores of the rows."""
    exports = os.environ.get("PATTLIK_LIBRARY", "")
    program = os.path.join(os.path.dirname(exports), "cli", "pattlik")
    if not os.path.exists(program):
        pytest.skip("the pattlik program is not built beside the library")
    out = tmp_path / "air.json"
    subprocess.run([program, "summarise", "--data", AIRQUALITY, "--out", str(out)], check=True,
                   capture_output=True)
    y = np.genfromtxt(AIRQUALITY, delimiter=",", skip_header=1)
    data = pattlik.Data.from_stats(out)
    assert data.names == ("Ozone", "Solar.R", "Wind", "Temp")
    mu, sigma = np.nanmean(y, axis=0), np.diag(np.nanvar(y, axis=0)) + 10.0
    np.testing.assert_allclose(float(data.loglik(mu, sigma)), float(pattlik.Data(y).loglik(
        mu, sigma)), rtol=1e-12)


GOOD = {"format": "pattlik-stats", "version": 1, "variables": ["x", "y"], "rows": 6,
        "skipped_rows": 1,
        "patterns": [{"observed": [0, 1], "rows": 3, "mean": [1.0, 2.0],
                      "scatter": [[2.0, 0.5], [0.5, 1.0]]},
                     {"observed": [1], "rows": 2, "mean": [0.5], "scatter": [[0.25]]}]}


def test_a_good_file_is_read(engine_library, tmp_path):
    data = pattlik.Data.from_stats(write(tmp_path, GOOD))
    assert data.names == ("x", "y") and data.nrows == 5 and data.skipped_rows == 1
    assert sorted(data.patterns) == [((0, 1), 3), ((1,), 2)]
    # Whole floats count as whole numbers, as the program reads them.
    floats = copy.deepcopy(GOOD)
    floats["rows"], floats["patterns"][0]["observed"] = 6.0, [0.0, 1]
    assert pattlik.Data.from_stats(write(tmp_path, floats)).nrows == 5


def edit(path, value=None, delete=False):
    def change(doc):
        *parents, last = path
        target = doc
        for key in parents:
            target = target[key]
        if delete:
            del target[last]
        else:
            target[last] = value
    return change


@pytest.mark.parametrize("change, message", [
    (edit(["format"], "other"), 'format must be "pattlik-stats"'),
    (edit(["version"], 2), "version 2 is not known"),
    (edit(["extra"], 1), 'the top level has an unknown member "extra"'),
    (edit(["patterns"], delete=True), 'the top level has no member "patterns"'),
    (edit(["variables"], []), "variables is empty"),
    (edit(["variables"], "xy"), "variables must be a list"),
    (edit(["variables", 1], "x"), 'variables\\[1\\] repeats the name "x"'),
    (edit(["variables", 0], 3), "variables\\[0\\] must be a string"),
    (edit(["variables", 0], ""), "variables\\[0\\] is empty"),
    (edit(["rows"], True), "rows must be a whole number"),
    (edit(["rows"], 6.5), "rows must be a whole number"),
    (edit(["rows"], "6"), "rows must be a whole number"),
    (edit(["rows"], 7), "rows = 7 is not the 6 rows"),
    (edit(["rows"], 5), 'patterns\\[1\\].rows takes the rows of the patterns past "rows" = 5'),
    (edit(["skipped_rows"], -1), "skipped_rows is below 0"),
    (edit(["skipped_rows"], 9), "skipped_rows is above 6"),
    (edit(["patterns"], []), "patterns is empty"),
    (edit(["patterns", 0], [1]), "patterns\\[0\\] must be an object"),
    (edit(["patterns", 0, "weight"], 1), 'patterns\\[0\\] has an unknown member "weight"'),
    (edit(["patterns", 0, "mean"], delete=True), 'patterns\\[0\\] has no member "mean"'),
    (edit(["patterns", 0, "observed"], [1, 0]), "patterns\\[0\\].observed\\[1\\] must exceed"),
    (edit(["patterns", 0, "observed"], [0, 0]), "patterns\\[0\\].observed\\[1\\] must exceed"),
    (edit(["patterns", 0, "observed"], []), "patterns\\[0\\].observed must list from 1 to 2"),
    (edit(["patterns", 1, "observed"], [2]), "patterns\\[1\\].observed\\[0\\] is above 1"),
    (edit(["patterns", 1, "observed"], [-1]), "patterns\\[1\\].observed\\[0\\] is below 0"),
    (edit(["patterns", 1], GOOD["patterns"][0]),
     "patterns\\[1\\].observed repeats the variables of an earlier pattern"),
    (edit(["patterns", 1, "rows"], 0), "patterns\\[1\\].rows is below 1"),
    (edit(["patterns", 0, "mean"], [1.0]), "patterns\\[0\\].mean must be a list of 2 numbers"),
    (edit(["patterns", 0, "mean", 1], "2"), "patterns\\[0\\].mean\\[1\\] must be a number"),
    (edit(["patterns", 0, "mean", 1], None), "patterns\\[0\\].mean\\[1\\] must be a number"),
    (edit(["patterns", 0, "scatter"], [[1.0]]), "patterns\\[0\\].scatter must be a list of 2 rows"),
    (edit(["patterns", 0, "scatter", 1], [0.5]), "patterns\\[0\\].scatter\\[1\\] must be a list of 2"),
    (edit(["patterns", 0, "scatter", 1, 0], 0.4), "patterns\\[0\\].scatter\\[1\\]\\[0\\] differs from "
     "patterns\\[0\\].scatter\\[0\\]\\[1\\]"),
    (edit(["patterns", 1, "scatter", 0, 0], -0.1), "patterns\\[1\\].scatter\\[0\\]\\[0\\] is negative"),
])
def test_every_field_of_the_file_is_checked(tmp_path, change, message):
    document = copy.deepcopy(GOOD)
    change(document)
    path = write(tmp_path, document)
    with pytest.raises(ValueError, match=f"^{path}: {message}"):
        pattlik.Data.from_stats(path)


@pytest.mark.parametrize("text, message", [
    (json.dumps(GOOD).replace("0.25", "NaN"), "NaN is not JSON"),
    (json.dumps(GOOD).replace("0.25", "-Infinity"), "-Infinity is not JSON"),
    (json.dumps(GOOD).replace("0.25", "1e400"), "patterns\\[1\\].scatter\\[0\\]\\[0\\] must be finite"),
    (json.dumps(GOOD).replace('"rows": 6,', '"rows": 6, "rows": 6,'), 'member "rows" is given twice'),
    ('{"format": "pattlik-stats"', "not a JSON statistics file"),
    ("[1, 2]", "the top level must be an object"),
])
def test_what_is_not_json_or_not_an_object_is_refused(tmp_path, text, message):
    path = write(tmp_path, text)
    with pytest.raises(ValueError, match=f"^{path}: .*{message}"):
        pattlik.Data.from_stats(path)


def test_a_missing_file_raises_the_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        pattlik.Data.from_stats(tmp_path / "none.json")
