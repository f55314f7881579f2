// A small tool over lumo71_db in the working directory, on the real engine,
// for the checks that run the program on a real file system:
//   seed N      empties the database, stores N records of int_col 7, closes
//   show        prints "records R sum S check LABEL" of what is committed
//   texts CODE  prints the engine's "LABEL - DETAIL" for a status
// Exits 0 when every engine call succeeded; otherwise prints the failing
// call's status on stderr and exits 1.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumo71.h"

namespace {

bool failed(const char* what, vtl_status status) {
    if (status == 0) return false;
    fprintf(stderr, "db_tool: %s: %s - %s\n", what, vtl_status_label(status),
            vtl_status_detail(status));
    return true;
}

bool open_database(vtl_tfs* tfs, vtl_task* task) {
    return !failed("TFS start", vtl_tfs_init(nullptr, nullptr, tfs, VTL_TFS_STANDALONE)) &&
           !failed("task open", vtl_task_open(task)) &&
           !failed("open", vtl_db_open("lumo71_db", "x", embedded_dictionary.data(),
                                       DICTIONARY_LENGTH, *task));
}

bool seed(vtl_task task, long count) {
    if (failed("initialize", vtl_db_initialize(task, VTL_OPEN_DB))) return false;
    simple record{};
    record.int_col = 7;
    for (long i = 0; i < count; ++i)
        if (failed("create", vtl_rec_create(SIMPLE_RECORD, &record, task, VTL_OPEN_DB)))
            return false;
    return true;
}

bool show(vtl_task task) {
    const vtl_status check = vtl_db_check(task, VTL_OPEN_DB);
    uint64_t records = 0;
    int64_t sum = 0;
    simple record{};
    vtl_status status = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (status == 0 && (status = vtl_rec_read(&record, task, VTL_OPEN_DB)) == 0) {
        ++records;
        sum += record.int_col;
        status = vtl_rec_next(task, VTL_OPEN_DB);
    }
    printf("records %" PRIu64 " sum %" PRId64 " check %s\n", records, sum, vtl_status_label(check));
    return check == 0 && !failed("walk", status == VTL_END ? 0 : status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "texts") == 0) {
        const auto status = static_cast<vtl_status>(strtol(argv[2], nullptr, 10));
        printf("%s - %s\n", vtl_status_label(status), vtl_status_detail(status));
        return 0;
    }
    const bool seeding = argc == 3 && strcmp(argv[1], "seed") == 0;
    if (!seeding && !(argc == 2 && strcmp(argv[1], "show") == 0)) {
        fputs("usage: db_tool seed N | show | texts CODE\n", stderr);
        return 2;
    }
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    bool ok = open_database(&tfs, &task);
    if (ok) ok = seeding ? seed(task, strtol(argv[2], nullptr, 10)) : show(task);
    if (task != nullptr) {
        const vtl_status closed = vtl_db_close(task);
        ok = !failed("close", closed) && ok;
        vtl_task_close(task);
    }
    vtl_tfs_term(tfs);
    return ok ? 0 : 1;
}
