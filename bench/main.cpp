// engine_bench: the benchmark's workload on each column, through Google
// Benchmark for repetitions, aggregates, JSON/CSV output and the machine's
// context.  One benchmark per column and record count; each repetition is one
// verified run of the whole workload on a fresh store, and the phases are
// reported as counters.
//
//   engine_bench --list      (prints the names of the columns in this build)
//   engine_bench [--engine=NAME[,NAME...]] [--records=N[,N...]] [--temp=DIR]
//                [Google Benchmark flags, e.g. --benchmark_repetitions=5]
//
// The peak resident memory belongs to the process; run one column and one
// record count per process (bench/run.sh does) to tell the columns apart.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "column.h"
#include "workload.h"

namespace {

const bench_column* const COLUMNS[] = {
#if defined(BENCH_HAVE_VTL)
    &VTL_COLUMN,
#endif
    &SQLITE_COLUMN,
    &LMDB_COLUMN,
    &MEMORY_COLUMN,
};

const uint64_t DEFAULT_RECORDS[] = {50000, 1000000, 10000000};

bool g_any_failure = false;

struct bench_options {
    std::vector<const bench_column*> columns;
    std::vector<uint64_t> records;
    std::string temp_root;
    bool list;
};

const bench_column* find_column(const std::string& name) {
    for (const bench_column* column : COLUMNS)
        if (name == column->name) return column;
    return nullptr;
}

// Splits "a,b,c" into its parts.
std::vector<std::string> split_list(const char* text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*c == '\0') break;
        } else {
            part += *c;
        }
    }
    return parts;
}

bool parse_count(const std::string& text, uint64_t* count) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // The walks count in signed 32-bit steps in the program; stay inside.
    if (errno != 0 || value == 0 || value > 2000000000ull) return false;
    *count = value;
    return true;
}

bool parse_options(int argc, char** argv, bench_options* options) {
    const char* temp = std::getenv("TMPDIR");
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
        } else if (std::strncmp(arg, "--records=", 10) == 0) {
            for (const std::string& text : split_list(arg + 10)) {
                uint64_t count;
                if (!parse_count(text, &count)) {
                    std::fprintf(stderr, "engine_bench: bad record count '%s'\n", text.c_str());
                    return false;
                }
                options->records.push_back(count);
            }
        } else if (std::strcmp(arg, "--list") == 0) {
            options->list = true;
        } else if (std::strncmp(arg, "--temp=", 7) == 0) {
            options->temp_root = arg + 7;
        } else {
            std::fprintf(stderr, "engine_bench: unknown argument '%s'\n", arg);
            return false;
        }
    }
    if (options->columns.empty()) options->columns.assign(std::begin(COLUMNS), std::end(COLUMNS));
    if (options->records.empty())
        options->records.assign(std::begin(DEFAULT_RECORDS), std::end(DEFAULT_RECORDS));
    return true;
}

void set_phase_counters(benchmark::State& state, const workload_result& result) {
    double records = static_cast<double>(result.records);
    for (int phase = 0; phase < PHASE_COUNT; ++phase) {
        double ns = static_cast<double>(result.phase_ns[phase]);
        std::string name = PHASE_NAMES[phase];
        state.counters[name + "_ns"] = ns / records;
        state.counters[name + "_rps"] = ns > 0 ? records * 1e9 / ns : 0.0;
    }
    state.counters["cleanup_ms"] = static_cast<double>(result.cleanup_ns) / 1e6;
    state.counters["flush_floor_ms"] = static_cast<double>(result.flush_floor_ns) / 1e6;
    using benchmark::Counter;
    state.counters["file_bytes"] = Counter(static_cast<double>(result.file_bytes_after_add),
                                           Counter::kDefaults, Counter::kIs1024);
    state.counters["closed_file_bytes"] = Counter(static_cast<double>(result.file_bytes_at_close),
                                                  Counter::kDefaults, Counter::kIs1024);
    state.counters["peak_rss_bytes"] =
        Counter(static_cast<double>(result.peak_rss_bytes), Counter::kDefaults, Counter::kIs1024);
    state.counters["start_rss_bytes"] =
        Counter(static_cast<double>(result.start_rss_bytes), Counter::kDefaults, Counter::kIs1024);
}

void run_column(benchmark::State& state, const bench_column* column, uint64_t records,
                const std::string* temp_root) {
    for (auto _ : state) {
        workload_result result;
        bench_error error;
        if (!run_workload(column, records, temp_root->c_str(), &result, &error)) {
            std::fprintf(stderr, "engine_bench: %s at %" PRIu64 " records FAILED: %s\n",
                         column->name, records, error.text);
            g_any_failure = true;
            state.SkipWithError(error.text);
            break;
        }
        uint64_t total_ns = 0;
        for (uint64_t ns : result.phase_ns) total_ns += ns;
        state.SetIterationTime(static_cast<double>(total_ns) / 1e9);
        set_phase_counters(state, result);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static bench_options options;
    if (!parse_options(argc, argv, &options)) return 2;
    if (options.list) {
        const char* separator = "";
        for (const bench_column* column : COLUMNS) {
            std::printf("%s%s", separator, column->name);
            separator = ",";
        }
        std::printf("\n");
        return 0;
    }

    for (const bench_column* column : options.columns)
        benchmark::AddCustomContext(std::string("durability.") + column->name, column->durability);
    benchmark::AddCustomContext("temp_root", options.temp_root);
    benchmark::AddCustomContext(
        "phases",
        "add N records with int_col 1; scan and sum; update +1; scan and sum again; delete all. "
        "*_ns: ns per record; *_rps: records per second; cleanup_ms: the close; "
        "flush_floor_ms: writing the closed store's bytes to a new file and one sync");

    for (const bench_column* column : options.columns) {
        for (uint64_t records : options.records) {
            std::string name = std::string(column->name) + "/" + std::to_string(records);
            benchmark::RegisterBenchmark(name.c_str(), run_column, column, records,
                                         &options.temp_root)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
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
