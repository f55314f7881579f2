#!/usr/bin/env python3
"""Turns engine_bench JSON files into a chart (PNG, through gnuplot) and a
markdown table: ns per record by phase and column, one panel per record
count and scope.  Each figure is the median of every run of its column,
scope and record count in the input files.

    bench/chart.py --png results/chart.png --table results/table.md \\
                   [--targets results/targets.md] run*.json

The targets file judges our engine against the strongest peer of the same
scope (the fastest median among the other engines, the memory baseline
left out), phase by phase and for the whole session, and against the goals
set for it: in the session scope every phase at least 1.5 times faster
than the strongest peer, within 1.5 times the memory baseline at 50,000
records and 2 times at larger counts, no slow mode in the add at 50,000, a
close at 50,000 within 1.2 times of writing the file's bytes and one sync,
and peak anonymous memory flat from 1,000,000 to 10,000,000 records and
within twice the page cache's budget.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

PHASES = ["add", "scan", "update", "rescan", "delete"]
# The bars of the chart and the figures the targets judge: the phases and
# the whole session, open to close.
FIGURES = PHASES + ["session"]
SCOPES = ["session", "phase"]
COLUMN_ORDER = ["vtl", "sqlite", "lmdb", "leveldb", "rocksdb", "tkrzw", "memory"]
OURS = "vtl"
BASELINE = "memory"
# The engine's default page cache budget (engine/src/cache/page_cache.h).
CACHE_BUDGET = 4 << 20
# Ratios of the strongest peer's time to ours within this band are ties.
TIE_BAND = 0.05
# One colour per column, each of a hue of its own (the Okabe-Ito palette,
# which stays apart for colour-blind readers too): ours in black, the
# baseline in grey.
COLOURS = {"vtl": "#000000", "sqlite": "#0072B2", "lmdb": "#009E73", "leveldb": "#E69F00",
           "rocksdb": "#CC79A7", "tkrzw": "#F0E442", "memory": "#999999"}
# Columns that the table above does not know take these, in turn.
SPARE_COLOURS = ["#D55E00", "#56B4E9", "#8C564B", "#17BECF"]
# How a figure is named in the chart and the standing.
LABELS = {"session": "open-close"}


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2.0


def load(paths):
    """Returns ({(column, scope, records): counters}, {(column, scope): durability},
    context, {(column, scope, records): [runs]}).

    Every figure is the median over all single runs of a column, scope and
    record count, whichever file and process they came from, so that runs
    spread over time (bench/run.sh interleaves the columns) count alike."""
    samples, durability, context = {}, {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for key, value in data.get("context", {}).items():
            if key.startswith("durability."):
                column, scope = key[len("durability."):].rsplit(".", 1)
                durability[(column, scope)] = value
        for run in data.get("benchmarks", []):
            if run.get("error_occurred"):
                sys.exit("chart.py: %s holds a failed run: %s" % (path, run.get("error_message")))
            if run.get("run_type") == "aggregate":
                continue
            column, scope, records = run["run_name"].split("/")[:3]
            samples.setdefault((column, scope, int(records)), []).append(run)
    results = {}
    for key, group in samples.items():
        results[key] = {name: median([run[name] for run in group])
                        for name, value in group[0].items()
                        if isinstance(value, (int, float)) and all(name in run for run in group)}
    return results, durability, context, samples


def figure(run, name):
    return run[name + "_ns"]


def ordered_columns(results):
    present = {column for column, _, _ in results}
    return [c for c in COLUMN_ORDER if c in present] + sorted(present - set(COLUMN_ORDER))


def counts_of(results):
    return sorted({records for _, _, records in results})


def scopes_of(results):
    present = {scope for _, scope, _ in results}
    return [s for s in SCOPES if s in present]


def mib(value):
    return "%.1f" % (value / 1048576.0)


def spread(runs, name="session_ns"):
    """(slowest - fastest) / median of one figure over the runs, in percent."""
    values = [run[name] for run in runs]
    middle = median(values)
    return 100.0 * (max(values) - min(values)) / middle if middle else 0.0


def strongest_peer(results, scope, records, name):
    """(column, ns) of the fastest median among the peers, or None."""
    best = None
    for (column, s, n), run in results.items():
        if s != scope or n != records or column in (OURS, BASELINE):
            continue
        if best is None or figure(run, name) < best[1]:
            best = (column, figure(run, name))
    return best


def write_table(path, results, durability, context, samples):
    columns = ordered_columns(results)
    lines = []
    for records in counts_of(results):
        for scope in scopes_of(results):
            keys = [(c, scope, records) for c in columns if (c, scope, records) in results]
            if not keys:
                continue
            lines.append("**N = {:,}, {} scope** (ns per record; medians)".format(
                records, scope))
            lines.append("")
            lines.append("| engine | " + " | ".join(PHASES) + " | open to close | close ms "
                         "| write+sync ms | file MiB after add | file MiB at end "
                         "| peak anon MiB | peak file-backed MiB | runs | spread % |")
            lines.append("|---" * (len(PHASES) + 10) + "|")
            for key in keys:
                run = results[key]
                cells = ["%.1f" % figure(run, p) for p in FIGURES]
                cells += ["%.2f" % run["cleanup_ms"], "%.2f" % run["flush_floor_ms"],
                          mib(run["file_bytes"]), mib(run["closed_file_bytes"]),
                          mib(run["peak_anon_bytes"]), mib(run["peak_file_rss_bytes"]),
                          "%d" % len(samples[key]), "%.0f" % spread(samples[key])]
                lines.append("| %s | %s |" % (key[0], " | ".join(cells)))
            lines.append("")
    lines.append("Each phase includes its end: in the phase scope, the commit that makes it "
                 "durable. open to close: the open, the five phases and the close, per record, "
                 "what a user waits for. close: the close, with its flush; write+sync: writing as "
                 "many bytes as the closed store holds to a new file, then one sync, after an "
                 "untimed pause as long as the open to the close (at most 0.5 s), so that it "
                 "does not follow the close's own sync at once. memory: its array is touched at "
                 "the open, as an engine's cache is, so its phases pay no first-touch faults. "
                 "peak anon / "
                 "file-backed: the largest RssAnon and RssFile of the process at the end of the "
                 "open and of each phase (file-backed includes the program's own code and "
                 "libraries, about 8 MiB here, and the pages of mapped database files). spread: "
                 "(slowest - fastest) / median of the open-to-close time over the runs.")
    lines.append("")
    for scope in scopes_of(results):
        lines.append("Durability of each column, %s scope:" % scope)
        lines.append("")
        for column in columns:
            if (column, scope) in durability:
                lines.append("- %s: %s" % (column, durability[(column, scope)]))
        lines.append("")
    host = "%s CPUs at %.0f MHz" % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", 0))
    lines.append("Machine: %s; run %s." % (host, context.get("date", "?")))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def verdict(ratio):
    if ratio > 1.0 + TIE_BAND:
        return "leads"
    if ratio < 1.0 - TIE_BAND:
        return "trails"
    return "ties"


def write_targets(path, results, samples):
    """The standing against the strongest peer, then one line per target."""
    counts = counts_of(results)
    lines = ["Standing of %s against the strongest peer of the same scope (the fastest median "
             "of the other engines, memory baseline left out); ratio = peer's time / ours, a "
             "tie within %d%%." % (OURS, TIE_BAND * 100), "",
             "| N | scope | figure | strongest peer | peer ns | %s ns | ratio | %s |" % (OURS, OURS),
             "|---|---|---|---|---|---|---|---|"]
    for records in counts:
        for scope in scopes_of(results):
            ours = results.get((OURS, scope, records))
            if ours is None:
                continue
            for name in FIGURES:
                best = strongest_peer(results, scope, records, name)
                if best is None:
                    continue
                mine = figure(ours, name)
                ratio = best[1] / mine if mine else 0.0
                lines.append("| {:,} | {} | {} | {} | {:.1f} | {:.1f} | {:.2f} | {} |".format(
                    records, scope, LABELS.get(name, name), best[0], best[1], mine, ratio,
                    verdict(ratio)))
    lines += ["", "| target | N | measured | bound | ratio | met |", "|---|---|---|---|---|---|"]
    misses = 0

    def row(target, records, measured, bound, ratio, met):
        nonlocal misses
        misses += 0 if met else 1
        lines.append("| %s | {:,} | %s | %s | %.2f | %s |".format(records) %
                     (target, measured, bound, ratio, "yes" if met else "**no**"))

    for records in counts:
        ours = results.get((OURS, "session", records))
        if ours is None:
            continue
        for phase in PHASES:
            best = strongest_peer(results, "session", records, phase)
            if best is None:
                continue
            mine = figure(ours, phase)
            row("%s 1.5x faster than %s (session)" % (phase, best[0]), records,
                "%.1f ns" % mine, "<= %.1f ns" % (best[1] / 1.5),
                best[1] / mine if mine else 0.0, mine * 1.5 <= best[1])
        base = results.get((BASELINE, "session", records))
        if base:
            factor = 1.5 if records <= 50000 else 2.0
            for phase in PHASES:
                mine, floor = figure(ours, phase), figure(base, phase)
                row("%s within %.1fx of memory" % (phase, factor), records, "%.1f ns" % mine,
                    "<= %.1f ns" % (factor * floor), mine / floor if floor else 0.0,
                    mine <= factor * floor)
    key = (OURS, "session", 50000)
    if key in results:
        adds = [run["add_ns"] for run in samples[key]]
        middle = median(adds)
        row("slowest add within 1.5x of its median", 50000, "%.1f ns" % max(adds),
            "<= %.1f ns" % (1.5 * middle), max(adds) / middle if middle else 0.0,
            max(adds) <= 1.5 * middle)
        run = results[key]
        floor_ms = run["flush_floor_ms"]
        row("close within 1.2x of write+sync", 50000, "%.2f ms" % run["cleanup_ms"],
            "<= %.2f ms" % (1.2 * floor_ms), run["cleanup_ms"] / floor_ms if floor_ms else 0.0,
            run["cleanup_ms"] <= 1.2 * floor_ms)
    small = results.get((OURS, "session", 1000000))
    large = results.get((OURS, "session", 10000000))
    if small and large:
        # The run's own anonymous memory: the peak less what the process held
        # before the open.
        own_small = small["peak_anon_bytes"] - small["start_anon_bytes"]
        own_large = large["peak_anon_bytes"] - large["start_anon_bytes"]
        row("peak anon flat 1M -> 10M", 10000000, "%+.1f MiB" % ((own_large - own_small) / 1048576.0),
            "<= +1.0 MiB", own_large / own_small if own_small > 0 else 0.0,
            own_large - own_small <= 1048576)
        row("peak anon within 2x cache budget", 10000000, "%s MiB" % mib(own_large),
            "<= %s MiB" % mib(2 * CACHE_BUDGET), own_large / CACHE_BUDGET,
            own_large <= 2 * CACHE_BUDGET)
    lines.append("")
    lines.append("%d target%s missed." % (misses, "" if misses == 1 else "s"))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def colours_of(columns):
    spare = iter(SPARE_COLOURS * len(columns))
    return [COLOURS.get(column) or next(spare) for column in columns]


def write_chart(path, results):
    columns = ordered_columns(results)
    colours = colours_of(columns)
    counts = counts_of(results)
    scopes = scopes_of(results)
    with tempfile.TemporaryDirectory() as work:
        plots = []
        for scope in scopes:
            for records in counts:
                data = os.path.join(work, "%s-%d.dat" % (scope, records))
                with open(data, "w") as f:
                    f.write("figure " + " ".join(columns) + "\n")
                    for name in FIGURES:
                        row = []
                        for column in columns:
                            run = results.get((column, scope, records))
                            row.append("%.3f" % figure(run, name) if run else "NaN")
                        f.write(LABELS.get(name, name) + " " + " ".join(row) + "\n")
                using = ", ".join(
                    ("'%s' using %d:xtic(1)" % (data, i + 2) if i == 0 else "'' using %d" %
                     (i + 2)) + " title columnhead lc rgb '%s'" % colours[i]
                    for i in range(len(columns)))
                plots.append('set title "N = {:,}, {} scope"\nplot {}'.format(
                    records, scope, using))
        script = "\n".join([
            'set terminal pngcairo size %d,%d font ",10"' % (520 * len(counts) + 60,
                                                              420 * len(scopes) + 40),
            "set output '%s'" % path,
            'set multiplot layout %d,%d title "ns per record by phase and open to close '
            '(median; log scale)"' % (len(scopes), len(counts)),
            "set style data histogram",
            "set style histogram cluster gap 1",
            "set style fill solid 0.9 border -1",
            "set boxwidth 0.9",
            "set logscale y",
            "set yrange [1:*]",
            "set grid ytics",
            "set key top left Left reverse font \",8\"",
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
    results, durability, context, samples = load(args.json)
    if not results:
        sys.exit("chart.py: no runs in the input")
    write_table(args.table, results, durability, context, samples)
    if args.targets:
        write_targets(args.targets, results, samples)
    write_chart(args.png, results)


if __name__ == "__main__":
    main()
