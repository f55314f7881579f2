#!/usr/bin/env python3
"""Turns engine_bench JSON files into a chart (PNG, through gnuplot) and a
markdown table: ns per record by phase and column, one panel per record
count.  Each figure is the median of the repetitions where there were
several, the single run's figure otherwise.

    bench/chart.py --png results/chart.png --table results/table.md run*.json
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

PHASES = ["add", "scan", "update", "rescan", "delete"]
COLUMN_ORDER = ["vtl", "sqlite", "lmdb", "memory"]


def load(paths):
    """Returns ({(column, records): counters}, {column: durability}, context, repetitions)."""
    medians, singles, durability, context, repetitions = {}, {}, {}, {}, {}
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
            column, records = run["run_name"].split("/")[:2]
            key = (column, int(records))
            if run.get("run_type") == "aggregate":
                if run.get("aggregate_name") == "median":
                    medians[key] = run
            else:
                singles[key] = run
                repetitions[key] = repetitions.get(key, 0) + 1
    results = dict(singles)
    results.update(medians)
    return results, durability, context, repetitions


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
                     " | cleanup ms | file MiB after add | peak RSS MiB |")
        lines.append("|---" * (len(PHASES) + 4) + "|")
        for column in columns:
            run = results.get((column, records))
            if run is None:
                continue
            cells = ["%.1f" % run[p + "_ns"] for p in PHASES]
            cells += ["%.2f" % run["cleanup_ms"], mib(run["file_bytes"]),
                      mib(run["peak_rss_bytes"])]
            lines.append("| %s | %s |" % (column, " | ".join(cells)))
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
    parser.add_argument("json", nargs="+")
    args = parser.parse_args()
    results, durability, context, repetitions = load(args.json)
    if not results:
        sys.exit("chart.py: no runs in the input")
    write_table(args.table, results, durability, context, repetitions)
    write_chart(args.png, results, repetitions)


if __name__ == "__main__":
    main()
