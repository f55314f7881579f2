// engine_bench: the benchmark's workload on each column, through Google
// Benchmark for repetitions, aggregates, JSON/CSV output and the machine's
// context.  One benchmark per column, scope and record count (named
// column/scope/N); each repetition is one verified run of the whole workload
// on a fresh store, and the phases are reported as counters.  --help lists
// the tool's own flags, then Google Benchmark's.
//
// The peak resident memory belongs to the process; run one column, scope and
// record count per process (bench/run.sh does) to tell the runs apart.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "column.h"
#include "workload.h"

namespace {

// The order here is the order of --list and of a default run. The vtl entry exists only in builds
// that define BENCH_HAVE_VTL, so looking a column up by name can fail at run time, and
// find_column's callers must handle that.
const bench_column* const COLUMNS[] = {
#if defined(BENCH_HAVE_VTL)
    &VTL_COLUMN,
#endif
    &SQLITE_COLUMN,  &LMDB_COLUMN,  &LMDB_WM_COLUMN, &LEVELDB_COLUMN,
    &ROCKSDB_COLUMN, &TKRZW_COLUMN, &MEMORY_COLUMN,  &IO_FLOOR_COLUMN,
};

// The text ends with a heading for Google Benchmark's flags, because main prints it just before
// the library prints its own list.
constexpr const char* USAGE =
    "usage: engine_bench [--engine=NAME[,NAME...]] [--scope=SCOPE[,SCOPE...]]\n"
    "                    [--records=N[,N...]] [--temp=DIR] [Google Benchmark flags]\n"
    "       engine_bench --scale [--records=N[,N...]] [Google Benchmark flags]\n"
    "       engine_bench --list\n"
    "\n"
    "Runs the workload (add N records, scan and sum, update +1, scan and sum, delete all;\n"
    "every run verified) on each column, scope and record count.\n"
    "\n"
    "  --engine=NAMES   columns to run (default: all; see --list)\n"
    "  --scope=SCOPES   session: one durable unit from open to close;\n"
    "                   phase: every phase durable when it ends (default: session,phase)\n"
    "  --records=COUNTS record counts (default: 50000,1000000,10000000)\n"
    "  --temp=DIR       folder for the stores (default: $TMPDIR, else /tmp)\n"
    "  --scale          VTL alone, session scope, at 1M, 10M, 30M, 100M and 1,000M records\n"
    "                   (or --records): per-record costs that must not grow with N, and the\n"
    "                   floor of writing the file once and syncing it; 1,000M needs about\n"
    "                   17 GB of disk under --temp and a minute\n"
    "  --list           print the columns of this build and stop\n"
    "  --help           print this, then Google Benchmark's flags\n"
    "\n"
    "Google Benchmark's flags (e.g. --benchmark_repetitions=5, --benchmark_out=FILE):\n";

const uint64_t DEFAULT_RECORDS[] = {50000, 1000000, 10000000};
// The scale case: one engine alone up to 1,000,000,000 records (15.2 GiB of
// file), where a cost that grows with the page count shows, and where the
// add's writes outrun what the system holds back in its cache.
const uint64_t SCALE_RECORDS[] = {1000000, 10000000, 30000000, 100000000, 1000000000};
// Looked up by name at run time rather than through the column's symbol, so a build without that
// column still links and --scale ends in a message instead.
constexpr const char* SCALE_COLUMN = "vtl";

// Set by run_column and read by main once every benchmark has run. A run skipped with an error
// does not change the process's exit status by itself, so this flag carries the failure there.
bool g_any_failure = false;

// An empty vector means "not given" until parse_options fills in the defaults. The two bools have
// no initialiser here and parse_options only ever sets them to true, so an instance must start
// zeroed, as the static one in main does.
struct bench_options {
    std::vector<const bench_column*> columns;
    std::vector<bench_scope> scopes;
    std::vector<uint64_t> records;
    std::string temp_root;
    bool list;
    bool scale;
};

// The match is exact and case-sensitive; nullptr means that this build has no such column.
const bench_column* find_column(const std::string& name) {
    for (const bench_column* column : COLUMNS)
        if (name == column->name) return column;
    return nullptr;
}

// Splits "a,b,c" into its parts.
std::vector<std::string> split_list(const char* text) {
    std::vector<std::string> parts;
    std::string part;
    // The loop has no condition because the terminating zero must pass through the body as well:
    // it closes the last part just as a comma would.
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
            // Empty parts are dropped, so "a,,b," gives a and b. A bare "--engine=" gives no parts
            // at all and leaves the list to its default.
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*c == '\0') break;
        } else {
            part += *c;
        }
    }
    return parts;
}

