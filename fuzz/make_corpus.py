#!/usr/bin/env python3
"""Writes the seed corpus: small valid and invalid calls in the byte layout
that decode.cpp reads.  Run from anywhere; files go to fuzz/corpus/."""
import os
import struct

SPECIALS = ["0", "-0", "nan", "-nan", "inf", "-inf", "1e300", "-1e300", "1e200", "1e150",
            "max", "-max", "4.9e-324", "1e-310", "min", "1e-300", "1e-160", "0.5", "1e8", "3e9",
            "-3e9", "2e9", "1e-8", "1.0"]
UNREADABLE = ["nan", "-nan", "inf", "-inf", "2^31", "-2^31-1", "3e9", "-3e9"]


class Encoder:
    def __init__(self):
        self.out = bytearray()

    def byte(self, b):
        self.out.append(b & 255)

    def value(self, v):
        if isinstance(v, str):
            self.byte(160 + SPECIALS.index(v))
        elif v * 8 == int(v * 8) and -10 <= v < 10:
            self.byte(int(v * 8) + 80)
        else:
            self.byte(224)
            self.out += struct.pack(">d", v)

    def count(self, n, low, fraction=False):
        if isinstance(n, str):
            self.byte(248 + UNREADABLE.index(n))
        else:
            self.byte(n - low + (224 if fraction else 0))


def call(thrdb=False, p=2, patterns=((2, (1, 2)), (1, (2,))), rows=(3, 2), draws=None,
         ydata=None, prior=None, gap=False, extra_row=False, bounds_change=None,
         var_change=None, m=None, q=None, p_count=None):
    """patterns: (m_k, variables) per pattern; draws: (mean, cov mode and bytes) per draw."""
    e = Encoder()
    e.byte(int(thrdb) | (254 if p_count == "2e9" else 0))
    if p_count != "2e9":
        e.count(p if p_count is None else p_count, -1)
    e.count(len(patterns), -1)
    draws = draws if draws is not None else [dd(p)]
    e.count(len(draws) if m is None else m, -2)
    e.byte(1 if gap else 0)
    for n in rows:
        e.byte(n - 1)
    if bounds_change:
        e.byte(0)
        e.byte(len(bounds_change))
        for k, v in bounds_change:
            e.byte(k)
            e.byte(1)
            e.value(v)
    else:
        e.byte(1)
    p_small = p if isinstance(p, int) and 0 < p <= 7 else 1
    for k, (mk, vars_) in enumerate(patterns):
        if isinstance(mk, int) and 1 <= mk <= p_small:
            e.byte(1)
            e.byte(mk - 1)
        else:
            e.byte(0)
            e.count(mk, -1)
            mk = 0
        nxt = 1
        for v in vars_[:mk]:
            e.byte(v - nxt)
            nxt = v + 1
        if mk > 0:
            if var_change and var_change[0] == k:
                e.byte(0)
                e.byte(var_change[1])
                e.count(var_change[2], -1)
            else:
                e.byte(1)
    nrows = (2 if gap else 1) + sum(rows) - 1 + (1 if extra_row else 0)
    if q is None:
        e.byte(1 if extra_row else 0)
    else:
        e.byte(232 + q + 2)
        nrows = q
    pp = p if isinstance(p, int) and p > 0 else 0
    if p_count == "2e9":
        pp = 0
    ydata = ydata or {}
    for j in range(pp):
        for i in range(max(nrows, 0)):
            e.value(ydata.get((i, j), ((i * 7 + j * 3) % 11 - 5) / 4))
    if pp:
        for mean, cov in draws:
            for v in mean:
                e.value(v)
            for b in cov:
                e.out.append(b) if isinstance(b, int) else e.value(b[0])
    if thrdb and pp:
        mu0, kappa0, nu0, lam = prior or ([0.5] * pp, 1.0, 3.0, None)
        for v in mu0:
            e.value(v)
        e.value(kappa0)
        e.value(nu0)
        if lam is None:
            e.byte(1)
        else:
            e.byte(0)
            for v in lam:
                e.value(v)
    return bytes(e.out)


