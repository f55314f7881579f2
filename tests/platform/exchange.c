/*
 * exchange.c - writes and verifies a database file through vtl.h alone, so
 * that a file written by one build (one byte order, one word size, one
 * operating system) can be read back whole by another.
 *
 *   exchange write FILE N    makes FILE (NAME.d0, which must not exist yet)
 *                            holding records 1..N, in two commits
 *   exchange verify FILE N   reads FILE and checks that it holds exactly
 *                            records 1..N, with both traversals, and that
 *                            the engine's check finds it whole
 *
 * Record i holds i times an odd constant, modulo 2^32: the values use all
 * four bytes and both signs, so that a byte order or sign mistake anywhere
 * gives a value that is no record's, and every record can be named from
 * its value.  Exit status 0 on success, 1 when a call or a check fails (one
 * line on standard error), 2 on a usage mistake.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vtl.h"

#if defined(_WIN32)
#include <direct.h>
#define change_folder _chdir
#else
#include <unistd.h>
#define change_folder chdir
#endif

#define DICTIONARY_LENGTH 424
#define FILE_NAME_AREA 280 /* the file entry's name and its NUL */
#define SPREAD 2654435761u /* odd, so record i -> value is a bijection mod 2^32 */

/* One simple record as the engine exchanges it. */
struct simple {
    int32_t int_col;
    char sysnulls_;
    char filler_[3];
};

static void put_word(uint8_t* image, size_t offset, uint16_t value) {
    image[offset] = (uint8_t)(value & 0xff);
    image[offset + 1] = (uint8_t)(value >> 8);
}

static void put_text(uint8_t* image, size_t offset, const char* text) {
    memcpy(image + offset, text, strlen(text));
}

static void put_field(uint8_t* image, size_t entry, char type, uint16_t length, uint16_t flags,
                      uint16_t offset) {
    image[entry] = 'n';
    image[entry + 1] = (uint8_t)type;
    put_word(image, entry + 2, length);
    put_word(image, entry + 4, flags);
    put_word(image, entry + 6, flags);
    put_word(image, entry + 14, offset);
    put_word(image, entry + 26, length);
    put_word(image, entry + 28, offset);
}

/* The one-record-type dictionary (as the benchmark's), naming file_name. */
static void build_dictionary(uint8_t* image, const char* file_name) {
    memset(image, 0, DICTIONARY_LENGTH);
    put_text(image, 0, "ACAL8");
    put_word(image, 6, 1024);
    put_word(image, 8, 1);
    put_word(image, 10, 1);
    put_word(image, 12, 2);
    put_text(image, 24, file_name);
    put_word(image, 304, 63);
    put_word(image, 306, 16);
    put_word(image, 308, 1024);
    put_word(image, 314, 100);
    put_word(image, 322, 15);
    put_word(image, 324, 10);
    put_word(image, 328, 2);
    put_word(image, 332, 15);
    put_field(image, 334, 'i', 4, 0, 10);
    put_field(image, 366, 'c', 1, 1, 14);
    put_text(image, 398, "simple\nint_col\nsysnulls_\n");
}

static int32_t value_of(uint32_t record) {
    return (int32_t)(uint32_t)(record * SPREAD);
}

/* The record whose value this is: SPREAD's inverse modulo 2^32. */
static uint32_t record_of(int32_t value) {
    uint32_t inverse = SPREAD;
    int i;
    for (i = 0; i < 5; ++i) inverse *= 2u - SPREAD * inverse;
    return (uint32_t)value * inverse;
}

static int failed(const char* call, vtl_status status) {
    fprintf(stderr, "exchange: %s: %s - %s\n", call, vtl_status_label(status),
            vtl_status_detail(status));
    return 0;
}

static int expect(vtl_status status, vtl_status wanted, const char* call) {
    return status == wanted || failed(call, status);
}

struct target {
    char name[FILE_NAME_AREA]; /* the database name: the file's less .d0 */
    uint8_t dictionary[DICTIONARY_LENGTH];
};

static int open_database(const struct target* db, vtl_task task) {
    return expect(vtl_db_open(db->name, "x", db->dictionary, DICTIONARY_LENGTH, task), VTL_OK,
                  "vtl_db_open");
}

static int create_records(vtl_task task, uint32_t first, uint32_t last) {
    struct simple record;
    uint32_t i;
    memset(&record, 0, sizeof record);
    for (i = first; i <= last; ++i) {
        record.int_col = value_of(i);
        if (!expect(vtl_rec_create(SIMPLE_RECORD, &record, task, VTL_OPEN_DB), VTL_OK,
                    "vtl_rec_create"))
            return 0;
    }
    return 1;
}

/* Records 1..N/2 in one commit and the rest in a second one, so that the
 * file has been through both header copies. */
static int write_file(const struct target* db, vtl_task task, uint32_t count) {
    const uint32_t half = count / 2;
    return open_database(db, task) &&
           expect(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK, "vtl_db_initialize") &&
           create_records(task, 1, half) && expect(vtl_db_close(task), VTL_OK, "vtl_db_close") &&
           open_database(db, task) && create_records(task, half + 1, count) &&
           expect(vtl_db_close(task), VTL_OK, "vtl_db_close");
}

