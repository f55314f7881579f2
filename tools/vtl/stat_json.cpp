// vtl stat --format json: what stat shows, as one JSON object.  Counts are
// numbers; identities and digests are hex strings, as in the text.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "format.h"
#include "tool.h"

namespace {

// A JSON string: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The quotes are part of the result, so it goes into the output with a bare %s. Two quotes, 16
// digits and the terminator take 19 of the 20 bytes. As a string the value keeps all its digits in
// readers that hold numbers as doubles, which are exact only up to 2^53.
std::string hex(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "\"%016" PRIx64 "\"", value);
    return text;
}

// These words, like those of the two functions below, are printed between quotes without passing
// through quoted, so none may hold a quote or a backslash. Scripts may compare them, which makes
// them part of the output's form.
const char* copy_state(vtl::MetaKind kind) {
    switch (kind) {
        case vtl::MetaKind::VALID:
            return "whole";
        case vtl::MetaKind::ZERO:
            return "zero";
        case vtl::MetaKind::DAMAGED:
            return "damaged";
        case vtl::MetaKind::FOREIGN:
            return "foreign";
        case vtl::MetaKind::FIRST_FORMAT:
            return "format 1";
    }
    return "unknown";
}

const char* header_state(vtl::HeaderState state) {
    switch (state) {
        case vtl::HeaderState::COMMITTED:
            return "committed";
        case vtl::HeaderState::EMPTY:
            return "empty";
        case vtl::HeaderState::DAMAGED:
        case vtl::HeaderState::FOREIGN:
            return "damaged";
        case vtl::HeaderState::FIRST_FORMAT:
            return "format 1";
    }
    return "unknown";
}

const char* journal_kind(vtl::JournalKind kind) {
    switch (kind) {
        case vtl::JournalKind::HOT:
            return "hot";
        case vtl::JournalKind::STALE:
            return "stale";
        case vtl::JournalKind::FOREIGN:
            return "foreign";
        case vtl::JournalKind::TORN:
            return "torn";
    }
    return "unknown";
}

// Each member begins with its comma, so something must already stand in the object. Without a
// committed header only "current_header": null is printed and the other keys are absent rather
// than null, so a reader has to test that key first.
void print_header(const vtl::Inspection& view) {
    const vtl::Meta& meta = view.meta;
    if (view.header != vtl::HeaderState::COMMITTED) {
        std::printf(",\n  \"current_header\": null");
        return;
    }
    std::printf(",\n  \"current_header\": %d", view.current);
    // The conversions and the arguments are matched by position alone; a new member needs its
    // place in both lists.
    std::printf(",\n  \"commit_sequence\": %" PRIu64 ",\n  \"data_pages\": %" PRIu32
                ",\n  \"records\": %" PRIu64 ",\n  \"free_slots\": %" PRIu64
                ",\n  \"free_hint\": %" PRIu32
                ",\n  \"file_identity\": %s"
                ",\n  \"dictionary_digest\": %s",
                meta.sequence, meta.page_count, meta.record_count,
                uint64_t{meta.page_count} * vtl::SLOTS_PER_PAGE - meta.record_count, meta.free_hint,
                hex(meta.identity).c_str(), hex(meta.dictionary_digest).c_str());
    const uint64_t end = vtl::page_offset(meta.page_count + 1);
    std::printf(",\n  \"file_short\": %s", view.file_size < end ? "true" : "false");
    // "uncommitted_pages" appears only when "file_short" is false, as pages beyond the end mean
    // nothing for a file that does not reach it.
    if (view.file_size >= end)
        std::printf(",\n  \"uncommitted_pages\": %" PRIu64, vtl::pages_past_end(view));
}

