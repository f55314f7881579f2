// vtl dump: the records of the committed state in walk order (first/next:
// by page, then by slot) as text, CSV or JSON.
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "format.h"
#include "tool.h"

namespace {

const char* const HELP =
    "usage: vtl dump FILE [--format text|csv|json]\n"
    "\n"
    "Prints every record of the last commit (as the next open would find it) in\n"
    "walk order, by page and then by slot: its page, its slot and its int_col.\n"
    "text (the default) has a heading line and one record a line; csv has the\n"
    "heading page,slot,int_col; json is one array of objects.  A damaged page is\n"
    "named on stderr and its records are left out.\n"
    "\n"
    "exit status: 0 whole, 1 damaged, 2 not a database, unreadable or locked.\n";

enum class Format { TEXT, CSV, JSON };

void print_start(Format format) {
    if (format == Format::TEXT) std::printf("%10s %4s %11s\n", "page", "slot", "int_col");
    if (format == Format::CSV) std::printf("page,slot,int_col\n");
    if (format == Format::JSON) std::printf("[");
}

void print_record(Format format, uint32_t page, uint32_t slot, int32_t value, bool first) {
    switch (format) {
        case Format::TEXT:
            std::printf("%10" PRIu32 " %4" PRIu32 " %11" PRId32 "\n", page, slot, value);
            break;
        case Format::CSV:
            std::printf("%" PRIu32 ",%" PRIu32 ",%" PRId32 "\n", page, slot, value);
            break;
        case Format::JSON:
            std::printf("%s\n  {\"page\": %" PRIu32 ", \"slot\": %" PRIu32 ", \"int_col\": %" PRId32
                        "}",
                        first ? "" : ",", page, slot, value);
            break;
    }
}

void print_end(Format format, bool any) {
    if (format == Format::JSON) std::printf(any ? "\n]\n" : "]\n");
}

// The options: FILE and --format NAME (or --format=NAME).
bool parse(int argc, char** argv, std::string* path, Format* format) {
    std::string name = "text";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--format") == 0) {
            if (i + 1 == argc) {
                report_error("dump", "--format needs text, csv or json");
                return false;
            }
            name = argv[++i];
        } else if (std::strncmp(argv[i], "--format=", 9) == 0) {
            name = argv[i] + 9;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (name == "text") {
        *format = Format::TEXT;
    } else if (name == "csv") {
        *format = Format::CSV;
    } else if (name == "json") {
        *format = Format::JSON;
    } else {
        report_error("dump", "unknown format '" + name + "'; text, csv or json");
        return false;
    }
    return take_file("dump", static_cast<int>(rest.size()), rest.data(), path);
}

}  // namespace

int run_dump(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::fputs(HELP, stdout);
        return EXIT_WHOLE;
    }
    std::string path;
    Format format = Format::TEXT;
    if (!parse(argc, argv, &path, &format)) return EXIT_UNUSABLE;
    vtl::Inspection view;
    if (!open_database("dump", path, &view)) return EXIT_UNUSABLE;
    if (view.header == vtl::HeaderState::FIRST_FORMAT) {
        report_error("dump", path + ": " + vtl::FIRST_FORMAT_ADVICE);
        return EXIT_UNUSABLE;
    }
    if (view.header == vtl::HeaderState::DAMAGED) {
        report_error("dump", path + ": page 0: no whole header copy");
        return EXIT_DAMAGED;
    }

    int result = EXIT_WHOLE;
    bool any = false;
    uint64_t damaged = 0;
    uint8_t image[vtl::PAGE_SIZE];
    print_start(format);
    for (uint32_t page = 1; page <= view.meta.page_count; ++page) {
        bool missing = false;
        vtl::PageFault fault = vtl::PageFault::NONE;
        if (vtl::inspect_page(view, page, image, &missing, &fault) != VTL_OK) {
            report_error("dump", path + ": page " + std::to_string(page) + ": unreadable");
            result = EXIT_DAMAGED;
            break;
        }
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
            if (++damaged == MOST_PROBLEMS && page < view.meta.page_count) {
                report_error("dump", path + ": stopped at page " + std::to_string(page) + " of " +
                                         std::to_string(view.meta.page_count));
                break;
            }
            continue;
        }
        for (uint64_t bits = vtl::page_bitmap(image); bits != 0; bits &= bits - 1) {
            const uint32_t slot = static_cast<uint32_t>(std::countr_zero(bits));
            const uint8_t* fields = vtl::slot_at(image, slot) + vtl::LEADING_SIZE;
            print_record(format, page, slot, static_cast<int32_t>(vtl::load_u32(fields)), !any);
            any = true;
        }
    }
    print_end(format, any);
    return result;
}
