// vtl check: every data page of the committed state through the checks
// that the engine makes on each read, and the header's record count
// against the pages' bitmaps.
#include <bit>
#include <cinttypes>
#include <cstdio>

#include "format.h"
#include "tool.h"

namespace {

const char* const HELP =
    "usage: vtl check FILE\n"
    "\n"
    "The integrity check: reads every data page of the last commit (as the next\n"
    "open would find it, a hot journal's pages included) and checks its checksum,\n"
    "its stamp and its slots, then the header's record count against the pages.\n"
    "The whole commits of a redo log beside the file are read as the next open\n"
    "rolls them forward (each page's newest image, the last commit's header); a\n"
    "log the next open would refuse is reported as it would refuse it.\n"
    "Prints each problem as \"page N: what failed\" (it stops after 100) and a\n"
    "verdict.  A journal's entries are read where it holds data: the holes of a\n"
    "sparse file cost no time.\n"
    "\n"
    "example:\n"
    "  vtl check lumo71_db.d0\n"
    "\n"
    "exit status: 0 whole, 1 damaged, 2 not a database, unreadable or locked,\n"
    "or the output could not be written.\n";

// Notes on the journals beside the file.  A journal kept aside holds
// committed images an earlier open could not put back whole: the pages
// tell whether any was lost.  A journal the engine's next open cannot read
// makes that open fail.
void note_journals(const vtl::Inspection& view) {
    for (const vtl::KeptAside& aside : view.kept_aside) {
        std::printf("note: a kept-aside journal stands beside the file: %s, %" PRIu64 " bytes\n",
                    aside.path.c_str(), aside.size);
    }
    if (has_hot_log(view)) std::printf("note: %s\n", HOT_LOG_NOTE);
    if (view.journal && view.journal_status != VTL_OK) {
        std::printf("note: the journal %s: %s; the next open fails\n", view.journal_path.c_str(),
                    journal_failure(view.journal_path, view.journal_status).c_str());
    }
}

// The verdict that the header alone gives, or CHECK_PAGES when it holds a
// commit whose pages are to be read.
constexpr int CHECK_PAGES = -1;

int header_verdict(const std::string& path, const vtl::Inspection& view) {
    if (view.header == vtl::HeaderState::FIRST_FORMAT) {
        std::printf("%s: %s\n", path.c_str(), vtl::FIRST_FORMAT_ADVICE);
        return EXIT_UNUSABLE;
    }
    if (view.header == vtl::HeaderState::DAMAGED) {
        std::printf("page 0: no whole header copy\n");
        std::printf("%s: damaged\n", path.c_str());
        return EXIT_DAMAGED;
    }
    if (view.header != vtl::HeaderState::COMMITTED || view.meta.sequence == 0) {
        std::printf("%s: whole: empty, no commit finished\n", path.c_str());
        return EXIT_WHOLE;
    }
    // A copy that is not whole beside the header is what a commit torn by a
    // crash leaves; the next commit writes over it.
    const int other = 1 - view.current;
    if (view.copy_kind[other] != vtl::MetaKind::VALID) {
        std::printf("note: header copy %d is not whole; the header is copy %d\n", other,
                    view.current);
    }
    return CHECK_PAGES;
}

struct PageTally {
    uint64_t problems = 0;
    uint64_t records = 0;  // in the pages without a fault
};

// Every data page of the committed state, each fault printed; false when a
// page could not be read at all.
bool check_pages(const std::string& path, const vtl::Inspection& view, PageTally* tally) {
    uint8_t image[vtl::PAGE_SIZE];
    for (uint32_t page = 1; page <= view.meta.page_count; ++page) {
        bool missing = false;
        vtl::PageFault fault = vtl::PageFault::NONE;
        const vtl_status status = vtl::inspect_page(view, page, image, &missing, &fault);
        if (status != VTL_OK) {
            report_error("check", path + ": page " + std::to_string(page) + " unreadable");
            return false;
        }
        if (missing) {
            // Every later page is missing as well.
            std::printf("page %" PRIu32 ": missing: the file ends at byte %" PRIu64
                        ", the header counts %" PRIu32 " data pages\n",
                        page, view.file_size, view.meta.page_count);
            ++tally->problems;
            break;
        }
        if (fault != vtl::PageFault::NONE) {
            std::printf("page %" PRIu32 ": %s\n", page, page_fault_text(fault));
            if (++tally->problems == MOST_PROBLEMS && page < view.meta.page_count) {
                std::printf("stopped at page %" PRIu32 " of %" PRIu32 "\n", page,
                            view.meta.page_count);
                break;
            }
            continue;
        }
        tally->records += static_cast<uint64_t>(std::popcount(vtl::page_bitmap(image)));
    }
    return true;
}

// The header's record count against the pages', then the verdict.
int pages_verdict(const std::string& path, const vtl::Inspection& view, PageTally tally) {
    if (tally.problems == 0 && tally.records != view.meta.record_count) {
        std::printf("header: counts %" PRIu64 " records, the pages hold %" PRIu64 "\n",
                    view.meta.record_count, tally.records);
        ++tally.problems;
    }
    // Synced commits in a log the next open cannot read (noted above): the
    // database is not whole, however whole the file is.
    if (view.journal && view.journal_status == VTL_DAMAGED) ++tally.problems;
    if (tally.problems != 0) {
        std::printf("%s: damaged: %" PRIu64 " problem%s\n", path.c_str(), tally.problems,
                    tally.problems == 1 ? "" : "s");
        return EXIT_DAMAGED;
    }
    std::printf("%s: whole: commit %" PRIu64 ", %" PRIu32 " data pages, %" PRIu64 " records\n",
                path.c_str(), view.meta.sequence, view.meta.page_count, view.meta.record_count);
    return EXIT_WHOLE;
}

}  // namespace

int run_check(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::fputs(HELP, stdout);
        return EXIT_WHOLE;
    }
    std::string path;
    if (!take_file("check", argc, argv, &path)) return EXIT_UNUSABLE;
    vtl::Inspection view;
    if (!open_database("check", path, &view)) return EXIT_UNUSABLE;
    const std::string name_note = database_name_note(database_name(path, view));
    if (!name_note.empty()) std::printf("note: %s\n", name_note.c_str());
    note_journals(view);
    const int header = header_verdict(path, view);
    if (header != CHECK_PAGES) return header;
    PageTally tally;
    if (!check_pages(path, view, &tally)) return EXIT_UNUSABLE;
    return pages_verdict(path, view, tally);
}
