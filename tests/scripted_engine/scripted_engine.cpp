// The scripted engine: the C interface of vtl.h over an in-memory database,
// with per-call results that a test can set and a record of every call.
#include "scripted_engine.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The bytes that create, read and write copy from or to the caller's buffer, which must be at
// least this long; int_col is the first four and sysnulls the fifth.
constexpr int RECORD_SIZE = 8;

// A deleted record keeps its slot with `live` false, so the indexes that a walk relies on do not
// shift. Slots are dropped together, by vtl_db_initialize or scripted_reset.
struct record_slot {
    unsigned char bytes[RECORD_SIZE];
    bool live;
};

struct engine_state {
    // What the script sets, and how often each operation has been called.
    std::map<std::string, std::map<int32_t, vtl_status>> results;
    // Clock readings by call number, kept apart from `results` because 0 is a usable reading,
    // while a status of 0 means that the call is not replaced.
    std::map<int32_t, uint64_t> readings;
    std::map<std::string, int32_t> call_counts;
    uint64_t last_reading = 0;

    bool tfs_running = false;
    bool task_open = false;
    bool db_open = false;
    std::vector<record_slot> records;
    // The walk: the slot it stands on, whether that slot is still the
    // current record, and which way it goes.
    size_t position = 0;
    // Stays true past the end of a walk and after a delete, when has_current is false, so that the
    // walk can still be stepped.
    bool walking = false;
    bool has_current = false;
    bool reverse = false;

    // When not 0, the int_col that vtl_rec_create writes back into the caller's buffer once the
    // record is stored.
    int32_t alter_created = 0;

    // The pointer given to the latest vtl_db_open, not a copy of the bytes.
    const void* dictionary = nullptr;
    int32_t dictionary_length = 0;

    // Filled only while `log` is null; otherwise the lines go to the file.
    std::vector<std::string> calls;
    FILE* log = nullptr;
    // These two maps own the texts that vtl_status_label and vtl_status_detail hand out, one text
    // for each status asked about.
    std::map<vtl_status, std::string> labels;
    std::map<vtl_status, std::string> details;
};

// Handles are the addresses of these two tokens.
char tfs_token;
char task_token;

// There is one handle of each kind, so a handle has the same value after a close and a reopen.
// Whether it is in force is told by tfs_running and task_open, which the operations check along
// with the address.
vtl_tfs live_tfs() {
    return reinterpret_cast<vtl_tfs>(&tfs_token);
}
vtl_task live_task() {
    return reinterpret_cast<vtl_task>(&task_token);
}

void close_log();

// Takes one entry of the form name#call=value, free of blanks: "vtl_rec_read#3=7" makes the third
// vtl_rec_read return 7. Calls are counted from 1. A malformed entry returns false and stores
// nothing; a later entry for the same name and call replaces the earlier one.
bool parse_entry(engine_state& s, const std::string& entry) {
    const size_t hash = entry.find('#');
    const size_t equals = entry.find('=');
    // Rejects "a=1#2" too, where the length computed for the call number below would wrap around.
    if (hash == std::string::npos || equals == std::string::npos || equals < hash) return false;
    const std::string name = entry.substr(0, hash);
    const std::string call_text = entry.substr(hash + 1, equals - hash - 1);
    const std::string value_text = entry.substr(equals + 1);
    if (name.rfind("vtl_", 0) != 0 || call_text.empty() || value_text.empty()) return false;
    char* end = nullptr;
    const long call = std::strtol(call_text.c_str(), &end, 10);
    // With the empty text ruled out above, `end` at the terminator means that the whole text was a
    // number.
    if (*end != '\0' || call < 1) return false;
    if (name == "vtl_clock_ns") {
        const unsigned long long reading = std::strtoull(value_text.c_str(), &end, 10);
        if (*end != '\0') return false;
        s.readings[static_cast<int32_t>(call)] = reading;
    } else {
        const long status = std::strtol(value_text.c_str(), &end, 10);
        if (*end != '\0') return false;
        s.results[name][static_cast<int32_t>(call)] = static_cast<vtl_status>(status);
    }
    return true;
}

