"""Runs the engine's C example and checks its scores against the normal log
density of each row's observed values, computed here."""
import math
import subprocess
import sys

ROWS = [(1.0, 0.5), (2.0, None), (None, 1.5), (4.0, 2.5), (3.0, 1.0)]
MEANS = [(2.5, 1.5), (2.5, 1.5), (3.0, 1.0)]
COVS = [((1.5, 0.3), (0.3, 0.8)), ((1.0, 2.0), (2.0, 1.0)), ((2.0, 0.0), (0.0, 1.0))]


def log_density(mean, cov):
    total = 0.0
    for row in ROWS:
        obs = [j for j, v in enumerate(row) if v is not None]
        d = [row[j] - mean[j] for j in obs]
        if len(obs) == 1:
            s = cov[obs[0]][obs[0]]
            total += -0.5 * (math.log(2 * math.pi * s) + d[0] ** 2 / s)
            continue
        a, b, c = cov[0][0], cov[0][1], cov[1][1]
        det = a * c - b * b
        form = (c * d[0] ** 2 - 2 * b * d[0] * d[1] + a * d[1] ** 2) / det
        total += -0.5 * (2 * math.log(2 * math.pi) + math.log(det) + form)
    return total


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    lines = out.strip().splitlines()
    assert len(lines) == 3, out
    expected_status = [0, 2, 0]
    for r, line in enumerate(lines):
        value, status = line.split(": ")[1].split(" (status ")
        assert int(status.rstrip(")")) == expected_status[r], line
        if expected_status[r] == 2:
            assert value == "-inf", line
            continue
        want = log_density(MEANS[r], COVS[r])
        assert abs(float(value) - want) <= 1e-12 * abs(want), (line, want)
    print("engine example: 3 draws checked")


main()