def dd(p, mean=None, scale=None, poke=None):
    """A diagonally dominant draw: mode byte, optional scale, then the triangle."""
    mode = 1 if scale is not None else 2
    if poke is not None:
        mode = 3
    cov = [mode]
    if scale is not None:
        cov.append(scale)
    for j in range(p):
        for i in range(j + 1):
            cov.append(32 if i == j else 140)
    if poke is not None:
        cov += [poke[0], (poke[1],)]
    return (mean or [0.25] * p, cov)


def raw(p, mean, upper):
    return (mean, [0] + [(v,) for v in upper])


def seeds():
    s = {}
    for t in (False, True):
        x = "thrdb" if t else "secdb"
        s[f"good_two_patterns_{x}"] = call(thrdb=t)
        s[f"good_three_draws_{x}"] = call(thrdb=t, draws=[dd(2), dd(2, [1, -1]), dd(2, [0, 2])])
        s[f"good_gap_rows_{x}"] = call(thrdb=t, gap=True, extra_row=True)
        s[f"good_five_variables_{x}"] = call(
            thrdb=t, p=5, patterns=((5, (1, 2, 3, 4, 5)), (2, (2, 4)), (1, (5,))), rows=(4, 2, 1),
            draws=[dd(5), dd(5, [1, 0, -1, 0, 1])])
        s[f"huge_covariance_{x}"] = call(thrdb=t, draws=[dd(2, scale=1)])
        s[f"subnormal_covariance_{x}"] = call(thrdb=t, draws=[dd(2, scale=3)])
        s[f"not_positive_definite_second_draw_{x}"] = call(
            thrdb=t, draws=[dd(2), raw(2, [0, 0], [1, 2, 1])])
        s[f"nan_pivot_{x}"] = call(thrdb=t, draws=[raw(2, [0, 0], [1, "nan", 1])])
        s[f"ill_conditioned_{x}"] = call(thrdb=t, draws=[raw(2, [0, 0], [1, 0, 1e-17])])
        s[f"no_variables_{x}"] = call(thrdb=t, patterns=((2, (1, 2)), (0, ())))
        s[f"no_rows_{x}"] = call(thrdb=t, bounds_change=[(2, 4)])
        s[f"nan_in_data_{x}"] = call(thrdb=t, ydata={(0, 0): "nan"})
        s[f"inf_in_data_{x}"] = call(thrdb=t, ydata={(1, 1): "inf"})
        s[f"inf_in_mean_{x}"] = call(thrdb=t, draws=[dd(2, ["inf", 0])])
        s[f"no_draws_{x}"] = call(thrdb=t, m=0, draws=[])
        s[f"count_nan_{x}"] = call(thrdb=t, p_count="nan")
        s[f"count_beyond_32_bits_{x}"] = call(thrdb=t, p_count="3e9")
        s[f"more_variables_than_p_{x}"] = call(thrdb=t, patterns=((2, (1, 2)), (3, ())))
        s[f"variable_zero_{x}"] = call(thrdb=t, var_change=(0, 0, 0))
        s[f"variable_above_p_{x}"] = call(thrdb=t, var_change=(1, 0, 3))
        s[f"variables_descending_{x}"] = call(thrdb=t, var_change=(0, 1, 1))
        s[f"rows_beyond_nobs_{x}"] = call(thrdb=t, q=2)
        s[f"rows_before_one_{x}"] = call(thrdb=t, bounds_change=[(0, 0)])
        s[f"nan_bound_{x}"] = call(thrdb=t, bounds_change=[(1, "nan")])
        s[f"address_space_{x}"] = call(thrdb=t, p_count="2e9", p=1,
                                       patterns=((1, (1,)),), rows=(2,))
    s["prior_not_positive_definite_thrdb"] = call(
        thrdb=True, patterns=((1, (1,)), (1, (2,))), draws=[raw(2, [0, 0], [1, 2, 1])])
    s["prior_nan_thrdb"] = call(thrdb=True, prior=([0, "nan"], "inf", "-inf", [1, 0, "nan", 1]))
    s["no_variables_at_all_thrdb"] = call(thrdb=True, p=0, patterns=(), rows=(), draws=[([], [])])
    return s


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(here, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