// Splits at semicolons and drops blanks, tabs and newlines wherever they stand, so a script may be
// laid out over several lines. Empty entries are skipped, which allows a trailing semicolon.
// Returns 0, or -1 at the first malformed entry; the entries before it stay in force.
int load_script(engine_state& s, const char* text) {
    std::string entry;
    for (const char* p = text;; ++p) {
        if (*p == ';' || *p == '\0') {
            if (!entry.empty() && !parse_entry(s, entry)) return -1;
            entry.clear();
            // The end of the text closes the last entry as a semicolon does, so the return comes
            // only after that entry is parsed.
            if (*p == '\0') return 0;
        } else if (*p != ' ' && *p != '\t' && *p != '\n') {
            entry += *p;
        }
    }
}

// The state, set up from the environment on first use, so that a process
// built against this library is scripted from outside.  Never destroyed:
// the log is closed at exit, and calls may still come after that.
engine_state& state() {
    // The initialiser runs once in a process, so the two environment variables are not read again
    // after scripted_reset.
    static engine_state* s = [] {
        auto* fresh = new engine_state;
        if (const char* script = std::getenv("SCRIPTED_ENGINE_SCRIPT")) {
            if (load_script(*fresh, script) != 0) {
                std::fprintf(stderr, "scripted engine: malformed script \"%s\"\n", script);
                // Ends the process, as a run without its script would give results that look valid
                // but test something else.
                std::exit(99);
            }
        }
        if (const char* path = std::getenv("SCRIPTED_ENGINE_LOG")) {
            fresh->log = std::fopen(path, "wb");
            if (fresh->log == nullptr) {
                std::fprintf(stderr, "scripted engine: cannot write \"%s\"\n", path);
                std::exit(99);
            }
            // A full run writes some 15 MB of calls.
            std::setvbuf(fresh->log, nullptr, _IOFBF, 1 << 20);
            // Closing writes out what is still in the large buffer. The handler is registered only
            // when there is a log to close.
            std::atexit(close_log);
        }
        return fresh;
    }();
    return *s;
}

void close_log() {
    engine_state& s = state();
    if (s.log != nullptr) std::fclose(s.log);
    // A call that comes after this finds no log and is kept in memory instead of being written to
    // a closed file.
    s.log = nullptr;
}

// Counts the call; true with the scripted status when the script replaces
// this call.
bool scripted(const char* name, vtl_status* status) {
    // `status` is set only when the result is true, so each caller has to work out its own status
    // otherwise. A replaced call skips the operation entirely: a scripted vtl_rec_create stores no
    // record and a scripted vtl_db_close leaves the database open.
    engine_state& s = state();
    // Counted whether or not the call is replaced, so with "vtl_rec_next#2=7" the first and third
    // calls run as usual.
    const int32_t call = ++s.call_counts[name];
    const auto op = s.results.find(name);
    if (op == s.results.end()) return false;
    const auto entry = op->second.find(call);
    // A scripted 0 counts as no entry: the call does its real work and may still fail by itself.
    if (entry == op->second.end() || entry->second == 0) return false;
    *status = entry->second;
    return true;
}

// Each call leaves one line, written when its status is known, so the lines stand in the order in
// which the calls finished.
void record_line(std::string line) {
    engine_state& s = state();
    // A process keeps its calls in the log file alone.
    if (s.log != nullptr)
        std::fprintf(s.log, "%s\n", line.c_str());
    else
        s.calls.push_back(std::move(line));
}

// Hands the status back so that an operation can record and return in one statement. A line reads
// "vtl_db_close(task) = 7".
vtl_status record_call(const std::string& text, vtl_status status) {
    record_line(text + " = " + std::to_string(status));
    return status;
}

void record_text(const char* name, vtl_status status, const char* text) {
    record_line(std::string(name) + "(" + std::to_string(status) + ") = \"" + text + "\"");
}

