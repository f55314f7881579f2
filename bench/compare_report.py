#!/usr/bin/env python3
"""Statistics and tables of bench/compare.sh: two folders of engine_bench
JSON (A and B, one run per file), compared cell by cell.

A cell is one column, record count, scope and figure (the five phases and
the open to close, ns per record).  For each: the median of A and of B,
B/A (the ratio of the medians), a confidence interval for B/A at 1 - ALPHA,
the two-sided p-value of the Mann-Whitney U test, and a mark where
p < ALPHA and B/A lies beyond the bound (above 1 + BOUND or below
1 / (1 + BOUND)).

The test: exact (the distribution of U counted from the Gaussian binomial
coefficients) when no two runs tie, else the normal approximation with the
tie correction and a continuity correction.  The interval: Hodges-Lehmann
on the logarithms, the order statistics of the m*n differences
log b - log a that the same U distribution picks, so that the interval
leaves out 1 exactly when the test rejects at ALPHA.  Standard library
only.
"""

import argparse
import glob
import json
import math
import os
import statistics
import sys

FIGURES = [
    ("add", "add_ns"),
    ("scan", "scan_ns"),
    ("update", "update_ns"),
    ("rescan", "rescan_ns"),
    ("delete", "delete_ns"),
    ("open to close", "session_ns"),
]
# Above this many runs a side, the normal approximation serves.
EXACT_LIMIT = 60


def load_runs(folder):
    """{(column, scope, N): {figure key: [values]}} from every JSON file."""
    runs = {}
    files = sorted(glob.glob(os.path.join(folder, "*.json")))
    if not files:
        sys.exit(f"compare_report.py: no JSON in {folder}")
    for path in files:
        with open(path) as handle:
            document = json.load(handle)
        for bench in document.get("benchmarks", []):
            if bench.get("run_type", "iteration") != "iteration" or bench.get("error_occurred"):
                continue
            column, scope, count = bench["name"].split("/")[:3]
            cell = runs.setdefault((column, scope, int(count)), {})
            for _, key in FIGURES:
                if key in bench:
                    cell.setdefault(key, []).append(float(bench[key]))
    return runs


_U_COUNTS = {}


def u_counts(m, n):
    """How many of the C(m+n, m) rank orders give each U = 0..m*n: the
    coefficients of the Gaussian binomial [m+n choose m] in q."""
    if (m, n) not in _U_COUNTS:
        poly = [1]
        for i in range(1, m + 1):
            # Multiply by 1 - q^(n+i), then divide by 1 - q^i (exact).
            shifted = [0] * (n + i) + poly
            poly = [a - b for a, b in zip(poly + [0] * (n + i), shifted)]
            for k in range(i, len(poly)):
                poly[k] += poly[k - i]
            poly = poly[: m * n + 1] if len(poly) > m * n + 1 else poly
        _U_COUNTS[(m, n)] = poly
    return _U_COUNTS[(m, n)]


def u_cdf_exact(m, n):
    counts = u_counts(m, n)
    total = sum(counts)
    cdf, running = [], 0
    for c in counts:
        running += c
        cdf.append(running / total)
    return cdf


def normal_cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def normal_quantile(p):
    """Inverse of normal_cdf by bisection (p in (0, 1))."""
    lo, hi = -40.0, 40.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if normal_cdf(mid) < p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def mann_whitney(a, b):
    """Two-sided p-value of U (the pairs in which b is above a)."""
    m, n = len(a), len(b)
    u = sum((y > x) + 0.5 * (y == x) for x in a for y in b)
    values = sorted(a + b)
    ties = len(values) != len(set(values))
    if not ties and min(m, n) <= EXACT_LIMIT:
        cdf = u_cdf_exact(m, n)
        k = int(u)
        below = cdf[k]
        above = 1.0 - (cdf[k - 1] if k > 0 else 0.0)
        return min(1.0, 2 * min(below, above)), "exact"
    # Normal approximation with the tie correction.
    groups = {}
    for v in values:
        groups[v] = groups.get(v, 0) + 1
    total = m + n
    tie_term = sum(t**3 - t for t in groups.values()) / (total * (total - 1))
    variance = m * n / 12.0 * ((total + 1) - tie_term)
    if variance <= 0:
        return 1.0, "normal"
    z = (abs(u - m * n / 2.0) - 0.5) / math.sqrt(variance)
    return min(1.0, 2 * (1 - normal_cdf(max(z, 0.0)))), "normal"


def ratio_interval(a, b, alpha):
    """Hodges-Lehmann interval for B/A at 1 - alpha, or None where too few
    runs can reach that level."""
    m, n = len(a), len(b)
    diffs = sorted(math.log(y) - math.log(x) for x in a for y in b)
    if min(m, n) <= EXACT_LIMIT:
        cdf = u_cdf_exact(m, n)
        # k differences are cut off each end: the most with P(U < k) <= alpha / 2.
        k = 0
        while k < len(cdf) and cdf[k] <= alpha / 2:
            k += 1
    else:
        z = normal_quantile(1 - alpha / 2)
        k = int(math.floor(m * n / 2.0 - z * math.sqrt(m * n * (m + n + 1) / 12.0)))
    if k < 1:
        return None
    return math.exp(diffs[k - 1]), math.exp(diffs[m * n - k])


