// vtl stat: what page 0 and the journal beside the file say.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "format.h"
#include "tool.h"

namespace {

const char* const HELP =
    "usage: vtl stat FILE\n"
    "\n"
    "Prints the format version, the page size, both header copies and which one\n"
    "is current, the commit sequence, the data pages, records and free slots,\n"
    "the file size, and whether a journal stands beside the file and what the\n"
    "next open does with it.  Reads page 0 and the journal's head only.\n"
    "\n"
    "exit status: 0 shown, 2 not a database, unreadable or locked.\n";

// One "name  value" line; the names line up.
void field(const char* name, const char* format, ...) {
    std::printf("%-18s ", name);
    va_list values;
    va_start(values, format);
    std::vprintf(format, values);
    va_end(values);
    std::printf("\n");
}

void print_copy(int i, const vtl::Inspection& view) {
    const char* const names[2] = {"header copy 0", "header copy 1"};
    switch (view.copy_kind[i]) {
        case vtl::MetaKind::VALID:
            field(names[i], "whole, commit %" PRIu64, view.copy[i].sequence);
            break;
        case vtl::MetaKind::ZERO:
            field(names[i], "zero, never written");
            break;
        case vtl::MetaKind::DAMAGED:
            field(names[i], "damaged, torn or changed");
            break;
        case vtl::MetaKind::FOREIGN:
            field(names[i], "not a header copy");
            break;
        case vtl::MetaKind::FIRST_FORMAT:
            field(names[i], "format 1, commit %" PRIu64, view.copy[i].sequence);
            break;
    }
}

// The header's fields, one line each.
void print_meta(const vtl::Meta& meta) {
    field("commit sequence", "%" PRIu64, meta.sequence);
    field("data pages", "%" PRIu32, meta.page_count);
    field("records", "%" PRIu64, meta.record_count);
    field("free slots", "%" PRIu64,
          uint64_t{meta.page_count} * vtl::SLOTS_PER_PAGE - meta.record_count);
    field("free hint", "page %" PRIu32, meta.free_hint);
    field("file identity", "%016" PRIx64, meta.identity);
    field("dictionary digest", "%016" PRIx64, meta.dictionary_digest);
}

// What the journal's head says; "no whole head" when it says nothing.
std::string head_text(const vtl::Inspection& view) {
    if (!view.journal_head_whole) return "no whole head";
    const vtl::JournalHead& head = view.journal_head;
    char text[160];
    std::snprintf(text, sizeof text,
                  "of file %016" PRIx64 ", commit %" PRIu64 " of %" PRIu64 " pages", head.identity,
                  head.sequence, head.page_count);
    return text;
}

const char* kind_text(vtl::JournalKind kind) {
    switch (kind) {
        case vtl::JournalKind::HOT:
            return "hot, belongs to this file and commit";
        case vtl::JournalKind::STALE:
            return "stale, of an older commit of this file";
        case vtl::JournalKind::FOREIGN:
            return "foreign, not of this file and commit";
        case vtl::JournalKind::TORN:
            return "torn, never synced";
    }
    return "unknown";
}

void print_journal(const vtl::Inspection& view) {
    if (!view.journal) {
        field("journal", "none");
    } else if (view.journal_status != VTL_OK) {
        field("journal", "%s: %s", view.journal_path.c_str(),
              journal_failure(view.journal_path, view.journal_status).c_str());
        field("next open", "fails: it cannot settle the journal");
    } else {
        field("journal", "%s, %" PRIu64 " bytes: %s", view.journal_path.c_str(), view.journal_size,
              head_text(view).c_str());
        if (view.journal_fate == vtl::JournalFate::LEAVE && view.file_short) {
            field("journal state",
                  "not settled: the file is shorter than its header; the next open leaves it");
        } else if (view.journal_fate == vtl::JournalFate::LEAVE &&
                   view.header != vtl::HeaderState::COMMITTED &&
                   view.header != vtl::HeaderState::EMPTY) {
            field("journal state", "not settled: the header is damaged; the next open leaves it");
        } else {
            field("journal state", "%s", kind_text(view.journal_kind));
            const uint64_t pages = view.restored.size();
            if (view.journal_kind == vtl::JournalKind::HOT) {
                field("journal restores", "%" PRIu64 " page%s%s", pages, pages == 1 ? "" : "s",
                      view.journal_entries_whole ? "" : "; some entries do not verify");
            }
            switch (view.journal_fate) {
                case vtl::JournalFate::NONE:
                case vtl::JournalFate::REMOVE:
                    field("next open", view.journal_kind == vtl::JournalKind::HOT
                                           ? "rolls back, then removes the journal"
                                           : "removes the journal");
                    break;
                case vtl::JournalFate::KEEP_ASIDE:
                    field("next open", "%skeeps the journal aside",
                          view.journal_kind == vtl::JournalKind::HOT ? "rolls back, then " : "");
                    break;
                case vtl::JournalFate::LEAVE:
                    field("next open", "leaves the journal where it is");
                    break;
            }
        }
    }
    for (const vtl::KeptAside& aside : view.kept_aside) {
        field("kept aside", "%s, %" PRIu64 " bytes: a journal an earlier open could not apply",
              aside.path.c_str(), aside.size);
    }
}

}  // namespace

int run_stat(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::fputs(HELP, stdout);
        return EXIT_WHOLE;
    }
    std::string path;
    if (!take_file("stat", argc, argv, &path)) return EXIT_UNUSABLE;
    vtl::Inspection view;
    if (!open_database("stat", path, &view)) return EXIT_UNUSABLE;

    field("file", "%s", path.c_str());
    field("file size", "%" PRIu64 " bytes", view.file_size);
    field("format version", "%" PRIu32,
          view.header == vtl::HeaderState::FIRST_FORMAT ? 1 : vtl::FORMAT_VERSION);
    field("page size", "%" PRIu32, vtl::PAGE_SIZE);
    print_copy(0, view);
    print_copy(1, view);
    switch (view.header) {
        case vtl::HeaderState::COMMITTED:
            field("current header",
                  view.meta.sequence == 0 ? "copy %d: the empty state, no commit finished yet"
                                          : "copy %d",
                  view.current);
            print_meta(view.meta);
            if (view.file_size < vtl::page_offset(view.meta.page_count + 1)) {
                field("file end", "short: the header's pages end at byte %" PRIu64,
                      vtl::page_offset(view.meta.page_count + 1));
            } else {
                field("uncommitted pages", "%" PRIu64, vtl::pages_past_end(view));
            }
            break;
        case vtl::HeaderState::EMPTY:
            field("current header", "none: no commit began, an empty database");
            break;
        case vtl::HeaderState::DAMAGED:
        case vtl::HeaderState::FOREIGN:
            field("current header", "none: no whole copy, the database is damaged");
            break;
        case vtl::HeaderState::FIRST_FORMAT:
            field("current header", "none this engine opens: %s", vtl::FIRST_FORMAT_ADVICE);
            break;
    }
    print_journal(view);
    return EXIT_WHOLE;
}