// Handles are recorded by name rather than by address, which keeps the lines equal from run to
// run. "tfs?" stands for a pointer that this engine did not hand out; it is compared but not
// followed.
std::string name_of(vtl_tfs tfs) {
    if (tfs == nullptr) return "null";
    return tfs == live_tfs() ? "tfs" : "tfs?";
}

std::string name_of(vtl_task task) {
    if (task == nullptr) return "null";
    return task == live_task() ? "task" : "task?";
}

std::string text_of(const char* text) {
    return text == nullptr ? std::string("null") : "\"" + std::string(text) + "\"";
}

// Shows the first five bytes of a record as "{1,0}", int_col and then sysnulls; the fillers do not
// appear. The copy through memcpy asks no alignment of the caller's buffer.
std::string buffer_of(const void* buffer) {
    if (buffer == nullptr) return "null";
    int32_t int_col;
    std::memcpy(&int_col, buffer, sizeof int_col);
    const int sysnulls = static_cast<const unsigned char*>(buffer)[4];
    return "{" + std::to_string(int_col) + "," + std::to_string(sysnulls) + "}";
}

// The checks that every record operation makes, in the engine's order.
vtl_status check_database(vtl_task task, int32_t db) {
    engine_state& s = state();
    // The order decides which status is seen when several apply: a closed task with a wrong
    // selector gives VTL_BAD_HANDLE.
    if (task != live_task() || !s.task_open) return VTL_BAD_HANDLE;
    if (db != VTL_OPEN_DB) return VTL_BAD_SELECTOR;
    if (!s.db_open) return VTL_NO_DB;
    return VTL_OK;
}

// Moves the walk to the nearest live slot: going forward, the first at or
// after `from`; going back, the last before `from`.
vtl_status step_walk(size_t from) {
    engine_state& s = state();
    // Cleared before the search, so a walk that finds nothing leaves no current record behind.
    s.has_current = false;
    if (!s.reverse) {
        for (size_t i = from; i < s.records.size(); ++i) {
            if (s.records[i].live) {
                s.position = i;
                s.has_current = true;
                return VTL_OK;
            }
        }
    } else {
        // `i` is one past the slot looked at, since an unsigned index could not count down below
        // 0. With three live slots, from = 3 finds slot 2, and the next step, from = 2, finds slot
        // 1.
        for (size_t i = from; i > 0; --i) {
            if (s.records[i - 1].live) {
                s.position = i - 1;
                s.has_current = true;
                return VTL_OK;
            }
        }
    }
    // Parks the walk beyond its last slot in its own direction, so another step over the same
    // records gives VTL_END again.
    s.position = s.reverse ? 0 : s.records.size();
    return VTL_END;
}

// Serves first (forward, from slot 0) and begin (backward, from the last slot). A start that is
// refused leaves an earlier walk as it was. Over an empty database it returns VTL_END, yet the
// walk counts as started.
vtl_status start_walk(int32_t record_type, vtl_task task, int32_t db, bool reverse) {
    vtl_status status = check_database(task, db);
    if (status != VTL_OK) return status;
    if (record_type != SIMPLE_RECORD) return VTL_BAD_RECORD_TYPE;
    engine_state& s = state();
    s.reverse = reverse;
    s.walking = true;
    return step_walk(reverse ? s.records.size() : 0);
}

vtl_status continue_walk(vtl_task task, int32_t db, bool reverse) {
    vtl_status status = check_database(task, db);
    if (status != VTL_OK) return status;
    engine_state& s = state();
    // The direction must match the start: next goes with first, and advance with begin.
    // has_current is not asked for, because a walk has to go on after its current record was
    // deleted.
    if (!s.walking || s.reverse != reverse) return VTL_NO_CURRENT;
    // Both forms leave out the slot the walk stands on. At slot 4, going forward searches from 5;
    // going back passes 4, and the search begins at slot 3.
    return step_walk(reverse ? s.position : s.position + 1);
}

