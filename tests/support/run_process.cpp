// The part of the process runner that both halves share.
#include <algorithm>
#include <cctype>

#include "process.h"

namespace {

// An entry without '=' counts whole as a name: find gives npos and substr then runs to the end.
std::string name_of(const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
#if defined(_WIN32)
    // Windows compares environment names without regard to case.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#endif
    return name;
}

}  // namespace

// Entries of extra win: an inherited entry is dropped when its name occurs there, and extra
// follows unchanged, so duplicates within it stay. {"A=1", "B=2"} with {"B=3"} gives {"A=1",
// "B=3"}.
std::vector<std::string> merge_environment(const std::vector<std::string>& inherited,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (const std::string& entry : inherited) {
        const std::string name = name_of(entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& e) { return name_of(e) == name; });
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

process_result run_process(const process_options& options, int timeout_ms) {
    process_result result;
    child_process* child = start_process(options, &result.error);
    // There is no child to finish here; the result carries the error that start_process filled in.
    if (child == nullptr) return result;
    return finish_process(child, timeout_ms);
}