// Accepts plain decimal digits from 1 to 2,000,000,000 and leaves *count untouched on failure.
// Zero is refused, which also matters to set_phase_counters, as it divides by the record count.
bool parse_count(const std::string& text, uint64_t* count) {
    // The digit test comes first because strtoull on its own would skip leading blanks, accept a
    // sign ("-1" wraps to a huge value) and stop quietly at the "e" of "1e6".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // make a good number look bad.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // The walks count in signed 32-bit steps in the program; stay inside.
    if (errno != 0 || value == 0 || value > 2000000000ull) return false;
    *count = value;
    return true;
}

// Expects argv after benchmark::Initialize has taken its own flags out, since whatever is not
// matched here is an error. Repeated list options add up: "--engine=lmdb --engine=rocksdb" selects
// both. On false the message has already been printed.
bool parse_options(int argc, char** argv, bench_options* options) {
    const char* temp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. A --temp argument, handled in the loop below, replaces this
    // value.
    options->temp_root = temp != nullptr && *temp != '\0' ? temp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--engine=", 9) == 0) {
            for (const std::string& name : split_list(arg + 9)) {
                const bench_column* column = find_column(name);
                if (column == nullptr) {
                    std::fprintf(stderr, "engine_bench: no column named '%s' in this build\n",
                                 name.c_str());
                    return false;
                }
                options->columns.push_back(column);
            }
        } else if (std::strncmp(arg, "--scope=", 8) == 0) {
            for (const std::string& name : split_list(arg + 8)) {
                // The position in SCOPE_NAMES is the bench_scope value, which is why the index can
                // be cast below; reaching SCOPE_COUNT means that no name matched.
                int scope = 0;
                while (scope < SCOPE_COUNT && name != SCOPE_NAMES[scope]) ++scope;
                if (scope == SCOPE_COUNT) {
                    std::fprintf(stderr, "engine_bench: no scope named '%s' (session, phase)\n",
                                 name.c_str());
                    return false;
                }
                options->scopes.push_back(static_cast<bench_scope>(scope));
            }
        } else if (std::strncmp(arg, "--records=", 10) == 0) {
            for (const std::string& text : split_list(arg + 10)) {
                uint64_t count;
                if (!parse_count(text, &count)) {
                    std::fprintf(stderr, "engine_bench: bad record count '%s'\n", text.c_str());
                    return false;
                }
                options->records.push_back(count);
            }
        } else if (std::strcmp(arg, "--scale") == 0) {
            options->scale = true;
        } else if (std::strcmp(arg, "--list") == 0) {
            options->list = true;
        } else if (std::strncmp(arg, "--temp=", 7) == 0) {
            options->temp_root = arg + 7;
        } else {
            std::fprintf(stderr, "engine_bench: unknown argument '%s'\n", arg);
            return false;
        }
    }
    // Checked after the loop so that --scale may stand before or after the other options. Any
    // explicit --engine or --scope is refused, even one naming the very column and scope that the
    // scale case uses; --records is honoured.
    if (options->scale) {
        const bench_column* column = find_column(SCALE_COLUMN);
        if (column == nullptr || !options->columns.empty() || !options->scopes.empty()) {
            std::fprintf(stderr,
                         "engine_bench: --scale runs the %s column alone, in session scope\n",
                         SCALE_COLUMN);
            return false;
        }
        // Filled in before the general defaults below, which then find these lists non-empty and
        // leave them alone.
        options->columns = {column};
        options->scopes = {SCOPE_SESSION};
        if (options->records.empty())
            options->records.assign(std::begin(SCALE_RECORDS), std::end(SCALE_RECORDS));
    }
    // With nothing chosen, a build of nine columns runs 9 x 2 x 3 = 54 benchmarks: every column,
    // both scopes and three record counts.
    if (options->columns.empty()) options->columns.assign(std::begin(COLUMNS), std::end(COLUMNS));
    if (options->scopes.empty()) options->scopes = {SCOPE_SESSION, SCOPE_PHASE};
    if (options->records.empty())
        options->records.assign(std::begin(DEFAULT_RECORDS), std::end(DEFAULT_RECORDS));
    return true;
}

