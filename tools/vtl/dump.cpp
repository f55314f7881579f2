// vtl dump: the records of the committed state in walk order (first/next:
// by page, then by slot) as text, CSV or JSON.
#include <bit>
#include <cinttypes>
#include <cstdio>

#include "bytes.h"
#include "format.h"
#include "tool.h"

namespace {

// Lists a database's records on stdout and reports problems through report_error, so damage does
// not mix into the listing. run_dump settles the cases that allow no walk first, then goes through
// the pages in ascending order, taking slots from each page's bitmap. The print functions share
// the chosen Format and must be called in order: print_start once, print_record for each record,
// print_end once. What they write as csv and json has to stay within what read_dump accepts, since
// load reads it back.
const char* const HELP =
    "usage: vtl dump FILE [--format text|csv|json] [--limit N]\n"
    "\n"
    "Prints every record of the last commit (as the next open would find it) in\n"
    "walk order, by page and then by slot: its page, its slot, its int_col and\n"
    "its sysnulls_.  text (the default) has a heading line and one record a\n"
    "line; csv has the heading page,slot,int_col,sysnulls_; json is one array of\n"
    "objects.  csv and json load back with vtl load.  --limit N prints the first\n"
    "N records only.  A damaged page is named on stderr and its records are left\n"
    "out; with no whole header the listing is empty.  The whole commits of a\n"
    "redo log beside the file are read as the next open rolls them forward (a\n"
    "note on stderr says so).\n"
    "\n"
    "example:\n"
    "  vtl dump lumo71_db.d0 --format csv --limit 10\n"
    "\n"
    "exit status: 0 whole, 1 damaged, 2 not a database, unreadable or locked,\n"
    "or the output could not be written.\n";

enum class Format { TEXT, CSV, JSON };

// The csv heading is compared as a whole line by read_csv, so any change to it here makes new
// dumps unloadable. The json bracket gets no newline because each record begins with its own.
void print_start(Format format) {
    if (format == Format::TEXT)
        std::printf("%10s %4s %11s %9s\n", "page", "slot", "int_col", "sysnulls_");
    if (format == Format::CSV) std::printf("page,slot,int_col,sysnulls_\n");
    if (format == Format::JSON) std::printf("[");
}

// In json the comma is written before a record, not after it, so the last one needs no special
// case; read_json refuses a comma before the closing bracket.
void print_record(Format format, uint32_t page, uint32_t slot, int32_t value, unsigned nulls,
                  bool first) {
    switch (format) {
        case Format::TEXT:
            std::printf("%10" PRIu32 " %4" PRIu32 " %11" PRId32 " %9u\n", page, slot, value, nulls);
            break;
        case Format::CSV:
            std::printf("%" PRIu32 ",%" PRIu32 ",%" PRId32 ",%u\n", page, slot, value, nulls);
            break;
        case Format::JSON:
            std::printf("%s\n  {\"page\": %" PRIu32 ", \"slot\": %" PRIu32 ", \"int_col\": %" PRId32
                        ", \"sysnulls_\": %u}",
                        first ? "" : ",", page, slot, value, nulls);
            break;
    }
}

// With no records the json output is "[]" on one line; otherwise the bracket goes on a line of its
// own after the last record.
void print_end(Format format, bool any) {
    if (format == Format::JSON) std::printf(any ? "\n]\n" : "]\n");
}

// Any name other than csv and json gives TEXT.
Format format_named(const std::string& name) {
    if (name == "csv") return Format::CSV;
    if (name == "json") return Format::JSON;
    return Format::TEXT;
}

}  // namespace

int run_dump(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::fputs(HELP, stdout);
        return EXIT_WHOLE;
    }
    Options options;
    options.formats = {"text", "csv", "json"};
    options.limit = true;
    Arguments arguments;
    if (!parse_arguments("dump", argc, argv, options, &arguments)) return EXIT_UNUSABLE;
    const std::string& path = arguments.path;
    const Format format = format_named(arguments.format);
    vtl::Inspection view;
    if (!open_database("dump", path, &view)) return EXIT_UNUSABLE;
    if (has_hot_log(view)) report_error("dump", std::string("note: ") + HOT_LOG_NOTE);
    // Decided before print_start, so no heading goes out for a file whose records cannot be
    // listed.
    if (view.header == vtl::HeaderState::FIRST_FORMAT) {
        report_error("dump", path + ": " + vtl::FIRST_FORMAT_ADVICE);
        return EXIT_UNUSABLE;
    }
    if (view.header == vtl::HeaderState::DAMAGED) {
        // An empty listing, still one that its format's readers take.
        print_start(format);
        print_end(format, false);
        report_error("dump", path + ": page 0: no whole header copy");
        return EXIT_DAMAGED;
    }

    int result = EXIT_WHOLE;
    bool any = false;
    uint64_t damaged = 0;
    uint64_t printed = 0;
    uint8_t image[vtl::PAGE_SIZE];
    print_start(format);
    for (uint32_t page = 1; page <= view.meta.page_count; ++page) {
        // Checked before the page is read: once the limit is reached, later pages are not
        // inspected, and damage in them does not change the exit status.
        if (output_failed() || (arguments.limited && printed == arguments.limit)) break;
        bool missing = false;
        vtl::PageFault fault = vtl::PageFault::NONE;
        if (vtl::inspect_page(view, page, image, &missing, &fault) != VTL_OK) {
            report_error("dump", path + ": page " + std::to_string(page) + ": unreadable");
            result = EXIT_DAMAGED;
            break;
        }
        // The file ends before this page, so the walk stops here; a faulty page further down is
        // only skipped.
        if (missing) {
            report_error("dump", path + ": page " + std::to_string(page) +
                                     ": missing, the file ends before it");
            result = EXIT_DAMAGED;
            break;
        }
        if (fault != vtl::PageFault::NONE) {
            report_error("dump",
                         path + ": page " + std::to_string(page) + ": " + page_fault_text(fault));
            result = EXIT_DAMAGED;
            // Counts faulty pages only. When the last page is the one that reaches MOST_PROBLEMS,
            // nothing is left unread and no "stopped" message is due.
            if (++damaged == MOST_PROBLEMS && page < view.meta.page_count) {
                report_error("dump", path + ": stopped at page " + std::to_string(page) + " of " +
                                         std::to_string(view.meta.page_count));
                break;
            }
            continue;
        }
        // Each set bit is a used slot. bits & (bits - 1) clears the lowest one, so slots come out
        // ascending: 0b1010 gives slot 1, then slot 3, then ends.
        for (uint64_t bits = vtl::page_bitmap(image); bits != 0; bits &= bits - 1) {
            // Needed again here because the limit can fall in the middle of a page.
            if (arguments.limited && printed == arguments.limit) break;
            const uint32_t slot = static_cast<uint32_t>(std::countr_zero(bits));
            // Past the leading bytes come four bytes of int_col, then one byte of sysnulls_. The
            // cast restores the sign: 0xFFFFFFFF prints as -1.
            const uint8_t* fields = vtl::slot_at(image, slot) + vtl::LEADING_SIZE;
            print_record(format, page, slot, static_cast<int32_t>(vtl::load_u32(fields)), fields[4],
                         !any);
            any = true;
            ++printed;
        }
    }
    // Every break above leads here, so a json listing cut short by damage or the limit still
    // closes its array.
    print_end(format, any);
    return result;
}