// Null means no journal. For one that could not be read, "unreadable" takes the place of size,
// head, kind and state, while "next_open" closes the object in both cases. Unlike the text output,
// "next_open" is given for an unsettled journal too, so that a reader can count on the key.
void print_journal(const vtl::Inspection& view) {
    if (!view.journal) {
        std::printf(",\n  \"journal\": null");
    } else {
        std::printf(",\n  \"journal\": {\n    \"path\": %s", quoted(view.journal_path).c_str());
        if (view.journal_status != VTL_OK) {
            std::printf(",\n    \"unreadable\": %s",
                        quoted(journal_failure(view.journal_path, view.journal_status)).c_str());
        } else {
            std::printf(",\n    \"size\": %" PRIu64, view.journal_size);
            if (view.journal_head_whole) {
                std::printf(",\n    \"head\": {\"file_identity\": %s, \"commit_sequence\": %" PRIu64
                            ", \"data_pages\": %" PRIu64 "}",
                            hex(view.journal_head.identity).c_str(), view.journal_head.sequence,
                            view.journal_head.page_count);
            } else {
                std::printf(",\n    \"head\": null");
            }
            // Present only for a log: a missing "redo_log" is to be read as false.
            if (view.journal_is_log) std::printf(",\n    \"redo_log\": true");
            std::printf(",\n    \"kind\": \"%s\"", journal_kind(view.journal_kind));
            std::printf(",\n    \"state\": %s", quoted(journal_state_text(view)).c_str());
            // The same condition as in the text output: "entries" is derived from the size, and
            // "whole_size" is false when that size does not fit a whole journal.
            if (view.journal_kind == vtl::JournalKind::HOT && !view.journal_is_log &&
                view.journal_fate != vtl::JournalFate::LEAVE) {
                bool whole = true;
                const uint64_t entries = vtl::journal_entries(view.meta, view.journal_size, &whole);
                std::printf(",\n    \"entries\": %" PRIu64 ",\n    \"whole_size\": %s", entries,
                            whole ? "true" : "false");
            }
        }
        std::printf(",\n    \"next_open\": %s\n  }", quoted(next_open_text(view)).c_str());
    }
    std::printf(",\n  \"kept_aside\": [");
    for (size_t i = 0; i < view.kept_aside.size(); ++i) {
        // The comma goes before each element but the first, so none trails. An empty list closes
        // on the same line as "[]".
        std::printf("%s\n    {\"path\": %s, \"size\": %" PRIu64 "}", i == 0 ? "" : ",",
                    quoted(view.kept_aside[i].path).c_str(), view.kept_aside[i].size);
    }
    std::printf(view.kept_aside.empty() ? "]" : "\n  ]");
}

}  // namespace

// Prints the object in pieces, so the order of the calls is the order of the keys, and the first
// member has to come from here because print_header and print_journal start with a comma. The view
// must come from an open that succeeded. Write errors are not looked at; main finds them at the
// end.
void print_stat_json(const std::string& path, const vtl::Inspection& view) {
    std::printf("{\n  \"file\": %s,\n  \"file_size\": %" PRIu64 ",\n  \"format_version\": %" PRIu32
                ",\n  \"page_size\": %" PRIu32 ",\n  \"header_copies\": [",
                quoted(path).c_str(), view.file_size,
                view.header == vtl::HeaderState::FIRST_FORMAT ? 1
                : view.current >= 0                           ? view.meta.version
                                                              : vtl::FORMAT_VERSION,
                vtl::PAGE_SIZE);
    for (int i = 0; i < 2; ++i) {
        std::printf("%s{\"state\": \"%s\"", i == 0 ? "" : ", ", copy_state(view.copy_kind[i]));
        // A copy of format 1 is given by its state alone here, while the text output adds its
        // commit.
        if (view.copy_kind[i] == vtl::MetaKind::VALID)
            std::printf(", \"commit_sequence\": %" PRIu64, view.copy[i].sequence);
        std::printf("}");
    }
    std::printf("],\n  \"header\": \"%s\"", header_state(view.header));
    // The database the file belongs to: null where the tool cannot tell.
    const DatabaseName name = database_name(path, view);
    // Both keys are left out when name.header is false; a "database" of null says instead that the
    // header was usable but the name is not known.
    if (name.header) {
        std::printf(",\n  \"database\": %s,\n  \"opens_under_file_name\": %s",
                    name.known ? quoted(name.name).c_str() : "null", name.own ? "true" : "false");
    }
    print_header(view);
    print_journal(view);
    std::printf("\n}\n");
}