// Turns one run's raw totals into the named counters. For example, a phase of 500,000,000 ns over
// 1,000,000 records gives 500 for _ns and 2,000,000 for _rps.
void set_phase_counters(benchmark::State& state, const workload_result& result) {
    double records = static_cast<double>(result.records);
    for (int phase = 0; phase < PHASE_COUNT; ++phase) {
        double ns = static_cast<double>(result.phase_ns[phase]);
        std::string name = PHASE_NAMES[phase];
        state.counters[name + "_ns"] = ns / records;
        // A phase that measured zero time reports a rate of 0 instead of dividing by zero.
        state.counters[name + "_rps"] = ns > 0 ? records * 1e9 / ns : 0.0;
    }
    state.counters["session_ns"] = static_cast<double>(result.session_ns) / records;
    state.counters["open_ms"] = static_cast<double>(result.open_ns) / 1e6;
    state.counters["cleanup_ms"] = static_cast<double>(result.cleanup_ns) / 1e6;
    state.counters["flush_floor_ms"] = static_cast<double>(result.flush_floor_ns) / 1e6;
    if (result.change_floor_ns > 0)
        state.counters["change_floor_ms"] = static_cast<double>(result.change_floor_ns) / 1e6;
    // A floor of zero is taken as not measured, and its counters are left out rather than shown as
    // 0.
    if (result.write_floor_ns > 0) {
        state.counters["write_floor_ms"] = static_cast<double>(result.write_floor_ns) / 1e6;
        state.counters["peak_file_bytes"] =
            benchmark::Counter(static_cast<double>(result.peak_file_bytes),
                               benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    }
    using benchmark::Counter;
    state.counters["file_bytes"] = Counter(static_cast<double>(result.file_bytes_after_add),
                                           Counter::kDefaults, Counter::kIs1024);
    state.counters["closed_file_bytes"] = Counter(static_cast<double>(result.file_bytes_at_close),
                                                  Counter::kDefaults, Counter::kIs1024);
    state.counters["peak_rss_bytes"] =
        Counter(static_cast<double>(result.peak_rss_bytes), Counter::kDefaults, Counter::kIs1024);
    state.counters["start_rss_bytes"] =
        Counter(static_cast<double>(result.start_rss_bytes), Counter::kDefaults, Counter::kIs1024);
    const std::pair<const char*, uint64_t> split[] = {
        {"peak_anon_bytes", result.peak_split.anon_bytes},
        {"peak_file_rss_bytes", result.peak_split.file_bytes},
        {"start_anon_bytes", result.start_split.anon_bytes},
        {"start_file_rss_bytes", result.start_split.file_bytes},
    };
    for (const auto& [name, bytes] : split)
        state.counters[name] =
            Counter(static_cast<double>(bytes), Counter::kDefaults, Counter::kIs1024);
}

// Handed to run_column by value, but temp_root is only a pointer: the string must live until the
// benchmarks have run, not just until they are registered.
struct bench_case {
    const bench_column* column;
    bench_scope scope;
    uint64_t records;
    const std::string* temp_root;
    bool write_floor;  // the scale case measures the add's floor
};

// The body of every registered benchmark. The time reported is the workload's own session_ns, so
// whatever else run_workload does, such as measuring the floors, stays out of it.
void run_column(benchmark::State& state, bench_case test) {
    for (auto _ : state) {
        workload_result result;
        bench_error error;
        if (!run_workload(test.column, test.scope, test.records, test.temp_root->c_str(),
                          test.write_floor, &result, &error)) {
            std::fprintf(stderr, "engine_bench: %s, %s scope, at %" PRIu64 " records FAILED: %s\n",
                         test.column->name, SCOPE_NAMES[test.scope], test.records, error.text);
            // The remaining benchmarks still run after a failure; main turns the flag into the
            // exit status at the end.
            g_any_failure = true;
            state.SkipWithError(error.text);
            break;
        }
        // The library expects seconds: 2,500,000,000 ns becomes 2.5, shown as 2500 ms in the unit
        // chosen at registration.
        state.SetIterationTime(static_cast<double>(result.session_ns) / 1e9);
        set_phase_counters(state, result);
    }
}

// Only looks at the arguments and removes nothing, so Google Benchmark still sees --help
// afterwards.
bool asks_for_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

}  // namespace

