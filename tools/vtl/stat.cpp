// vtl stat: what page 0 and the journal beside the file say.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "format.h"
#include "tool.h"

namespace {

// Shows the state of a database and its journal without judging it: a damaged header is printed
// and still ends with EXIT_WHOLE. run_stat parses the arguments, has open_database fill one
// Inspection with only the journal's head read, and then either hands that view to print_stat_json
// or prints it line by line. Both outputs take their journal sentences from journal_state_text and
// next_open_text, so a change of wording there changes the JSON too. What the head alone cannot
// settle is left to vtl check.
const char* const HELP =
    "usage: vtl stat FILE [--format text|json]\n"
    "\n"
    "Prints the format version, the page size, both header copies and which one\n"
    "is current, the commit sequence, the data pages, records and free slots,\n"
    "the file size, and whether a journal stands beside the file and what the\n"
    "next open does with it.  Reads page 0 and the journal's head only, so its\n"
    "time does not grow with the file: vtl check reads the journal's entries.\n"
    "--format json prints the same as one JSON object.\n"
    "\n"
    "example:\n"
    "  vtl stat lumo71_db.d0 --format json\n"
    "\n"
    "exit status: 0 shown, 2 not a database, unreadable or locked, or the output\n"
    "could not be written.\n";

// One "name  value" line; the names line up.
void field(const char* name, const char* format, ...) {
    // Names are padded to 18 columns, and a longer one would push its value out of line. The
    // format goes to vprintf unchecked, so its conversions must match the arguments, and text such
    // as a path has to be passed through "%s", or a percent sign in it would be read as a
    // conversion.
    std::printf("%-18s ", name);
    va_list values;
    va_start(values, format);
    std::vprintf(format, values);
    va_end(values);
    std::printf("\n");
}

void print_copy(int i, const vtl::Inspection& view) {
    const char* const names[2] = {"header copy 0", "header copy 1"};
    // A sequence is printed only for the kinds whose copy could be read, VALID and FIRST_FORMAT;
    // the others get words alone.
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
    // The page count is widened to 64 bits before the multiplication, as the slots of a large file
    // can exceed 32 bits although its page count fits.
    field("free slots", "%" PRIu64,
          uint64_t{meta.page_count} * vtl::SLOTS_PER_PAGE - meta.record_count);
    field("free hint", "page %" PRIu32, meta.free_hint);
    // Sixteen digits with leading zeros, the same form head_text gives the journal's identity, so
    // the two can be compared by eye.
    field("file identity", "%016" PRIx64, meta.identity);
    field("dictionary digest", "%016" PRIx64, meta.dictionary_digest);
}

// What the journal's head says; "no whole head" when it says nothing.
std::string head_text(const vtl::Inspection& view) {
    if (!view.journal_head_whole) return "no whole head";
    const vtl::JournalHead& head = view.journal_head;
    char text[160];
    // The longest text is 99 characters: 39 of fixed words around the numbers with the redo log
    // wording, 16 hex digits, and two counts of up to 20 digits, plus 4 for " of ". The buffer
    // leaves room to spare, and snprintf would cut a longer text rather than overrun.
    std::snprintf(text, sizeof text,
                  "%sof file %016" PRIx64 ", %scommit %" PRIu64 " of %" PRIu64 " pages",
                  view.journal_is_log ? "a redo log " : "", head.identity,
                  view.journal_is_log ? "from " : "", head.sequence, head.page_count);
    return text;
}

// The next open leaves the journal as it is before it looks at it: the file
// is shorter than its header, or the header is damaged.
bool unsettled(const vtl::Inspection& view) {
    // LEAVE alone is not enough: with a committed or empty header and a file of full length, the
    // journal's kind still means something and is shown as such.
    return view.journal_fate == vtl::JournalFate::LEAVE &&
           (view.file_short ||
            (view.header != vtl::HeaderState::COMMITTED && view.header != vtl::HeaderState::EMPTY));
}

void print_journal(const vtl::Inspection& view) {
    if (!view.journal) {
        field("journal", "none");
    } else if (view.journal_status != VTL_OK) {
        field("journal", "%s: %s", view.journal_path.c_str(),
              journal_failure(view.journal_path, view.journal_status).c_str());
        field("next open", "%s", next_open_text(view).c_str());
    } else {
        field("journal", "%s, %" PRIu64 " bytes: %s", view.journal_path.c_str(), view.journal_size,
              head_text(view).c_str());
        field("journal state", "%s", journal_state_text(view).c_str());
        // The count is worked out from the journal's size, not by reading entries, hence "by its
        // size". A redo log is left out, as is a journal the next open will not touch.
        if (view.journal_kind == vtl::JournalKind::HOT && !view.journal_is_log &&
            view.journal_fate != vtl::JournalFate::LEAVE) {
            bool whole = true;
            const uint64_t entries = vtl::journal_entries(view.meta, view.journal_size, &whole);
            field("journal entries", "%" PRIu64 " by its size%s; vtl check verifies them", entries,
                  whole ? "" : ", not a whole journal's size");
        }
        // For an unsettled journal the state line already says that the next open leaves it, so a
        // second line would only repeat that.
        if (!unsettled(view)) field("next open", "%s", next_open_text(view).c_str());
    }
    // Outside the branches above, so journals set aside earlier are listed even when none stands
    // beside the file now.
    for (const vtl::KeptAside& aside : view.kept_aside) {
        field("kept aside", "%s, %" PRIu64 " bytes: a journal an earlier open could not apply",
              aside.path.c_str(), aside.size);
    }
}

}  // namespace