// Builds the text on the first request for a status and reuses it afterwards. Map nodes do not
// move when others are added, so the returned pointer holds until scripted_reset replaces the
// maps. A text longer than 63 characters is cut.
const char* stored_text(std::map<vtl_status, std::string>& texts, const char* format,
                        vtl_status status) {
    auto found = texts.find(status);
    if (found == texts.end()) {
        char text[64];
        std::snprintf(text, sizeof text, format, static_cast<int>(status));
        found = texts.emplace(status, text).first;
    }
    return found->second.c_str();
}

}  // namespace

extern "C" {

vtl_status vtl_tfs_init(const char* location, const char* options, vtl_tfs* tfs,
                        int32_t configuration) {
    // Built before the call does its work, as in the other operations except vtl_rec_read, so that
    // it shows the arguments as they came in.
    const std::string call = "vtl_tfs_init(" + text_of(location) + "," + text_of(options) + "," +
                             (tfs == nullptr ? "null" : "&tfs") + "," +
                             std::to_string(configuration) + ")";
    vtl_status status;
    if (!scripted("vtl_tfs_init", &status)) {
        engine_state& s = state();
        if (location != nullptr || options != nullptr || tfs == nullptr)
            status = VTL_BAD_ARGUMENT;
        else if (configuration != VTL_TFS_STANDALONE)
            status = VTL_BAD_CONFIG;
        else if (s.tfs_running)
            status = VTL_TFS_RUNNING;
        else {
            // Reached only when each check above has passed; on failure *tfs is left untouched.
            s.tfs_running = true;
            *tfs = live_tfs();
            status = VTL_OK;
        }
    }
    return record_call(call, status);
}

// Accepts null as nothing to do, so a cleanup may call it without knowing whether the TFS came up.
vtl_status vtl_tfs_term(vtl_tfs tfs) {
    const std::string call = "vtl_tfs_term(" + name_of(tfs) + ")";
    vtl_status status;
    if (!scripted("vtl_tfs_term", &status)) {
        engine_state& s = state();
        if (tfs == nullptr)
            status = VTL_OK;
        else if (tfs != live_tfs() || !s.tfs_running)
            status = VTL_BAD_HANDLE;
        else {
            // Takes an open task and database down with it. The records stay, and a later session
            // finds them.
            s.tfs_running = s.task_open = s.db_open = false;
            status = VTL_OK;
        }
    }
    return record_call(call, status);
}

vtl_status vtl_task_open(vtl_task* task) {
    const std::string call =
        std::string("vtl_task_open(") + (task == nullptr ? "null" : "&task") + ")";
    vtl_status status;
    if (!scripted("vtl_task_open", &status)) {
        engine_state& s = state();
        if (task == nullptr)
            status = VTL_BAD_ARGUMENT;
        else if (!s.tfs_running)
            status = VTL_NO_TFS;
        else if (s.task_open)
            status = VTL_TOO_MANY_TASKS;
        else {
            // Only one task can be open at a time; a second open gives VTL_TOO_MANY_TASKS until
            // vtl_task_close or vtl_tfs_term.
            s.task_open = true;
            *task = live_task();
            status = VTL_OK;
        }
    }
    return record_call(call, status);
}

vtl_status vtl_task_close(vtl_task task) {
    const std::string call = "vtl_task_close(" + name_of(task) + ")";
    vtl_status status;
    if (!scripted("vtl_task_close", &status)) {
        engine_state& s = state();
        if (task != live_task() || !s.task_open)
            status = VTL_BAD_HANDLE;
        else {
            // Closes the database as well, so vtl_db_close after this gives VTL_BAD_HANDLE.
            s.task_open = s.db_open = false;
            status = VTL_OK;
        }
    }
    return record_call(call, status);
}

vtl_status vtl_db_open(const char* name, const char* mode, const void* dictionary,
                       int32_t dictionary_length, vtl_task task) {
    const std::string call = "vtl_db_open(" + text_of(name) + "," + text_of(mode) + "," +
                             (dictionary == nullptr ? "null" : "image") + "," +
                             std::to_string(dictionary_length) + "," + name_of(task) + ")";
    engine_state& s = state();
    // Noted before the script is consulted, so a test can see what was passed even when the open
    // is replaced or refused.
    s.dictionary = dictionary;
    s.dictionary_length = dictionary_length;
    vtl_status status;
    if (!scripted("vtl_db_open", &status)) {
        // The length is tested before the content, which keeps the comparison of the first six
        // bytes, the literal's closing zero included, within the dictionary.
        if (task != live_task() || !s.task_open)
            status = VTL_BAD_HANDLE;
        else if (name == nullptr || mode == nullptr || dictionary == nullptr)
            status = VTL_BAD_ARGUMENT;
        else if (s.db_open)
            status = VTL_DB_ALREADY_OPEN;
        else if (std::strcmp(name, "lumo71_db") != 0)
            status = VTL_BAD_NAME;
        else if (std::strcmp(mode, "x") != 0)
            status = VTL_BAD_MODE;
        else if (dictionary_length != 424)
            status = VTL_DICTIONARY_LENGTH;
        else if (std::memcmp(dictionary, "ACAL8", 6) != 0)
            status = VTL_BAD_DICTIONARY;
        else {
            // Records stay from an earlier open, as a file would keep them.
            s.db_open = true;
            // Closing the task or the TFS does not clear the current record, so it is dropped here
            // before the database can be used again.
            s.has_current = false;
            status = VTL_OK;
        }
    }
    return record_call(call, status);
}

vtl_status vtl_db_initialize(vtl_task task, int32_t db) {
    const std::string call = "vtl_db_initialize(" + name_of(task) + "," + std::to_string(db) + ")";
    vtl_status status;
    if (!scripted("vtl_db_initialize", &status)) {
        status = check_database(task, db);
        if (status == VTL_OK) {
            engine_state& s = state();
            // The one operation that empties the database. The walk ends with it, since its
            // position would point into slots that are gone.
            s.records.clear();
            s.walking = s.has_current = false;
        }
    }
    return record_call(call, status);
}

vtl_status vtl_db_close(vtl_task task) {
    const std::string call = "vtl_db_close(" + name_of(task) + ")";
    vtl_status status;
    if (!scripted("vtl_db_close", &status)) {
        engine_state& s = state();
        if (task != live_task() || !s.task_open)
            status = VTL_BAD_HANDLE;
        else {
            // Succeeds also when no database is open, as long as the task is. Records stay in
            // memory for the next open.
            s.db_open = false;
            s.walking = s.has_current = false;
            status = VTL_OK;
        }
    }
    return record_call(call, status);
}

vtl_status vtl_db_check(vtl_task task, int32_t db) {
    const std::string call = "vtl_db_check(" + name_of(task) + "," + std::to_string(db) + ")";
    vtl_status status;
    // Looks at the handles and the selector only, not at the records; a failed integrity check has
    // to be scripted.
    if (!scripted("vtl_db_check", &status)) status = check_database(task, db);
    return record_call(call, status);
}

vtl_status vtl_rec_create(int32_t record_type, const void* buffer, vtl_task task, int32_t db) {
    const std::string call = "vtl_rec_create(" + std::to_string(record_type) + "," +
                             buffer_of(buffer) + "," + name_of(task) + "," + std::to_string(db) +
                             ")";
    vtl_status status;
    if (!scripted("vtl_rec_create", &status)) {
        status = check_database(task, db);
        if (status == VTL_OK && record_type != SIMPLE_RECORD) status = VTL_BAD_RECORD_TYPE;
        if (status == VTL_OK && buffer == nullptr) status = VTL_BAD_ARGUMENT;
        if (status == VTL_OK) {
            record_slot slot{};
            std::memcpy(slot.bytes, buffer, RECORD_SIZE);
            slot.live = true;
            // New records go to the end, so creation order is slot order. A forward walk in
            // progress will meet the record, while a backward one has passed that place.
            state().records.push_back(slot);
            // The buffer is the caller's own, writable object; only the
            // interface promises not to change it.
            if (const int32_t altered = state().alter_created; altered != 0)
                std::memcpy(const_cast<void*>(buffer), &altered, sizeof altered);
        }
    }
    return record_call(call, status);
}

vtl_status vtl_rec_read(void* buffer, vtl_task task, int32_t db) {
    vtl_status status;
    if (!scripted("vtl_rec_read", &status)) {
        status = check_database(task, db);
        engine_state& s = state();
        if (status == VTL_OK && buffer == nullptr) status = VTL_BAD_ARGUMENT;
        if (status == VTL_OK && !s.has_current) status = VTL_NO_CURRENT;
        if (status == VTL_OK) std::memcpy(buffer, s.records[s.position].bytes, RECORD_SIZE);
    }
    // The text is built after the read, so a successful call shows the record that was returned.
    // When the read fails or is replaced, it shows what the caller's buffer held already.
    return record_call(
        "vtl_rec_read(" + buffer_of(buffer) + "," + name_of(task) + "," + std::to_string(db) + ")",
        status);
}

vtl_status vtl_rec_write(const void* buffer, vtl_task task, int32_t db) {
    const std::string call =
        "vtl_rec_write(" + buffer_of(buffer) + "," + name_of(task) + "," + std::to_string(db) + ")";
    vtl_status status;
    if (!scripted("vtl_rec_write", &status)) {
        status = check_database(task, db);
        engine_state& s = state();
        if (status == VTL_OK && buffer == nullptr) status = VTL_BAD_ARGUMENT;
        if (status == VTL_OK && !s.has_current) status = VTL_NO_CURRENT;
        // Overwrites the slot in place; the walk does not move and the record stays current, so it
        // can be read or written again.
        if (status == VTL_OK) std::memcpy(s.records[s.position].bytes, buffer, RECORD_SIZE);
    }
    return record_call(call, status);
}

vtl_status vtl_rec_delete(vtl_task task, int32_t db) {
    const std::string call = "vtl_rec_delete(" + name_of(task) + "," + std::to_string(db) + ")";
    vtl_status status;
    if (!scripted("vtl_rec_delete", &status)) {
        status = check_database(task, db);
        engine_state& s = state();
        // A second delete without a step between ends here, as the first one took the current
        // record away.
        if (status == VTL_OK && !s.has_current) status = VTL_NO_CURRENT;
        if (status == VTL_OK) {
            // The walk keeps its place, so that the next step goes on from
            // the removed record.
            s.records[s.position].live = false;
            s.has_current = false;
        }
    }
    return record_call(call, status);
}

vtl_status vtl_rec_first(int32_t record_type, vtl_task task, int32_t db) {
    const std::string call = "vtl_rec_first(" + std::to_string(record_type) + "," + name_of(task) +
                             "," + std::to_string(db) + ")";
    vtl_status status;
    if (!scripted("vtl_rec_first", &status)) status = start_walk(record_type, task, db, false);
    return record_call(call, status);
}

vtl_status vtl_rec_next(vtl_task task, int32_t db) {
    const std::string call = "vtl_rec_next(" + name_of(task) + "," + std::to_string(db) + ")";
    vtl_status status;
    if (!scripted("vtl_rec_next", &status)) status = continue_walk(task, db, false);
    return record_call(call, status);
}

vtl_status vtl_rec_begin(int32_t record_type, vtl_task task, int32_t db) {
    const std::string call = "vtl_rec_begin(" + std::to_string(record_type) + "," + name_of(task) +
                             "," + std::to_string(db) + ")";
    vtl_status status;
    if (!scripted("vtl_rec_begin", &status)) status = start_walk(record_type, task, db, true);
    return record_call(call, status);
}

vtl_status vtl_rec_advance(vtl_task task, int32_t db) {
    const std::string call = "vtl_rec_advance(" + name_of(task) + "," + std::to_string(db) + ")";
    vtl_status status;
    if (!scripted("vtl_rec_advance", &status)) status = continue_walk(task, db, true);
    return record_call(call, status);
}

// The request itself is recorded too, in the form name(status) = "text", so tests can tell which
// statuses the program asked to have explained.
const char* vtl_status_label(vtl_status status) {
    const char* text = stored_text(state().labels, SCRIPTED_LABEL_FORMAT, status);
    record_text("vtl_status_label", status, text);
    return text;
}

const char* vtl_status_detail(vtl_status status) {
    const char* text = stored_text(state().details, SCRIPTED_DETAIL_FORMAT, status);
    record_text("vtl_status_detail", status, text);
    return text;
}

uint64_t vtl_clock_ns(void) {
    engine_state& s = state();
    // Counts for itself instead of through scripted(), which deals in statuses. A call without a
    // set reading gives one more than the last: with only call 3 set to 100, the readings are 1,
    // 2, 100, 101.
    const int32_t call = ++s.call_counts["vtl_clock_ns"];
    const auto reading = s.readings.find(call);
    s.last_reading = reading != s.readings.end() ? reading->second : s.last_reading + 1;
    record_line("vtl_clock_ns() = " + std::to_string(s.last_reading));
    return s.last_reading;
}

// Forgets records, script, call counts and recorded calls, and starts the clock again at 1. The
// open log is carried over, as the fresh state would lose the pointer to it. Texts and call
// strings handed out earlier are no longer valid.
void scripted_reset(void) {
    engine_state& s = state();
    FILE* log = s.log;
    s = engine_state{};
    s.log = log;
}

// Adds to the results already set rather than replacing them; scripted_reset clears them first
// where that is wanted.
int scripted_load_script(const char* text) {
    return load_script(state(), text);
}

// `call` counts from 1 since the last reset, calls already made included. A status of 0 lifts an
// earlier setting. The clock is set through scripted_set_clock instead.
void scripted_set_result(const char* operation, int32_t call, vtl_status status) {
    state().results[operation][call] = status;
}

void scripted_set_clock(int32_t call, uint64_t reading) {
    state().readings[call] = reading;
}

// Lets a test find out whether a program relies on its buffer being unchanged after
// vtl_rec_create. The stored record keeps the original value; 0 turns the change off.
void scripted_alter_created_buffers(int32_t int_col) {
    state().alter_created = int_col;
}

// Needs no open task or database and leaves no line among the calls, so a test can prepare records
// before the program starts. The bytes after int_col are 0.
void scripted_add_record(int32_t int_col) {
    record_slot slot{};
    std::memcpy(slot.bytes, &int_col, sizeof int_col);
    slot.live = true;
    state().records.push_back(slot);
}

int32_t scripted_record_count(void) {
    int32_t count = 0;
    for (const record_slot& slot : state().records) count += slot.live ? 1 : 0;
    return count;
}

int32_t scripted_record_values(int32_t* values, int32_t capacity) {
    int32_t count = 0;
    for (const record_slot& slot : state().records) {
        // Deleted records take no room in `values`. With a capacity of 0 or less, nothing is
        // written and the result is 0.
        if (!slot.live || count >= capacity) continue;
        std::memcpy(&values[count++], slot.bytes, sizeof(int32_t));
    }
    return count;
}

const void* scripted_last_dictionary(void) {
    return state().dictionary;
}
int32_t scripted_last_dictionary_length(void) {
    return state().dictionary_length;
}

// Stays 0 while the calls go to a log file.
int32_t scripted_call_count(void) {
    return static_cast<int32_t>(state().calls.size());
}

// An index out of range gives an empty string. The pointer should be used before the next engine
// call, which may move the stored strings.
const char* scripted_call(int32_t index) {
    engine_state& s = state();
    if (index < 0 || static_cast<size_t>(index) >= s.calls.size()) return "";
    return s.calls[static_cast<size_t>(index)].c_str();
}

}  // extern "C"