/* One walk: every record 1..count met exactly once, and their sum. */
static int walk(vtl_task task, int second, uint32_t count, unsigned char* seen) {
    const char* step = second ? "vtl_rec_advance" : "vtl_rec_next";
    struct simple record;
    uint32_t met = 0;
    int64_t sum = 0, wanted_sum = 0;
    uint32_t i;
    vtl_status status = second ? vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB)
                               : vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    memset(seen, 0, count / 8 + 1);
    for (; status == VTL_OK;
         status = second ? vtl_rec_advance(task, VTL_OPEN_DB) : vtl_rec_next(task, VTL_OPEN_DB)) {
        uint32_t index;
        if (!expect(vtl_rec_read(&record, task, VTL_OPEN_DB), VTL_OK, "vtl_rec_read")) return 0;
        index = record_of(record.int_col);
        if (index < 1 || index > count || (seen[index / 8] & (1u << (index % 8)))) {
            fprintf(stderr, "exchange: %s met the value %" PRId32 ", %s\n", step, record.int_col,
                    index < 1 || index > count ? "no record's" : "a second time");
            return 0;
        }
        seen[index / 8] |= (unsigned char)(1u << (index % 8));
        ++met;
        sum += record.int_col;
    }
    if (!expect(status, VTL_END, step)) return 0;
    for (i = 1; i <= count; ++i) wanted_sum += value_of(i);
    if (met != count || sum != wanted_sum) {
        fprintf(stderr,
                "exchange: %s met %" PRIu32 " records summing to %" PRId64 ", not %" PRIu32
                " summing to %" PRId64 "\n",
                step, met, sum, count, wanted_sum);
        return 0;
    }
    return 1;
}

static int verify_file(const struct target* db, vtl_task task, uint32_t count) {
    unsigned char* seen = malloc(count / 8 + 1);
    int ok = seen != NULL && open_database(db, task);
    if (seen == NULL) fprintf(stderr, "exchange: out of memory\n");
    ok = ok && walk(task, 0, count, seen) && walk(task, 1, count, seen) &&
         expect(vtl_db_check(task, VTL_OPEN_DB), VTL_OK, "vtl_db_check");
    free(seen);
    return ok && expect(vtl_db_close(task), VTL_OK, "vtl_db_close");
}

static int usage(void) {
    fprintf(stderr, "usage: exchange write|verify FILE.d0 N (N from 1 to 2147483647)\n");
    return 2;
}

int main(int argc, char** argv) {
    struct target db;
    const char *path, *base;
    char* end;
    unsigned long count;
    size_t length;
    int writing, ok;
    vtl_tfs tfs = NULL;
    vtl_task task = NULL;

    if (argc != 4) return usage();
    writing = strcmp(argv[1], "write") == 0;
    if (!writing && strcmp(argv[1], "verify") != 0) return usage();
    count = strtoul(argv[3], &end, 10);
    if (*end != '\0' || count < 1 || count > 2147483647ul) return usage();

    /* The engine keeps the file in the working folder: go to FILE's. */
    path = argv[2];
    base = path;
    for (end = argv[2]; *end != '\0'; ++end)
        if (*end == '/' || *end == '\\') base = end + 1;
    length = strlen(base);
    if (length <= 3 || length >= FILE_NAME_AREA || strcmp(base + length - 3, ".d0") != 0)
        return usage();
    build_dictionary(db.dictionary, base);
    memcpy(db.name, base, length - 3);
    db.name[length - 3] = '\0';
    if (base != path) {
        char folder[4096];
        if ((size_t)(base - path) >= sizeof folder) return usage();
        memcpy(folder, path, (size_t)(base - path));
        folder[base - path] = '\0';
        if (change_folder(folder) != 0) {
            fprintf(stderr, "exchange: cannot enter the folder %s\n", folder);
            return 1;
        }
    }
    /* The engine makes a database where there is none: writing needs a
     * new name, verifying a file that is there. */
    {
        FILE* existing = fopen(base, "rb");
        if (existing != NULL) fclose(existing);
        if (writing && existing != NULL) {
            fprintf(stderr, "exchange: %s exists already; not overwritten\n", path);
            return 1;
        }
        if (!writing && existing == NULL) {
            fprintf(stderr, "exchange: no file %s to verify\n", path);
            return 1;
        }
    }

    ok = expect(vtl_tfs_init(NULL, NULL, &tfs, VTL_TFS_STANDALONE), VTL_OK, "vtl_tfs_init") &&
         expect(vtl_task_open(&task), VTL_OK, "vtl_task_open") &&
         (writing ? write_file(&db, task, (uint32_t)count)
                  : verify_file(&db, task, (uint32_t)count));
    if (task != NULL) {
        if (!ok) vtl_db_close(task);
        ok = expect(vtl_task_close(task), VTL_OK, "vtl_task_close") && ok;
    }
    if (tfs != NULL) ok = expect(vtl_tfs_term(tfs), VTL_OK, "vtl_tfs_term") && ok;
    if (ok)
        printf("exchange: %s %lu records %s %s\n", writing ? "wrote" : "verified", count,
               writing ? "to" : "in", path);
    return ok ? 0 : 1;
}
