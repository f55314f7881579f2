#!/usr/bin/env python3
"""Turns engine_bench JSON files into a chart (PNG, through gnuplot) and a
markdown table: ns per record by phase and column, one panel per record
count.  Each figure is the median of every run of its column and record count
in the input files.

    bench/chart.py --png results/chart.png --table results/table.md \
                   [--targets results/targets.md] run*.json

The targets file checks our engine's figures against the goals set for it:
faster than both peers in every phase (3 times LMDB on add, update and
delete), within 3 times the memory baseline at 50,000 records, flat peak
memory from 1,000,000 to 10,000,000 records, and a close at 50,000 records
that costs no more than writing the file's bytes and one sync.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

PHASES = ["add", "scan", "update", "rescan", "delete"]
COLUMN_ORDER = ["vtl", "sqlite", "lmdb", "memory"]


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2.0


def load(paths):
    """Returns ({(column, records): counters}, {column: durability}, context, runs).

    Every figure is the median over all single runs of a column and record
    count, whichever file and process they came from, so that runs spread
    over time (bench/run.sh interleaves the columns) count alike."""
    samples, durability, context = {}, {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for key, value in data.get("context", {}).items():
            if key.startswith("durability."):
                durability[key[len("durability."):]] = value
        for run in data.get("benchmarks", []):
            if run.get("error_occurred"):
                sys.exit("chart.py: %s holds a failed run: %s" % (path, run.get("error_message")))
            if run.get("run_type") == "aggregate":
                continue
            column, records = run["run_name"].split("/")[:2]
            samples.setdefault((column, int(records)), []).append(run)
    results, runs = {}, {}
    for key, group in samples.items():
        counters = {name: median([run[name] for run in group])
                    for name, value in group[0].items()
                    if isinstance(value, (int, float)) and all(name in run for run in group)}
        results[key] = counters
        runs[key] = len(group)
    return results, durability, context, runs


def ordered_columns(results):
    present = {column for column, _ in results}
    return [c for c in COLUMN_ORDER if c in present] + sorted(present - set(COLUMN_ORDER))


def mib(value):
    return "%.1f" % (value / 1048576.0)


def write_table(path, results, durability, context, repetitions):
    columns = ordered_columns(results)
    counts = sorted({records for _, records in results})
    lines = []
    for records in counts:
        reps = max(repetitions.get((c, records), 1) for c in columns)
        lines.append("**N = {:,}** (ns per record; median of {} run{})".format(
            records, reps, "s" if reps > 1 else ""))
        lines.append("")
        lines.append("| engine | " + " | ".join(PHASES) +
                     " | cleanup ms | write+sync ms | file MiB after add | peak RSS MiB |")
        lines.append("|---" * (len(PHASES) + 5) + "|")
        for column in columns:
            run = results.get((column, records))
            if run is None:
                continue
            cells = ["%.1f" % run[p + "_ns"] for p in PHASES]
            cells += ["%.2f" % run["cleanup_ms"], "%.2f" % run["flush_floor_ms"],
                      mib(run["file_bytes"]), mib(run["peak_rss_bytes"])]
            lines.append("| %s | %s |" % (column, " | ".join(cells)))
        lines.append("")
    lines.append("cleanup: the close, with its flush; write+sync: writing as many bytes as "
                 "the closed store holds to a new file, then one sync.")
    lines.append("")
    lines.append("Durability of each column:")
    lines.append("")
    for column in columns:
        if column in durability:
            lines.append("- %s: %s" % (column, durability[column]))
    lines.append("")
    host = "%s CPUs at %.0f MHz" % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", 0))
    lines.append("Machine: %s; run %s." % (host, context.get("date", "?")))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_targets(path, results):
    """One line per target: the measured figure, the bound, the ratio, met or not."""
    counts = sorted({records for _, records in results})
    lines = ["| target | N | measured | bound | ratio | met |", "|---|---|---|---|---|---|"]
    misses = 0

    def row(target, records, measured, bound, ratio, met):
        nonlocal misses
        misses += 0 if met else 1
        lines.append("| %s | {:,} | %s | %s | %.2f | %s |".format(records) %
                     (target, measured, bound, ratio, "yes" if met else "**no**"))

    for records in counts:
        vtl = results.get(("vtl", records))
        if vtl is None:
            continue
        for peer in ("lmdb", "sqlite"):
            other = results.get((peer, records))
            if other is None:
                continue
            for phase in PHASES:
                ours, theirs = vtl[phase + "_ns"], other[phase + "_ns"]
                factor = 3.0 if peer == "lmdb" and phase in ("add", "update", "delete") else 1.0
                if phase in ("scan", "rescan") and peer == "lmdb":
                    met = ours <= theirs
                    bound = "<= %.1f" % theirs
                else:
                    met = ours * factor < theirs
                    bound = "< %.1f" % (theirs / factor)
                row("%s vs %s%s" % (phase, peer, " x3" if factor > 1 else ""), records,
                    "%.1f ns" % ours, bound + " ns", theirs / ours if ours else 0.0, met)
    base = results.get(("memory", 50000))
    vtl = results.get(("vtl", 50000))
    if base and vtl:
        for phase in PHASES:
            ours, floor = vtl[phase + "_ns"], base[phase + "_ns"]
            row(phase + " vs memory x3", 50000, "%.1f ns" % ours, "<= %.1f ns" % (3 * floor),
                ours / floor if floor else 0.0, ours <= 3 * floor)
        floor_ms = vtl["flush_floor_ms"]
        row("cleanup vs write+sync", 50000, "%.2f ms" % vtl["cleanup_ms"], "<= %.2f ms" % floor_ms,
            vtl["cleanup_ms"] / floor_ms if floor_ms else 0.0, vtl["cleanup_ms"] <= floor_ms)
    small, large = results.get(("vtl", 1000000)), results.get(("vtl", 10000000))
    if small and large:
        growth = large["peak_rss_bytes"] - small["peak_rss_bytes"]
        file_growth = large["file_bytes"] - small["file_bytes"]
        # Flat: the extra records must not bring extra resident memory beyond
        # a small constant (here 4 MiB), while the file grows tenfold.
        row("peak RSS flat 1M -> 10M", 10000000, "+%s MiB" % mib(growth), "<= +4.0 MiB",
            large["peak_rss_bytes"] / small["peak_rss_bytes"], growth <= 4 * 1048576)
        # 63 records to a 1,024-byte page.  The pages still in the cache at the
        # end of the add phase are not in the file yet, so the growth may
        # differ from the geometry's by up to the cache's budget (4 MiB).
        expected = (-(-10000000 // 63) - -(-1000000 // 63)) * 1024
        row("file growth 1M -> 10M as geometry", 10000000, "+%s MiB" % mib(file_growth),
            "+%s MiB +- 4 MiB" % mib(expected), file_growth / expected if expected else 0.0,
            abs(file_growth - expected) <= 4 * 1048576)
    lines.append("")
    lines.append("%d target%s missed." % (misses, "" if misses == 1 else "s"))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_chart(path, results, repetitions):
    columns = ordered_columns(results)
    counts = sorted({records for _, records in results})
    with tempfile.TemporaryDirectory() as work:
        plots = []
        for records in counts:
            data = os.path.join(work, "n%d.dat" % records)
            with open(data, "w") as f:
                f.write("phase " + " ".join(columns) + "\n")
                for phase in PHASES:
                    row = []
                    for column in columns:
                        run = results.get((column, records))
                        row.append("%.3f" % run[phase + "_ns"] if run else "NaN")
                    f.write(phase + " " + " ".join(row) + "\n")
            using = ", ".join(
                ("'%s' using %d:xtic(1) title columnhead" % (data, i + 2)) if i == 0 else
                ("'' using %d title columnhead" % (i + 2)) for i in range(len(columns)))
            plots.append('set title "N = {:,}"\nplot {}'.format(records, using))
        script = "\n".join([
            'set terminal pngcairo size %d,480 font ",10"' % (420 * len(counts) + 60),
            "set output '%s'" % path,
            'set multiplot layout 1,%d title "ns per record by phase (median; log scale)"'
            % len(counts),
            "set style data histogram",
            "set style histogram cluster gap 1",
            "set style fill solid 0.9 border -1",
            "set boxwidth 0.9",
            "set logscale y",
            "set yrange [1:*]",
            "set grid ytics",
            "set key top left Left reverse",
            'set ylabel "ns per record"',
        ] + plots + ["unset multiplot"]) + "\n"
        subprocess.run(["gnuplot"], input=script.encode(), check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--png", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--targets")
    parser.add_argument("json", nargs="+")
    args = parser.parse_args()
    results, durability, context, repetitions = load(args.json)
    if not results:
        sys.exit("chart.py: no runs in the input")
    write_table(args.table, results, durability, context, repetitions)
    if args.targets:
        write_targets(args.targets, results)
    write_chart(args.png, results, repetitions)


if __name__ == "__main__":
    main()
