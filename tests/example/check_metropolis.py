#!/usr/bin/env python3
"""Runs the Metropolis example briefly and checks the shape and sanity of
what it prints: one line per variable, posterior means near the
complete-case means, an acceptance rate a random walk can live with."""
import re
import subprocess
import sys

VARIABLES = ["Ozone", "Solar.R", "Wind", "Temp"]

out = subprocess.run([sys.executable, sys.argv[1], "--steps", sys.argv[2]], check=True,
                     capture_output=True, text=True).stdout
print(out)
rows = {}
for line in out.splitlines():
    fields = line.split()
    if fields and fields[0] in VARIABLES:
        rows[fields[0]] = [float(v) for v in fields[1:]]
assert sorted(rows) == sorted(VARIABLES), rows
for name, (cc_mean, post_mean, post_sd, cc_sd, sd) in rows.items():
    # Means within a fifth of a standard deviation of the data, spreads within a fifth.
    assert abs(post_mean - cc_mean) < 0.2 * cc_sd, (name, post_mean, cc_mean)
    assert 0 < post_sd < 0.2 * cc_sd and abs(sd / cc_sd - 1) < 0.2, (name, post_sd, sd)
rate = float(re.search(r"acceptance rate: ([0-9.]+)", out).group(1))
assert 0.05 < rate < 0.6, rate
