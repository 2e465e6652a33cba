"""Ctrl-C during a long scoring call: the call is made of short engine calls,
so KeyboardInterrupt comes within a fraction of a second."""
import os
import signal
import subprocess
import sys
import time

import pytest

PACKAGE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# Sizes the call to last about a minute unless interrupted, whatever the
# machine's speed: a thousand draws are timed first.
CHILD = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import numpy as np, pattlik
rng = np.random.default_rng(5)
p = 8
y = rng.normal(size=(4000, p))
y[rng.uniform(size=y.shape) < 0.4] = np.nan          # a few hundred patterns
data = pattlik.Data(y)
mu, sigma = np.zeros(p), np.eye(p) + 0.1
began = time.perf_counter()
data.loglik(np.broadcast_to(mu, (1000, p)), np.broadcast_to(sigma, (1000, p, p)))
m = int(60 / ((time.perf_counter() - began) / 1000))
print(data.npatterns, m, flush=True)
data.{method}(np.broadcast_to(mu, (m, p)), np.broadcast_to(sigma, (m, p, p)){extra})
print("finished", flush=True)
"""


@pytest.mark.parametrize("method, extra", [("loglik", ""), ("loglik", ", threads=2"),
                                           ("logpost", ", pattlik.Prior(mu, 1.0, p + 2, sigma)")])
def test_ctrl_c_stops_a_long_call_promptly(engine_library, method, extra):
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(method=method, extra=extra),
                              PACKAGE_ROOT], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        npatterns, m = map(int, child.stdout.readline().split())
        assert npatterns > 100
        time.sleep(0.3)  # well inside the long call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        took = time.monotonic() - sent
    finally:
        child.kill()
    assert child.returncode != 0 and "finished" not in out
    assert err.rstrip().endswith("KeyboardInterrupt"), err
    # The uninterrupted call would take about a minute.
    print(f"{method}{extra}: {m} draws, exit {took:.3f} s after SIGINT")
    assert took < 2.0, f"{took:.2f} s from SIGINT to exit"
