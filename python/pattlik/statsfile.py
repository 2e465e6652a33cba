"""Reading the JSON statistics file that ``pattlik summarise`` writes:

    {"format": "pattlik-stats", "version": 1, "variables": [names],
     "rows": total, "skipped_rows": n,
     "patterns": [{"observed": [0-based, ascending], "rows": n,
                   "mean": [...], "scatter": [[...], ...]}, ...]}

``rows`` counts every data row, the ``skipped_rows`` with nothing observed
included.  Every member is checked as the program checks it, and a fault
names the file and the member.
"""
import json
import math
import os

from .stats import PatternStats

FORMAT = "pattlik-stats"
VERSION = 1
_TOP = ("format", "version", "variables", "rows", "skipped_rows", "patterns")
_PATTERN = ("observed", "rows", "mean", "scatter")
_MOST = 2**63 - 1


class _Reader:
    def __init__(self, path):
        self.path = path

    def fail(self, where, what):
        raise ValueError(f"{self.path}: {where} {what}")

    def members(self, value, where, names):
        if not isinstance(value, dict):
            self.fail(where, "must be an object")
        for key in value:
            if key not in names:
                self.fail(where, f'has an unknown member "{key}"')
        for name in names:
            if name not in value:
                self.fail(where, f'has no member "{name}"')

    def whole(self, value, where, lowest, highest):
        """A whole number, written as an integer or a whole float."""
        if isinstance(value, bool):
            self.fail(where, "must be a whole number")
        if isinstance(value, float):
            if not (math.isfinite(value) and value == math.trunc(value)
                    and abs(value) <= 2.0**53):
                self.fail(where, "must be a whole number")
            value = int(value)
        if not isinstance(value, int):
            self.fail(where, "must be a whole number")
        if value < lowest:
            self.fail(where, f"is below {lowest}")
        if value > highest:
            self.fail(where, f"is above {highest}")
        return value

    def finite(self, value, where):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            self.fail(where, "must be a number")
        value = float(value)
        if not math.isfinite(value):
            self.fail(where, "must be finite")
        return value

    def array(self, value, where, length=None, of=""):
        if not isinstance(value, list) or (length is not None and len(value) != length):
            self.fail(where, "must be a list" + (f" of {length} {of}" if length is not None
                                                 else ""))
        return value


def _no_constant(name):
    # JSON has no NaN or Infinity; Python's reader would accept them.
    raise ValueError(f"{name} is not JSON")


def _unique_members(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError(f'the member "{key}" is given twice in one object')
        seen[key] = value
    return seen


def _variables(reader, value):
    names = reader.array(value, "variables")
    if not names:
        reader.fail("variables", "is empty")
    seen = set()
    for j, name in enumerate(names):
        where = f"variables[{j}]"
        if not isinstance(name, str):
            reader.fail(where, "must be a string")
        if not name:
            reader.fail(where, "is empty")
        if name in seen:
            reader.fail(where, f'repeats the name "{name}"')
        seen.add(name)
    return tuple(names)


def _pattern(reader, value, k, p):
    where = f"patterns[{k}]"
    reader.members(value, where, _PATTERN)
    observed = reader.array(value["observed"], where + ".observed")
    if not 1 <= len(observed) <= p:
        reader.fail(where + ".observed", f"must list from 1 to {p} variables")
    variables = []
    for i, v in enumerate(observed):
        at = f"{where}.observed[{i}]"
        j = reader.whole(v, at, 0, p - 1)
        if variables and j <= variables[-1]:
            reader.fail(at, "must exceed the variable before it: the list ascends")
        variables.append(j)
    m = len(variables)
    rows = reader.whole(value["rows"], where + ".rows", 1, _MOST)
    mean = reader.array(value["mean"], where + ".mean", m, "numbers, one per observed variable")
    mean = [reader.finite(x, f"{where}.mean[{i}]") for i, x in enumerate(mean)]
    scatter = reader.array(value["scatter"], where + ".scatter", m, f"rows of {m} numbers")
    cells = []
    for i, row in enumerate(scatter):
        at = f"{where}.scatter[{i}]"
        row = reader.array(row, at, m, "numbers")
        cells.append([reader.finite(x, f"{at}[{j}]") for j, x in enumerate(row)])
    for i in range(m):
        at = f"{where}.scatter[{i}]"
        if cells[i][i] < 0:
            reader.fail(f"{at}[{i}]", "is negative: a sum of squares is not")
        for j in range(i):
            if cells[i][j] != cells[j][i]:
                reader.fail(f"{at}[{j}]", f"differs from {where}.scatter[{j}][{i}]: "
                            "the scatter is symmetric")
    return tuple(variables), rows, mean, cells


def read_stats(path):
    """The PatternStats of a statistics file, names included."""
    where = os.fspath(path)
    if isinstance(where, bytes):
        where = os.fsdecode(where)
    reader = _Reader(where)
    try:
        with open(path, encoding="utf-8") as f:
            root = json.load(f, parse_constant=_no_constant, object_pairs_hook=_unique_members)
    except UnicodeDecodeError as exc:
        raise ValueError(f"{where}: not UTF-8 text: {exc}") from None
    except ValueError as exc:  # json.JSONDecodeError included
        raise ValueError(f"{where}: not a JSON statistics file: {exc}") from None
    reader.members(root, "the top level", _TOP)
    if root["format"] != FORMAT:
        reader.fail("format", f'must be "{FORMAT}"')
    version = reader.whole(root["version"], "version", 1, _MOST)
    if version != VERSION:
        reader.fail("version", f"{version} is not known: this package reads version {VERSION}")
    names = _variables(reader, root["variables"])
    p = len(names)
    total = reader.whole(root["rows"], "rows", 1, _MOST)
    skipped = reader.whole(root["skipped_rows"], "skipped_rows", 0, total)
    patterns = reader.array(root["patterns"], "patterns")
    if not patterns:
        reader.fail("patterns", "is empty: no row has an observed value")
    seen, counted, parsed = set(), skipped, []
    for k, value in enumerate(patterns):
        pattern = _pattern(reader, value, k, p)
        if pattern[0] in seen:
            reader.fail(f"patterns[{k}].observed", "repeats the variables of an earlier pattern")
        seen.add(pattern[0])
        if pattern[1] > total - counted:
            reader.fail(f"patterns[{k}].rows",
                        f'takes the rows of the patterns past "rows" = {total}')
        counted += pattern[1]
        parsed.append(pattern)
    if counted != total:
        reader.fail("rows", f"= {total} is not the {counted} rows of the patterns and "
                    "skipped_rows together")
    return PatternStats(p, parsed, skipped_rows=skipped, names=names)
