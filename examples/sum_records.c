/*
 * sum_records.c - the VTL engine from C, through vtl.h alone: open the
 * database "example" (the file example.d0 in the working directory), add
 * 1,000 records with int_col 1..1000, walk every record and sum int_col,
 * close.  The open keeps what the file holds, so each run finds the
 * records of the runs before it: the first run 1,000 records, the second
 * 2,000.  "sum_records --initialize" empties the database first
 * (vtl_db_initialize), so that run finds its own 1,000 alone.  Exit status
 * 0 when the records are whole runs of 1..1000 (the sum is 500500 for
 * each 1,000).
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "vtl.h"

/* Prints a failing call's status texts; true when it succeeded. */
static int ok(vtl_status status, const char* call) {
    if (status == VTL_OK) return 1;
    fprintf(stderr, "%s: %s - %s\n", call, vtl_status_label(status), vtl_status_detail(status));
    return 0;
}

/* Adds the records 1..count, then walks every record and counts them and
 * sums int_col. */
static int add_and_sum(vtl_task task, int32_t count, int64_t* records, int64_t* sum) {
    vtl_simple_record record;
    vtl_status walk;
    int32_t i;

    memset(&record, 0, sizeof record);
    for (i = 1; i <= count; ++i) {
        record.int_col = i;
        if (!ok(vtl_rec_create(SIMPLE_RECORD, &record, task, VTL_OPEN_DB), "vtl_rec_create"))
            return 0;
    }
    *records = 0;
    *sum = 0;
    for (walk = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); walk == VTL_OK;
         walk = vtl_rec_next(task, VTL_OPEN_DB)) {
        if (!ok(vtl_rec_read(&record, task, VTL_OPEN_DB), "vtl_rec_read")) return 0;
        ++*records;
        *sum += record.int_col;
    }
    return walk == VTL_END || ok(walk, "vtl_rec_next");
}

int main(int argc, char** argv) {
    uint8_t dictionary[VTL_DICTIONARY_IMAGE_LENGTH];
    vtl_tfs tfs = NULL;
    vtl_task task = NULL;
    int64_t records = 0;
    int64_t sum = 0;
    int opened = 0;
    const int initialize = argc > 1 && strcmp(argv[1], "--initialize") == 0;
    int done;

    if (argc > 2 || (argc == 2 && !initialize)) {
        fprintf(stderr, "usage: sum_records [--initialize]\n");
        return 2;
    }
    done = ok(vtl_dictionary_image("example", dictionary, sizeof dictionary),
              "vtl_dictionary_image") &&
           ok(vtl_tfs_init(NULL, NULL, &tfs, VTL_TFS_STANDALONE), "vtl_tfs_init") &&
           ok(vtl_task_open(&task), "vtl_task_open") &&
           (opened = ok(vtl_db_open("example", "x", dictionary, sizeof dictionary, task),
                        "vtl_db_open")) &&
           /* Only when asked: it drops every record the file holds. */
           (!initialize || ok(vtl_db_initialize(task, VTL_OPEN_DB), "vtl_db_initialize")) &&
           add_and_sum(task, 1000, &records, &sum);
    /* The close commits the session: the records are in example.d0. */
    if (opened) done = ok(vtl_db_close(task), "vtl_db_close") && done;
    if (task != NULL) vtl_task_close(task);
    if (tfs != NULL) vtl_tfs_term(tfs);
    if (!done) return 1;
    printf("%" PRId64 " records, sum %" PRId64 "\n", records, sum);
    return records > 0 && records % 1000 == 0 && sum == 500500 * (records / 1000) ? 0 : 1;
}