// The order of the tests matters. Unsettled comes first, because the journal's kind must not be
// shown as a finding then, and a short file is named ahead of a damaged header. A hot redo log
// comes before the switch, which would call it merely "hot"; a log of another kind shares the
// words of an ordinary journal.
std::string journal_state_text(const vtl::Inspection& view) {
    if (unsettled(view))
        return view.file_short
                   ? "not settled: the file is shorter than its header; the next open leaves it"
                   : "not settled: the header is damaged; the next open leaves it";
    if (view.journal_is_log && view.journal_kind == vtl::JournalKind::HOT)
        return view.log_fate == vtl::LogFate::ROLL_FORWARD
                   ? "a redo log of this file and commit: its whole commits are the database's "
                     "newer state, shown here as the next open leaves it"
                   : "a redo log of this file and commit, without a whole commit: never synced";
    switch (view.journal_kind) {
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

std::string next_open_text(const vtl::Inspection& view) {
    // With a journal that could not be read, its kind and fate are not consulted at all.
    if (view.journal_status != VTL_OK) return "fails: it cannot settle the journal";
    const bool hot = view.journal_kind == vtl::JournalKind::HOT;
    // A log's outcome hangs on log_fate, so it must be settled before the switch on journal_fate.
    // Below, hot only adds the rollback: KEEP_ASIDE reads "rolls back, then keeps the journal
    // aside" for a hot journal and "keeps the journal aside" for a stale one.
    if (view.journal_is_log && hot)
        return view.log_fate == vtl::LogFate::ROLL_FORWARD
                   ? "rolls the log's whole commits forward into the file, then removes the log"
                   : "removes the log";
    switch (view.journal_fate) {
        case vtl::JournalFate::NONE:
        case vtl::JournalFate::REMOVE:
            return hot ? "rolls back, then removes the journal" : "removes the journal";
        case vtl::JournalFate::KEEP_ASIDE:
            return hot ? "rolls back, then keeps the journal aside" : "keeps the journal aside";
        case vtl::JournalFate::LEAVE:
            return "leaves the journal where it is";
        case vtl::JournalFate::UNDECIDED:
            // Which one takes the entries (hot) or the committed pages (torn).
            return hot ? "rolls back, then removes the journal or keeps it aside; vtl check "
                         "tells which"
                       : "removes the journal or keeps it aside, or refuses the file when a "
                         "later commit record stands behind the head; vtl check tells which";
    }
    return "unknown";
}

int run_stat(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::fputs(HELP, stdout);
        return EXIT_WHOLE;
    }
    Options options;
    options.formats = {"text", "json"};
    Arguments arguments;
    if (!parse_arguments("stat", argc, argv, options, &arguments)) return EXIT_UNUSABLE;
    const std::string& path = arguments.path;
    vtl::Inspection view;
    if (!open_database("stat", path, &view, vtl::JournalReading::HEAD)) return EXIT_UNUSABLE;
    if (arguments.format == "json") {
        print_stat_json(path, view);
        return EXIT_WHOLE;
    }

    field("file", "%s", path.c_str());
    const DatabaseName name = database_name(path, view);
    if (name.header) field("database", "%s", database_name_text(name).c_str());
    field("file size", "%" PRIu64 " bytes", view.file_size);
    // A negative current means that no header copy was chosen, so there is no version to read from
    // meta and the tool's own format stands in. print_stat_json applies the same rule, and the two
    // must agree.
    field("format version", "%" PRIu32,
          view.header == vtl::HeaderState::FIRST_FORMAT ? 1
          : view.current >= 0                           ? view.meta.version
                                                        : vtl::FORMAT_VERSION);
    field("page size", "%" PRIu32, vtl::PAGE_SIZE);
    print_copy(0, view);
    print_copy(1, view);
    switch (view.header) {
        case vtl::HeaderState::COMMITTED:
            // Both formats take the one %d. Sequence 0 is a whole header written before a first
            // commit finished, so it gets its own words; from sequence 1 on only the copy's number
            // is shown.
            field("current header",
                  view.meta.sequence == 0 ? "copy %d: the empty state, no commit finished yet"
                                          : "copy %d",
                  view.current);
            print_meta(view.meta);
            // Page 0 holds the header, so data pages run from 1 to page_count: with 3 of them the
            // contents end where page 4 would begin. Pages past the end are counted only when the
            // file reaches that point.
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
        // open_database has turned FOREIGN away before this point, so damage is the case that
        // arrives here.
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
