/*
 * Builds the expected output as a list of literal pieces and digit pieces, then either renders it
 * with chosen figures or compares a real text with it. The add_ helpers append pieces in output
 * order, and add_steps strings them together for full and failed runs alike, so both patterns
 * share one wording. Literal text gets the platform's line ends as it enters a pattern, so
 * rendering and matching work on plain bytes and convert nothing.
 */
#include "full_run_pattern.h"

#include <cctype>

namespace {

void add_text(output_pattern& pattern, const std::string& text) {
    pattern.push_back({false, native_line_ends(text)});
}

void add_timing(output_pattern& pattern, const std::string& label) {
    add_text(pattern, label);
    // The text of a digit piece stays empty because neither render_output nor match_output reads
    // it.
    pattern.push_back({true, ""});
    add_text(pattern, " millisecs\n");
}

void add_scan(output_pattern& pattern, uint64_t sum) {
    add_timing(pattern, "Scanning, reading, summing 50,000 records:\t");
    add_text(pattern, "\tSum = " + std::to_string(sum) + "\n");
}

// The step count works as a threshold: 3 gives the banner, preparation, add and first scan, then
// cleanup. Banner and cleanup do not depend on it, so 0 leaves just those two, and second_sum
// matters only from 5 up.
void add_steps(output_pattern& pattern, int steps_done, uint64_t first_sum, uint64_t second_sum) {
    add_text(pattern, banner_text());
    if (steps_done >= 1) {
        add_text(pattern, "Initializing with STANDALONE configuration\n");
        add_timing(pattern, "Preparing a new database:\t\t\t");
        add_text(pattern, "\tOne, simple record type.\n\tDisk-based\n\tOpened exclusively\n");
    }
    if (steps_done >= 2) add_timing(pattern, "Add 50,000 records:\t\t\t\t");
    if (steps_done >= 3) add_scan(pattern, first_sum);
    if (steps_done >= 4) add_timing(pattern, "Updating 50,000 records:\t\t\t");
    if (steps_done >= 5) add_scan(pattern, second_sum);
    if (steps_done >= 6) add_timing(pattern, "Deleting 50,000 records:\t\t\t");
    add_timing(pattern, "Cleanup:\t\t\t\t\t");
}

// Shows control characters, so that a tab in place of spaces is visible.
std::string visible(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else
            shown += c;
    }
    return shown;
}

std::string mismatch(const std::string& text, size_t at, const std::string& expected) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "output differs at byte " + std::to_string(at) + " (line " + std::to_string(line) +
           ", column " + std::to_string(at - line_start + 1) + "): expected \"" +
           visible(expected.substr(0, 60)) + "\", found \"" + visible(text.substr(at, 60)) + "\"";
}

}  // namespace

std::string banner_text() {
    return "\n"
           "Lumo71 Example\n"
           "Vantrel Database Manager 11.0.1 Build 551 [3-20-2012] http://www.vantrel.example\n"
           "Copyright (c) 2012 Vantrel Software. All rights reserved.\n"
           "\n";
}

std::string native_line_ends(const std::string& text) {
#if defined(_WIN32)
    std::string native;
    for (char c : text) {
        // Expects bare '\n' in the input: an existing "\r\n" would come out as "\r\r\n".
        if (c == '\n') native += '\r';
        native += c;
    }
    return native;
#else
    return text;
#endif
}

output_pattern full_run_pattern(uint64_t first_sum, uint64_t second_sum) {
    output_pattern pattern;
    add_steps(pattern, 6, first_sum, second_sum);
    add_text(pattern, "\nPress Enter to terminate");
    return pattern;
}

output_pattern failed_run_stdout_pattern(int steps_reported, uint64_t first_sum,
                                         uint64_t second_sum) {
    output_pattern pattern;
    add_steps(pattern, steps_reported, first_sum, second_sum);
    return pattern;
}

std::string render_output(const output_pattern& pattern, const std::vector<std::string>& figures) {
    std::string text;
    size_t next = 0;
    for (const pattern_piece& piece : pattern) {
        if (!piece.digits)
            text += piece.text;
        else
            text += next < figures.size() ? figures[next++] : "0";
    }
    return text;
}

std::string match_output(const std::string& text, const output_pattern& pattern) {
    size_t at = 0;
    for (const pattern_piece& piece : pattern) {
        if (piece.digits) {
            // Takes the whole run of digits and never gives one back, so the literal after a
            // figure must not begin with a digit.
            const size_t start = at;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
            if (at == start) return mismatch(text, at, "<digits>");
            continue;
        }
        // Both indexes advance together, so on a difference substr(i) is the part of the piece
        // still expected at that byte.
        for (size_t i = 0; i < piece.text.size(); ++i, ++at) {
            if (at >= text.size() || text[at] != piece.text[i])
                return mismatch(text, at, piece.text.substr(i));
        }
    }
    if (at != text.size()) return mismatch(text, at, "<end of output>");
    return "";
}