// The order matters: usage text, then the library's flags, then this tool's, then registration and
// the run. Exit status is 0 for success, 1 when a run failed and 2 for bad arguments.
int main(int argc, char** argv) {
    // Google Benchmark prints its own flags and exits on --help; ours come
    // first.
    if (asks_for_help(argc, argv)) std::fputs(USAGE, stdout);
    // Sends the usage text out before the library writes anything, so the two parts of the help
    // keep their order.
    std::fflush(stdout);
    // Removes the flags it recognises from argv and lowers argc, leaving parse_options just the
    // rest.
    benchmark::Initialize(&argc, argv);
    // Static storage zeroes the two bools, and the registered cases keep a pointer to temp_root.
    static bench_options options;
    if (!parse_options(argc, argv, &options)) return 2;
    if (options.list) {
        // Empty before the first name and a comma afterwards, so the output can be pasted straight
        // into --engine=.
        const char* separator = "";
        for (const bench_column* column : COLUMNS) {
            std::printf("%s%s", separator, column->name);
            separator = ",";
        }
        std::printf("\n");
        return 0;
    }

    // Records the durability promise of the selected columns and scopes beside the figures, under
    // keys such as "durability.rocksdb.session".
    for (const bench_column* column : options.columns)
        for (bench_scope scope : options.scopes)
            benchmark::AddCustomContext(
                std::string("durability.") + column->name + "." + SCOPE_NAMES[scope],
                column->durability[scope]);
    benchmark::AddCustomContext("temp_root", options.temp_root);
    benchmark::AddCustomContext(
        "phases",
        "add N records with int_col 1; scan and sum; update +1; scan and sum again; delete all. "
        "session scope: one durable unit from open to close; phase scope: every phase durable "
        "when it ends (its commit timed with it). "
        "*_ns: ns per record; *_rps: records per second; session_ns: open, phases and close per "
        "record; open_ms: the open; cleanup_ms: the close; "
        "peak_anon_bytes, peak_file_rss_bytes: the largest RssAnon and RssFile at the end of the "
        "open and of each phase; "
        "flush_floor_ms: writing the closed store's bytes to a new file and one sync, after a "
        "pause as long as the open to the close (at most 0.5 s); "
        "change_floor_ms (phase scope): the same for the bytes the store held after the add, "
        "the floor of a commit that rewrites every record; "
        "write_floor_ms (scale case): the same, after the close, for peak_file_bytes, the most "
        "bytes the store's files held at the end of a phase: the floor of the add; "
        "memory: its array is touched at the open, as an engine's cache is");

    for (const bench_column* column : options.columns) {
        for (bench_scope scope : options.scopes) {
            for (uint64_t records : options.records) {
                // Gives names such as "rocksdb/phase/50000", which --benchmark_filter can select.
                std::string name = std::string(column->name) + "/" + SCOPE_NAMES[scope] + "/" +
                                   std::to_string(records);
                // One iteration per repetition keeps the library from rerunning the whole workload
                // to fill its minimum time. Manual time makes it report what run_column passes to
                // SetIterationTime instead of its own clock.
                benchmark::RegisterBenchmark(
                    name.c_str(), run_column,
                    bench_case{column, scope, records, &options.temp_root, options.scale})
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_any_failure) {
        std::fprintf(stderr, "engine_bench: a verified run failed; its figures are not valid\n");
        return 1;
    }
    return 0;
}