def compare_cells(runs_a, runs_b, wanted, alpha, bound):
    cells = []
    for column, count, scope in wanted:
        key = (column, scope, count)
        for figure, field in FIGURES:
            a = runs_a.get(key, {}).get(field, [])
            b = runs_b.get(key, {}).get(field, [])
            cell = {"column": column, "records": count, "scope": scope, "figure": figure,
                    "runs_a": len(a), "runs_b": len(b)}
            cells.append(cell)
            if not a or not b or min(a + b) <= 0:
                cell["missing"] = True
                continue
            median_a, median_b = statistics.median(a), statistics.median(b)
            ratio = median_b / median_a
            p, method = mann_whitney(a, b)
            interval = ratio_interval(a, b, alpha)
            beyond = ratio > 1 + bound or ratio < 1 / (1 + bound)
            mark = ""
            if p < alpha and beyond:
                mark = "B slower" if ratio > 1 else "B faster"
            cell.update(median_a=median_a, median_b=median_b, ratio=ratio, p=p, test=method,
                        interval=interval, significant=p < alpha, mark=mark)
    return cells


def read_meta(path):
    lines = []
    if path:
        with open(path) as handle:
            lines = [line.rstrip("\n") for line in handle if line.strip()]
    return lines


def fmt_ns(value):
    if value >= 100:
        return f"{value:.1f}"
    if value >= 10:
        return f"{value:.2f}"
    return f"{value:.3f}"


def cell_row(cell, level):
    if cell.get("missing"):
        return [cell["column"], f"{cell['records']:,}", cell["scope"], cell["figure"],
                "-", "-", "-", "-", "-", f"no runs (A {cell['runs_a']}, B {cell['runs_b']})"]
    interval = cell["interval"]
    ci = f"{interval[0]:.3f} to {interval[1]:.3f}" if interval else "n/a (too few runs)"
    return [cell["column"], f"{cell['records']:,}", cell["scope"], cell["figure"],
            fmt_ns(cell["median_a"]), fmt_ns(cell["median_b"]), f"{cell['ratio']:.3f}", ci,
            f"{cell['p']:.2g}", cell["mark"]]


def header_names(alpha):
    level = f"{100 * (1 - alpha):g}%"
    return ["column", "N", "scope", "figure", "A median", "B median", "B/A", f"{level} CI of B/A",
            "p", "mark"]


def summary_lines(cells, alpha, bound):
    present = [c for c in cells if not c.get("missing")]
    significant = sum(c["significant"] for c in present)
    marked = sum(bool(c["mark"]) for c in present)
    runs = sorted({(c["runs_a"], c["runs_b"]) for c in present})
    runs_text = ", ".join(f"A {a} and B {b}" for a, b in runs) or "none"
    return [
        f"Medians in ns per record, runs per cell: {runs_text}. B/A below 1: B is faster.",
        f"Mann-Whitney U, two-sided; a mark where p < {alpha:g} and B/A is beyond "
        f"{100 * bound:g}% (above {1 + bound:.3f} or below {1 / (1 + bound):.3f}).",
        f"Cells: {len(present)} compared, {len(cells) - len(present)} without runs; "
        f"p < {alpha:g} in {significant} (were A and B the same build, about "
        f"{alpha * len(present):.2g} at most by chance), marked {marked}.",
    ]


def text_table(meta, cells, alpha, bound):
    rows = [header_names(alpha)] + [cell_row(c, alpha) for c in cells]
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    right = {1, 4, 5, 6, 8}
    lines = list(meta) + [""]
    for index, row in enumerate(rows):
        parts = [v.rjust(w) if i in right else v.ljust(w)
                 for i, (v, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(parts).rstrip())
        if index == 0:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines + [""] + summary_lines(cells, alpha, bound)) + "\n"


def markdown_table(meta, cells, alpha, bound):
    lines = [f"- {line}" for line in meta] + [""]
    names = header_names(alpha)
    lines.append("| " + " | ".join(names) + " |")
    lines.append("|" + "|".join("---:" if i in {1, 4, 5, 6, 8} else "---"
                                for i in range(len(names))) + "|")
    for cell in cells:
        row = cell_row(cell, alpha)
        if row[-1]:
            row[-1] = f"**{row[-1]}**"
        lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines + [""] + summary_lines(cells, alpha, bound)) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder_a")
    parser.add_argument("folder_b")
    parser.add_argument("--meta", help="the run's header, 'key: value' lines")
    parser.add_argument("--alpha", type=float, default=0.01)
    parser.add_argument("--bound", type=float, default=3.0, help="percent")
    parser.add_argument("--engines", help="columns in order (default: those in the JSON)")
    parser.add_argument("--scopes", default="session,phase")
    parser.add_argument("--records", help="record counts in order (default: those in the JSON)")
    parser.add_argument("--text")
    parser.add_argument("--markdown")
    parser.add_argument("--json")
    args = parser.parse_args()
    if not 0 < args.alpha < 1 or args.bound < 0:
        sys.exit("compare_report.py: ALPHA must lie in (0, 1) and the bound be >= 0")
    bound = args.bound / 100.0
    runs_a, runs_b = load_runs(args.folder_a), load_runs(args.folder_b)
    keys = set(runs_a) | set(runs_b)
    engines = args.engines.split(",") if args.engines else sorted({k[0] for k in keys})
    scopes = args.scopes.split(",")
    counts = ([int(c) for c in args.records.split(",")] if args.records
              else sorted({k[2] for k in keys}))
    wanted = [(e, n, s) for e in engines for n in counts for s in scopes]
    cells = compare_cells(runs_a, runs_b, wanted, args.alpha, bound)
    meta = read_meta(args.meta)
    text = text_table(meta, cells, args.alpha, bound)
    sys.stdout.write(text)
    if args.text:
        with open(args.text, "w") as handle:
            handle.write(text)
    if args.markdown:
        with open(args.markdown, "w") as handle:
            handle.write(markdown_table(meta, cells, args.alpha, bound))
    if args.json:
        with open(args.json, "w") as handle:
            json.dump({"meta": meta, "alpha": args.alpha, "bound": bound, "cells": cells},
                      handle, indent=1)
            handle.write("\n")


if __name__ == "__main__":
    main()
