#!/usr/bin/env python3
"""Runs the HMC example briefly and checks what it prints: a row per mean
and standard deviation, HMC's posterior means near the maximum-likelihood
estimate and near the random walk's, an acceptance rate near the one tuned
for, and effective sample sizes that are positive numbers."""
import math
import re
import subprocess
import sys

VARIABLES = ["Ozone", "Solar.R", "Wind", "Temp"]

out = subprocess.run([sys.executable, sys.argv[1], "--iterations", "300", "--warmup", "100",
                      "--mh-steps", "1500"], check=True, capture_output=True, text=True).stdout
print(out)
rows = {}
for line in out.splitlines():
    fields = line.split()
    if len(fields) == 7 and fields[0] in ("mean", "sd") and fields[1] in VARIABLES:
        rows[(fields[0], fields[1])] = [float(v) for v in fields[2:]]
assert sorted(rows) == sorted((k, v) for k in ("mean", "sd") for v in VARIABLES), rows
for (kind, name), (ml, hmc, mh, ess_hmc, ess_mh) in rows.items():
    sd = rows[("sd", name)][0]
    # A tenth of a standard deviation of the data: about the posterior sd
    # of a mean with 150 rows, far above the Monte Carlo error.
    assert abs(hmc - ml) < 0.1 * sd, (kind, name, hmc, ml)
    assert abs(hmc - mh) < 0.1 * sd, (kind, name, hmc, mh)
    assert math.isfinite(ess_hmc) and ess_hmc > 0 and math.isfinite(ess_mh) and ess_mh > 0
rate = float(re.search(r"HMC: .* acceptance rate ([0-9.]+)", out).group(1))
assert 0.5 < rate < 0.99, rate
assert re.search(r"lowest ESS/s over the 14 coordinates of theta: HMC \d+, Metropolis \d+", out)
