// Fuzz target: random sequences of API calls against a simple model of the
// database: the multiset of int_col values, the committed multiset as of
// the last close, and whether the walk has a current record.  Every call's
// status must be the one the model predicts, walks must meet every record
// exactly once, and a simulated power loss must bring back exactly the
// committed records.  A small page cache makes the calls evict.
//
// Each input byte is one call (its low four bits) and, for the calls that
// take one, the next byte is its argument.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "crash_file_system.h"
#include "lumo71.h"
#include "testing_hooks.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

using Contents = std::map<int32_t, int64_t>;

void add(Contents& c, int32_t value, int64_t n) {
    if ((c[value] += n) == 0) c.erase(value);
}

enum class Current { none, some, unknown };

struct Fixture {
    vtl_test::CrashFileSystem disk{1};
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    Contents contents, committed;
    Current current = Current::none;
    int64_t count = 0;

    void open() {
        require(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE) == VTL_OK);
        require(vtl_task_open(&task) == VTL_OK);
        require(vtl_db_open("lumo71_db", "x", embedded_dictionary.data(), DICTIONARY_LENGTH,
                            task) == VTL_OK);
        current = Current::none;
    }
    vtl_status close() {
        vtl_status s = vtl_db_close(task);
        vtl_task_close(task);
        vtl_tfs_term(tfs);
        return s;
    }
    // Reads the current record, or checks that there is none.
    bool read_current(int32_t* value) {
        int32_t buffer[2] = {};
        vtl_status s = vtl_rec_read(buffer, task, VTL_OPEN_DB);
        if (current == Current::none) require(s == VTL_NO_CURRENT);
        if (current == Current::some) require(s == VTL_OK);
        require(s == VTL_OK || s == VTL_NO_CURRENT);
        current = s == VTL_OK ? Current::some : Current::none;
        *value = buffer[0];
        require(buffer[1] == 0);
        return s == VTL_OK;
    }
    void step_walk(vtl_status s) {
        require(s == VTL_OK || s == VTL_END);
        current = s == VTL_OK ? Current::some : Current::none;
    }
    // The first call of a walk ends it at once exactly when there are no
    // records.
    void begin_walk(vtl_status s) {
        require((s == VTL_END) == (count == 0));
        step_walk(s);
    }
    // A whole walk of either pair, reading every record.
    void scan(bool second_pair) {
        Contents seen;
        vtl_status s = second_pair ? vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB)
                                   : vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
        for (; s == VTL_OK; s = second_pair ? vtl_rec_advance(task, VTL_OPEN_DB)
                                            : vtl_rec_next(task, VTL_OPEN_DB)) {
            current = Current::some;
            int32_t value = 0;
            require(read_current(&value));
            add(seen, value, 1);
        }
        require(s == VTL_END);
        current = Current::none;
        require(seen == contents);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    vtl::set_page_cache_budget(4 * 1024);
    Fixture f;
    vtl::use_file_system(&f.disk);
    f.open();
    require(vtl_db_initialize(f.task, VTL_OPEN_DB) == VTL_OK);

    for (size_t i = 0; i < size; ++i) {
        uint8_t op = data[i] & 15;
        int32_t arg = i + 1 < size ? data[i + 1] : 0;
        int32_t value = 0;
        switch (op) {
            case 0:  // a burst of creates
            case 1: {
                int n = op == 0 ? 1 : 1 + arg;
                if (f.count + n > 20000) break;
                int32_t buffer[2] = {arg, 0};
                for (int k = 0; k < n; ++k) {
                    require(vtl_rec_create(SIMPLE_RECORD, buffer, f.task, VTL_OPEN_DB) == VTL_OK);
                    add(f.contents, arg, 1);
                }
                f.count += n;
                f.current = Current::unknown;
                ++i;
                break;
            }
            case 2:
                f.begin_walk(vtl_rec_first(SIMPLE_RECORD, f.task, VTL_OPEN_DB));
                break;
            case 3:
                f.begin_walk(vtl_rec_begin(SIMPLE_RECORD, f.task, VTL_OPEN_DB));
                break;
            case 4:
            case 5: {
                // Where a walk goes after a create or past its end is the
                // engine's choice; it must answer with one of these.
                vtl_status s = op == 4 ? vtl_rec_next(f.task, VTL_OPEN_DB)
                                       : vtl_rec_advance(f.task, VTL_OPEN_DB);
                require(s == VTL_OK || s == VTL_END || s == VTL_NO_CURRENT);
                f.current = s == VTL_OK ? Current::some : Current::unknown;
                break;
            }
            case 6:
                f.read_current(&value);
                break;
            case 7:  // update the current record
                if (f.read_current(&value)) {
                    int32_t buffer[2] = {arg, 0};
                    require(vtl_rec_write(buffer, f.task, VTL_OPEN_DB) == VTL_OK);
                    add(f.contents, value, -1);
                    add(f.contents, arg, 1);
                } else {
                    int32_t buffer[2] = {arg, 0};
                    require(vtl_rec_write(buffer, f.task, VTL_OPEN_DB) == VTL_NO_CURRENT);
                }
                ++i;
                break;
            case 8:  // delete the current record
                if (f.read_current(&value)) {
                    require(vtl_rec_delete(f.task, VTL_OPEN_DB) == VTL_OK);
                    add(f.contents, value, -1);
                    --f.count;
                    f.current = Current::none;
                    require(vtl_rec_delete(f.task, VTL_OPEN_DB) == VTL_NO_CURRENT);
                } else {
                    require(vtl_rec_delete(f.task, VTL_OPEN_DB) == VTL_NO_CURRENT);
                }
                break;
            case 9:
                f.scan(false);
                break;
            case 10:
                f.scan(true);
                break;
            case 11:  // commit: close and open again
                require(f.close() == VTL_OK);
                f.committed = f.contents;
                f.open();
                require(vtl_db_check(f.task, VTL_OPEN_DB) == VTL_OK);
                f.scan(arg & 1);
                ++i;
                break;
            case 12:
                require(vtl_db_initialize(f.task, VTL_OPEN_DB) == VTL_OK);
                f.contents.clear();
                f.count = 0;
                f.current = Current::none;
                break;
            case 13: {  // power loss: back to the last close
                using vtl_test::CrashMode;
                CrashMode mode = arg % 3 == 0   ? CrashMode::drop
                                 : arg % 3 == 1 ? CrashMode::keep
                                                : CrashMode::scramble;
                f.disk.crash(mode);
                f.close();
                f.disk.restart();
                f.open();
                require(vtl_db_check(f.task, VTL_OPEN_DB) == VTL_OK);
                f.contents = f.committed;
                f.count = 0;
                for (const auto& [v, n] : f.contents) f.count += n;
                f.scan(false);
                ++i;
                break;
            }
            case 14:
                require(vtl_db_check(f.task, VTL_OPEN_DB) == VTL_OK);
                break;
            default:
                break;
        }
    }
    f.scan(true);
    require(f.close() == VTL_OK);
    vtl::use_file_system(nullptr);
    vtl::set_page_cache_budget(0);
    return 0;
}
