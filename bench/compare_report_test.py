#!/usr/bin/env python3
"""Checks of compare_report.py's statistics against counting by hand:
the distribution of U against every rank order of small samples, the
p-value against a table value, the interval against the test it comes
from, and the normal approximation against the exact test.  Standard
library only; run by .ci/steps/bench_compare.sh."""

import itertools
import math
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_report as report  # noqa: E402


def brute_u_counts(m, n):
    counts = [0] * (m * n + 1)
    for a_places in itertools.combinations(range(m + n), m):
        b_places = [i for i in range(m + n) if i not in a_places]
        counts[sum(b > a for a in a_places for b in b_places)] += 1
    return counts


class UDistribution(unittest.TestCase):
    def test_counts_match_every_rank_order(self):
        for m, n in [(1, 1), (1, 4), (2, 2), (3, 4), (4, 3), (5, 5), (3, 7)]:
            with self.subTest(m=m, n=n):
                self.assertEqual(report.u_counts(m, n), brute_u_counts(m, n))

    def test_p_value_of_fully_separated_samples(self):
        # Every b above every a: U = m*n, p = 2 / C(m+n, m).
        for m, n in [(3, 3), (5, 5), (9, 9), (15, 15)]:
            with self.subTest(m=m, n=n):
                p, method = report.mann_whitney(list(range(m)), list(range(100, 100 + n)))
                self.assertEqual(method, "exact")
                self.assertAlmostEqual(p, 2 / math.comb(m + n, m))

    def test_p_value_against_the_table(self):
        # m = n = 8: the two-sided critical U at 0.05 is 13 (P(U <= 13) = 0.0249).
        cdf = report.u_cdf_exact(8, 8)
        self.assertLess(cdf[13], 0.025)
        self.assertGreater(cdf[14], 0.025)

    def test_normal_approximation_near_the_exact_test(self):
        rng = random.Random(7)
        for shift in (0.0, 0.3, 0.8):
            a = [rng.gauss(10, 1) for _ in range(30)]
            b = [rng.gauss(10 + shift, 1) for _ in range(30)]
            exact, _ = report.mann_whitney(a, b)
            saved = report.EXACT_LIMIT
            report.EXACT_LIMIT = 0
            try:
                normal, method = report.mann_whitney(a, b)
            finally:
                report.EXACT_LIMIT = saved
            self.assertEqual(method, "normal")
            self.assertAlmostEqual(exact, normal, delta=0.01 + 0.05 * exact)


class RatioInterval(unittest.TestCase):
    def test_interval_leaves_out_one_just_when_the_test_rejects(self):
        rng = random.Random(11)
        for trial in range(300):
            m, n = rng.randint(5, 15), rng.randint(5, 15)
            a = [rng.lognormvariate(2, 0.05) for _ in range(m)]
            b = [rng.lognormvariate(2 + rng.choice((0, 0.02, 0.05)), 0.05) for _ in range(n)]
            p, _ = report.mann_whitney(a, b)
            for alpha in (0.05, 0.01):
                low, high = report.ratio_interval(a, b, alpha)
                with self.subTest(trial=trial, alpha=alpha):
                    self.assertLessEqual(low, high)
                    self.assertEqual(not low <= 1 <= high, p <= alpha)

    def test_too_few_runs_for_the_level(self):
        # Four a side cannot reach 0.01: P(U = 0) = 1/70.
        self.assertIsNone(report.ratio_interval([1, 2, 3, 4], [5, 6, 7, 8], 0.01))
        self.assertIsNotNone(report.ratio_interval([1, 2, 3, 4, 5], [6, 7, 8, 9, 10], 0.01))

    def test_interval_holds_a_pure_scaling(self):
        a = [10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0]
        low, high = report.ratio_interval(a, [1.1 * x for x in a], 0.05)
        self.assertLess(low, 1.1)
        self.assertGreater(high, 1.1)


class Cells(unittest.TestCase):
    def test_mark_needs_both_significance_and_the_bound(self):
        a = {("vtl", "session", 1000): {"scan_ns": [10.0 + i / 100 for i in range(9)]}}
        cases = [  # B's scale, expected mark
            (1.0, ""),
            (0.98, ""),  # significant but within 3 %
            (0.90, "B faster"),
            (1.10, "B slower"),
        ]
        for scale, mark in cases:
            b = {("vtl", "session", 1000): {"scan_ns": [scale * (10.005 + i / 100)
                                                         for i in range(9)]}}
            cells = report.compare_cells(a, b, [("vtl", 1000, "session")], 0.01, 0.03)
            scan = next(c for c in cells if c["figure"] == "scan")
            with self.subTest(scale=scale):
                self.assertEqual(scan["mark"], mark)
            others = [c for c in cells if c["figure"] != "scan"]
            self.assertTrue(all(c.get("missing") for c in others))


if __name__ == "__main__":
    unittest.main()
