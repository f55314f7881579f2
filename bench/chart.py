#!/usr/bin/env python3
"""Turns engine_bench JSON files into a chart (PNG, through gnuplot) and a
markdown table: ns per record by phase and column, one panel per record
count and scope.  Each figure is the median of every run of its column,
scope and record count in the input files.

    bench/chart.py --png results/chart.png --table results/table.md \\
                   [--targets results/targets.md] \\
                   [--scale-table results/scale.md --scale-dir results/scale-json] \\
                   run*.json

The targets file judges our engine against the strongest peer of the same
scope (the fastest median among the other engines, the memory baseline
and the I/O floor left out; each LMDB setting is a column of its own, so the
fastest setting of each cell is the one judged against), phase by phase and
for the whole session, and against the goals set for it, each a ratio of
figures of one run:
- session scope: every phase at least 2 times faster than the strongest
  peer, at every record count;
- phase scope: every phase at least 1.5 times faster than the strongest peer;
- session scope against the memory baseline: every phase within 1.5 times
  at 50,000 records; above that the walks within 2 times and the add,
  update and delete within 3 times;
- session scope against the I/O floor (the memory baseline's walk plus one
  read of a file of the store's size): the walks within 1.25 times, above
  50,000 records;
- phase scope: the update and the delete at most their session-scope time
  plus 1.5 times the floor of writing the bytes the store held after the
  add and syncing them once (change_floor_ms, per record);
- from the scale case (engine_bench --scale, VTL alone in the session
  scope, JSON of its own): peak anonymous memory within 8 MiB at every count
  from 1,000,000 up, and at the largest count within 8 MiB of its peak at
  1,000,000; the add per record at the largest count within 1.2
  times its figure at 1,000,000 and within 1.2 times the floor of writing
  the file once and syncing it (write_floor_ms); every other phase there
  within 1.2 times its figure at 1,000,000.
The scale table lists the scale case's figures by record count.
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys
import tempfile

PHASES = ["add", "scan", "update", "rescan", "delete"]
# The bars of the chart and the figures the targets judge: the phases and
# the whole session, open to close.
FIGURES = PHASES + ["session"]
SCOPES = ["session", "phase"]
COLUMN_ORDER = ["vtl", "sqlite", "lmdb", "lmdb_wm", "leveldb", "rocksdb", "tkrzw", "memory",
                "io_floor"]
OURS = "vtl"
BASELINE = "memory"
# The memory baseline's phases plus one pass over a file of the store's size
# (bench/io_floor_column.cpp); neither is a peer.
IO_FLOOR = "io_floor"
FLOORS = (BASELINE, IO_FLOOR)
# How many times the I/O floor's time a walk may take (session scope, above
# SMALL_RECORDS).
IO_WALK_FACTOR = 1.25
# The engine's default page cache budget (engine/src/cache/page_cache.h).
CACHE_BUDGET = 4 << 20
# Ratios of the strongest peer's time to ours within this band are ties.
TIE_BAND = 0.05
# The goals: how many times faster than the strongest peer, by scope.
PEER_FACTOR = {"session": 2.0, "phase": 1.5}
# How many times the memory baseline's time a phase may take (session
# scope): every phase at this record count and below, then the walks and the
# changing phases apart.
SMALL_RECORDS = 50000
SMALL_FACTOR = 1.5
WALKS = ("scan", "rescan")
WALK_FACTOR = 2.0
CHANGE_FACTOR = 3.0
# The phases that rewrite every record, and how many of the floor of writing
# the store once and syncing it their commit may add in the phase scope.
REWRITES = ("update", "delete")
FLOOR_FACTOR = 1.5
# The scale case: peak anonymous memory and the add's growth.
SCALE_FROM = 1000000
SCALE_ANON_BYTES = 8 << 20
SCALE_ADD_FACTOR = 1.2
# The add at the largest count against the floor of writing its file once
# and syncing it, and every other phase there against its figure at
# SCALE_FROM.
SCALE_WRITE_FACTOR = 1.2
SCALE_PHASE_FACTOR = 1.2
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
        if s != scope or n != records or column == OURS or column in FLOORS:
            continue
        if best is None or figure(run, name) < best[1]:
            best = (column, figure(run, name))
    return best


def machine(context, cpus):
    """The machine line: its CPUs and clock, and the CPUs the run had
    ("COUNT" or "COUNT:LIST", as run.sh gives them)."""
    host = "%s CPUs at %.0f MHz" % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", 0))
    if cpus:
        count, _, listed = cpus.partition(":")
        host += ", the run on %s of them" % count
        if listed:
            host += " (CPUs %s)" % listed
    return host


def write_table(path, results, durability, context, samples, cpus=None):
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
                         "| write+sync ms | write+sync after add ms | file MiB after add "
                         "| file MiB at end | peak anon MiB | peak file-backed MiB | runs "
                         "| spread % |")
            lines.append("|---" * (len(PHASES) + 11) + "|")
            for key in keys:
                run = results[key]
                cells = ["%.1f" % figure(run, p) for p in FIGURES]
                cells += ["%.2f" % run["cleanup_ms"], "%.2f" % run["flush_floor_ms"],
                          "%.2f" % run["change_floor_ms"] if "change_floor_ms" in run else "-",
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
                 "does not follow the close's own sync at once; write+sync after add (phase "
                 "scope): the same for the bytes the store held after the add, the floor of a "
                 "commit that rewrites every record. memory: its array is touched at "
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
    lines.append("Machine: %s; run %s." % (machine(context, cpus), context.get("date", "?")))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def verdict(ratio):
    if ratio > 1.0 + TIE_BAND:
        return "leads"
    if ratio < 1.0 - TIE_BAND:
        return "trails"
    return "ties"


def scale_runs(scale):
    """{records: run} of our column in the scale case."""
    runs = {}
    for (column, scope, records), run in (scale or {}).items():
        if column == OURS and scope == "session":
            runs[records] = run
    return runs


def write_targets(path, results, samples, scale=None):
    """The standing against the strongest peer, then one line per target."""
    counts = counts_of(results)
    lines = ["Standing of %s against the strongest peer of the same scope (the fastest median "
             "of the other engines, memory baseline and I/O floor left out); ratio = peer's "
             "time / ours, a tie within %d%%." % (OURS, TIE_BAND * 100), "",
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
    lines += ["", "Targets: each compares figures of this run (medians); its ratio is held "
              "against what it needs.", "",
              "| target | N | measured | bound | ratio | needs | met |",
              "|---|---|---|---|---|---|---|"]
    tally = {"met": 0, "missed": 0, "unmeasured": 0}

    def row(target, records, measured, bound, ratio, needs, met):
        tally["met" if met else "missed"] += 1
        lines.append("| %s | {:,} | %s | %s | %.2f | %s | %s |".format(records) %
                     (target, measured, bound, ratio, needs, "yes" if met else "**no**"))

    def unmeasured(target, records, why):
        tally["unmeasured"] += 1
        lines.append("| %s | %s | %s | | | | not measured |" %
                     (target, "{:,}".format(records) if records else "", why))

    # Against the strongest peer, phase by phase, in each scope.
    for scope in SCOPES:
        factor = PEER_FACTOR[scope]
        for records in counts:
            ours = results.get((OURS, scope, records))
            if ours is None:
                continue
            for phase in PHASES:
                best = strongest_peer(results, scope, records, phase)
                if best is None:
                    continue
                mine = figure(ours, phase)
                ratio = best[1] / mine if mine else 0.0
                row("%s %gx faster than %s (%s)" % (phase, factor, best[0], scope), records,
                    "%.1f ns" % mine, "<= %.1f ns" % (best[1] / factor), ratio,
                    ">= %.2f" % factor, ratio >= factor)
    # Against the memory baseline, session scope.
    for records in counts:
        ours = results.get((OURS, "session", records))
        base = results.get((BASELINE, "session", records))
        if ours is None or base is None:
            continue
        for phase in PHASES:
            if records <= SMALL_RECORDS:
                factor = SMALL_FACTOR
            else:
                factor = WALK_FACTOR if phase in WALKS else CHANGE_FACTOR
            mine, floor = figure(ours, phase), figure(base, phase)
            ratio = mine / floor if floor else 0.0
            row("%s within %gx of memory (session)" % (phase, factor), records, "%.1f ns" % mine,
                "<= %.1f ns" % (factor * floor), ratio, "<= %.2f" % factor,
                mine <= factor * floor)
    # The walks against the I/O floor, session scope.
    for records in counts:
        ours = results.get((OURS, "session", records))
        base = results.get((IO_FLOOR, "session", records))
        if ours is None or base is None or records <= SMALL_RECORDS:
            continue
        for phase in WALKS:
            mine, floor = figure(ours, phase), figure(base, phase)
            ratio = mine / floor if floor else 0.0
            row("%s within %gx of the I/O floor (session)" % (phase, IO_WALK_FACTOR), records,
                "%.1f ns" % mine, "<= %.1f ns" % (IO_WALK_FACTOR * floor), ratio,
                "<= %.2f" % IO_WALK_FACTOR, mine <= IO_WALK_FACTOR * floor)
    # The phase scope's commits against the floor of rewriting the store once.
    for records in counts:
        ours = results.get((OURS, "phase", records))
        session = results.get((OURS, "session", records))
        if ours is None or session is None:
            continue
        for phase in REWRITES:
            target = "%s within session + %gx write+sync after add (phase)" % (phase,
                                                                               FLOOR_FACTOR)
            if "change_floor_ms" not in ours:
                unmeasured(target, records, "no write+sync after add in the input")
                continue
            floor = ours["change_floor_ms"] * 1e6 / records
            mine, own = figure(ours, phase), figure(session, phase)
            ratio = (mine - own) / floor if floor else 0.0
            row(target, records, "%.1f ns" % mine,
                "<= %.1f + %g x %.1f ns" % (own, FLOOR_FACTOR, floor), ratio,
                "<= %.2f" % FLOOR_FACTOR, mine <= own + FLOOR_FACTOR * floor)
    # The scale case.
    runs = scale_runs(scale)
    large = [n for n in sorted(runs) if n >= SCALE_FROM]
    anon_target = "peak anon within %d MiB (scale case)" % (SCALE_ANON_BYTES >> 20)
    add_target = "add within %gx of its %s figure (scale case)" % (SCALE_ADD_FACTOR,
                                                                   "{:,}".format(SCALE_FROM))
    if not large:
        why = "no scale case at %s or more" % "{:,}".format(SCALE_FROM)
        unmeasured(anon_target, None, why)
        unmeasured(add_target, None, why)
    else:
        for records in large:
            anon = runs[records]["peak_anon_bytes"]
            row(anon_target, records, "%s MiB" % mib(anon), "<= %s MiB" % mib(SCALE_ANON_BYTES),
                anon / SCALE_ANON_BYTES, "<= 1.00", anon <= SCALE_ANON_BYTES)
        top = large[-1]
        if SCALE_FROM in runs and top > SCALE_FROM:
            small_anon = runs[SCALE_FROM]["peak_anon_bytes"]
            top_anon = runs[top]["peak_anon_bytes"]
            growth = top_anon - small_anon
            row("peak anon within %d MiB of its %s peak (scale case)" % (
                SCALE_ANON_BYTES >> 20, "{:,}".format(SCALE_FROM)), top,
                "%s MiB" % mib(top_anon), "<= %s MiB" % mib(small_anon + SCALE_ANON_BYTES),
                growth / SCALE_ANON_BYTES, "<= 1.00", growth <= SCALE_ANON_BYTES)
        if SCALE_FROM in runs and top > SCALE_FROM:
            small_add, top_add = runs[SCALE_FROM]["add_ns"], runs[top]["add_ns"]
            ratio = top_add / small_add if small_add else 0.0
            row(add_target, top, "%.1f ns" % top_add,
                "<= %.1f ns" % (SCALE_ADD_FACTOR * small_add), ratio,
                "<= %.2f" % SCALE_ADD_FACTOR, top_add <= SCALE_ADD_FACTOR * small_add)
        else:
            unmeasured(add_target, None, "the scale case lacks %s or a larger count" %
                       "{:,}".format(SCALE_FROM))
        run = runs[top]
        write_target = "add within %gx of the write+sync floor (scale case)" % SCALE_WRITE_FACTOR
        if run.get("write_floor_ms"):
            floor = run["write_floor_ms"] * 1e6 / top
            ratio = run["add_ns"] / floor
            row(write_target, top, "%.1f ns" % run["add_ns"],
                "<= %.1f ns" % (SCALE_WRITE_FACTOR * floor), ratio,
                "<= %.2f" % SCALE_WRITE_FACTOR, ratio <= SCALE_WRITE_FACTOR)
        else:
            unmeasured(write_target, top, "no write+sync floor in the scale case's input")
        if SCALE_FROM in runs and top > SCALE_FROM:
            for phase in PHASES[1:]:
                small, large_ns = figure(runs[SCALE_FROM], phase), figure(run, phase)
                ratio = large_ns / small if small else 0.0
                row("%s within %gx of its %s figure (scale case)" % (
                    phase, SCALE_PHASE_FACTOR, "{:,}".format(SCALE_FROM)), top,
                    "%.1f ns" % large_ns, "<= %.1f ns" % (SCALE_PHASE_FACTOR * small), ratio,
                    "<= %.2f" % SCALE_PHASE_FACTOR, ratio <= SCALE_PHASE_FACTOR)
    lines.append("")
    lines.append("%d target%s met, %d missed%s." % (
        tally["met"], "" if tally["met"] == 1 else "s", tally["missed"],
        ", %d not measured" % tally["unmeasured"] if tally["unmeasured"] else ""))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_scale(path, scale, scale_samples, context, cpus=None):
    """The scale case's figures by record count, with each phase's cost per
    record over its figure at the smallest count."""
    runs = scale_runs(scale)
    counts = sorted(runs)
    first = runs[counts[0]]
    growth = ("add", "scan", "update", "rescan", "delete")
    lines = ["**Scale case: %s alone, session scope** (ns per record; medians)" % OURS, "",
             "| N | " + " | ".join(PHASES) + " | open to close | close ms | file MiB after add "
             "| write+sync ns | add / write+sync | peak anon MiB | own anon MiB | runs | " +
             " | ".join("%s / %s" % (p, "{:,}".format(counts[0])) for p in growth) + " |",
             "|---" * (len(FIGURES) + 8 + len(growth)) + "|"]
    for records in counts:
        run = runs[records]
        cells = ["{:,}".format(records)] + ["%.1f" % figure(run, p) for p in FIGURES]
        write = run.get("write_floor_ms", 0) * 1e6 / records
        cells += ["%.2f" % run["cleanup_ms"], mib(run["file_bytes"]),
                  "%.1f" % write if write else "-",
                  "%.2f" % (run["add_ns"] / write) if write else "-",
                  mib(run["peak_anon_bytes"]),
                  mib(run["peak_anon_bytes"] - run["start_anon_bytes"]),
                  "%d" % len(scale_samples[(OURS, "session", records)])]
        cells += ["%.2f" % (figure(run, p) / figure(first, p)) if figure(first, p) else "-"
                  for p in growth]
        lines.append("| %s |" % " | ".join(cells))
    lines += ["", "Each count ran in processes of its own (engine_bench --scale --records=N), "
              "after the main run. peak anon: the largest RssAnon of the process at the end of "
              "the open and of each phase; own anon: that less what the process held before "
              "the open; write+sync: writing as many bytes as the store's files held at most at "
              "the end of a phase (peak_file_bytes) to a new file and one sync, after the close, "
              "per record: the add's floor. The last columns: each phase's cost per record over "
              "its figure at "
              "%s records." % "{:,}".format(counts[0]), "",
              "Machine: %s; run %s." % (machine(context, cpus), context.get("date", "?"))]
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
    # The log axis starts at the power of ten below the smallest figure, so
    # that every bar is drawn, the memory baseline's add (under 1 ns) too.
    drawn = [figure(run, name) for run in results.values() for name in FIGURES
             if run and figure(run, name) and figure(run, name) > 0]
    floor = 10.0 ** math.floor(math.log10(min(drawn))) if drawn else 1.0
    if drawn and floor >= min(drawn):
        floor /= 10.0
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
            # noenhanced: a column's name such as lmdb_wm is text, not a subscript.
            'set terminal pngcairo noenhanced size %d,%d font ",10"' % (
                520 * len(counts) + 60, 420 * len(scopes) + 40),
            "set output '%s'" % path,
            'set multiplot layout %d,%d title "ns per record by phase and open to close '
            '(median; log scale): lower is better"' % (len(scopes), len(counts)),
            "set style data histogram",
            "set style histogram cluster gap 1",
            "set style fill solid 0.9 border -1",
            "set boxwidth 0.9",
            "set logscale y",
            "set yrange [%g:*]" % floor,
            "set grid ytics",
            "set key top left Left reverse font \",8\"",
            'set ylabel "ns per record (lower is better)"',
        ] + plots + ["unset multiplot"]) + "\n"
        subprocess.run(["gnuplot"], input=script.encode(), check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--png", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--targets")
    parser.add_argument("--scale-table", help="the scale case's table (needs --scale-dir)")
    parser.add_argument("--scale-dir", help="the scale case's JSON files (engine_bench --scale)")
    parser.add_argument("--cpus", help="the CPUs the run had, for the machine line: COUNT "
                        "or COUNT:LIST, e.g. 2:0-1")
    parser.add_argument("json", nargs="+")
    args = parser.parse_args()
    results, durability, context, samples = load(args.json)
    if not results:
        sys.exit("chart.py: no runs in the input")
    write_table(args.table, results, durability, context, samples, args.cpus)
    scale = scale_samples = None
    if args.scale_dir:
        paths = sorted(glob.glob(os.path.join(args.scale_dir, "*.json")))
        if paths:
            scale, _, scale_context, scale_samples = load(paths)
            if args.scale_table and scale_runs(scale):
                write_scale(args.scale_table, scale, scale_samples, scale_context, args.cpus)
    if args.targets:
        write_targets(args.targets, results, samples, scale)
    write_chart(args.png, results)


if __name__ == "__main__":
    main()
