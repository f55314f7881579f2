// call_log.h - the scripted engine's recorded calls as the tests compare
// them: long runs of repeated calls folded into one line.
#ifndef CALL_LOG_H
#define CALL_LOG_H

#include <fstream>
#include <string>
#include <vector>

#include "scripted_engine.h"

inline std::vector<std::string> scripted_calls() {
    std::vector<std::string> calls;
    for (int32_t i = 0; i < scripted_call_count(); ++i) calls.emplace_back(scripted_call(i));
    return calls;
}

// The int_col of every live record, in creation order.
inline std::vector<int32_t> scripted_records() {
    std::vector<int32_t> values(static_cast<size_t>(scripted_record_count()));
    values.resize(static_cast<size_t>(
        scripted_record_values(values.data(), static_cast<int32_t>(values.size()))));
    return values;
}

inline std::vector<std::string> read_call_log(const std::string& path) {
    std::vector<std::string> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

// Folds a block of 1 to 4 calls that repeats back to back into
// "block x N", the block's calls joined by "; ".  At each position the
// block that covers the most calls wins; the shorter one on a tie.
inline std::vector<std::string> fold_calls(const std::vector<std::string>& calls) {
    std::vector<std::string> folded;
    size_t i = 0;
    while (i < calls.size()) {
        size_t best_period = 1;
        size_t best_repeats = 1;
        for (size_t period = 1; period <= 4 && i + 2 * period <= calls.size(); ++period) {
            size_t repeats = 1;
            for (;;) {
                const size_t next = i + repeats * period;
                if (next + period > calls.size()) break;
                bool same = true;
                for (size_t k = 0; k < period && same; ++k) same = calls[next + k] == calls[i + k];
                if (!same) break;
                ++repeats;
            }
            if (repeats >= 2 && repeats * period > best_repeats * best_period) {
                best_period = period;
                best_repeats = repeats;
            }
        }
        if (best_repeats == 1) {
            folded.push_back(calls[i]);
            ++i;
            continue;
        }
        std::string block;
        for (size_t k = 0; k < best_period; ++k) {
            if (k != 0) block += "; ";
            block += calls[i + k];
        }
        folded.push_back(block + " x " + std::to_string(best_repeats));
        i += best_period * best_repeats;
    }
    return folded;
}

#endif  // CALL_LOG_H
