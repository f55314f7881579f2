/*
 * session.c - the engine's C interface used from C11, through vtl.h alone.
 *
 * One small session on lumo71_db in the current working directory: start
 * the TFS, open a task and the database with the dictionary image built
 * below, empty it, create records, close and reopen, walk with both
 * traversals checking count and sum, update every record, check the file,
 * delete every record, close.  Every operation that vtl.h declares is
 * called at least once.  Exit status 0 when each call gave what it should,
 * 1 otherwise, with one line on standard error naming the call.
 */
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "vtl.h"

#define DICTIONARY_LENGTH 424
#define RECORD_COUNT 1000

/* One simple record as the engine exchanges it: the fields alone, each at
 * its stored offset less 10. */
struct simple {
    int32_t int_col;
    char sysnulls_;
    char filler_[3];
};

/* The dictionary image of lumo71_db.  Numbers are 16-bit little-endian
 * words; every byte not set is zero. */
static void put_word(uint8_t* image, size_t offset, uint16_t value) {
    image[offset] = (uint8_t)(value & 0xff);
    image[offset + 1] = (uint8_t)(value >> 8);
}

static void put_text(uint8_t* image, size_t offset, const char* text) {
    memcpy(image + offset, text, strlen(text));
}

/* One 32-byte field entry: its type, its length and offset in the stored
 * record, and two flag words that only the engine interprets. */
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

static void build_dictionary(uint8_t* image) {
    memset(image, 0, DICTIONARY_LENGTH);
    /* Header: tag, then the counts of file, record and field entries. */
    put_text(image, 0, "ACAL8");
    put_word(image, 6, 1024);
    put_word(image, 8, 1);
    put_word(image, 10, 1);
    put_word(image, 12, 2);
    /* File entry: the file's name and its page geometry (63 slots of 16
     * bytes in a 1,024-byte page). */
    put_text(image, 24, "lumo71_db.d0");
    put_word(image, 304, 63);
    put_word(image, 306, 16);
    put_word(image, 308, 1024);
    put_word(image, 314, 100);
    /* Record entry of simple: 15 stored bytes, the first field at 10. */
    put_word(image, 322, 15);
    put_word(image, 324, 10);
    put_word(image, 328, 2);
    put_word(image, 332, 15);
    put_field(image, 334, 'i', 4, 0, 10); /* int_col */
    put_field(image, 366, 'c', 1, 1, 14); /* sysnulls_ */
    /* Name list, each name ended by a line feed. */
    put_text(image, 398, "simple\nint_col\nsysnulls_\n");
}

/* The header's record buffer is the layout above. */
_Static_assert(sizeof(vtl_simple_record) == VTL_SIMPLE_BUFFER_SIZE, "buffer size");
_Static_assert(sizeof(struct simple) == VTL_SIMPLE_BUFFER_SIZE, "buffer size");
_Static_assert(offsetof(vtl_simple_record, int_col) == VTL_SIMPLE_INT_COL_AT, "int_col");
_Static_assert(offsetof(vtl_simple_record, sysnulls_) == VTL_SIMPLE_SYSNULLS_AT, "sysnulls_");
_Static_assert(VTL_DICTIONARY_IMAGE_LENGTH == DICTIONARY_LENGTH, "image length");

static int failed(const char* call, vtl_status status) {
    fprintf(stderr, "c_api_session: %s: %s - %s\n", call, vtl_status_label(status),
            vtl_status_detail(status));
    return 0;
}

static int expect(vtl_status status, vtl_status wanted, const char* call) {
    return status == wanted || failed(call, status);
}

/* Walks every simple record, with the first traversal (first/next) or the
 * second (begin/advance), and checks how many there are and their sum. */
static int walk_and_sum(vtl_task task, int second, int32_t count, int64_t sum) {
    struct simple record;
    int32_t seen = 0;
    int64_t total = 0;
    vtl_status walk = second ? vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB)
                             : vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB);
    while (walk == VTL_OK) {
        if (!expect(vtl_rec_read(&record, task, VTL_OPEN_DB), VTL_OK, "vtl_rec_read")) return 0;
        ++seen;
        total += record.int_col;
        walk = second ? vtl_rec_advance(task, VTL_OPEN_DB) : vtl_rec_next(task, VTL_OPEN_DB);
    }
    if (!expect(walk, VTL_END, second ? "vtl_rec_advance" : "vtl_rec_next")) return 0;
    if (seen != count || total != sum) {
        fprintf(stderr,
                "c_api_session: a walk met %" PRId32 " records summing to %" PRId64 ", not %" PRId32
                " summing to %" PRId64 "\n",
                seen, total, count, sum);
        return 0;
    }
    return 1;
}

/* vtl_dictionary_image gives the image built above byte for byte, refuses
 * what vtl_db_open would refuse without writing a byte, and its image of
 * another name opens a database of that name. */
static int dictionary_image_agrees(vtl_task task, const uint8_t* own) {
    static const struct {
        const char* name;
        int32_t capacity;
        vtl_status status;
    } refused[] = {
        {NULL, DICTIONARY_LENGTH, VTL_BAD_ARGUMENT},
        {"lumo71_db", DICTIONARY_LENGTH - 1, VTL_BAD_ARGUMENT},
        {"", DICTIONARY_LENGTH, VTL_BAD_NAME},
        {"a/b", DICTIONARY_LENGTH, VTL_BAD_NAME},
        {"..", DICTIONARY_LENGTH, VTL_BAD_NAME},
        {"COM1", DICTIONARY_LENGTH, VTL_BAD_NAME},
        {"a2345678901234567890123456789012345678901234567890123456789012345", DICTIONARY_LENGTH,
         VTL_BAD_NAME},
    };
    uint8_t image[DICTIONARY_LENGTH + 1];
    vtl_simple_record record = {7, 0, {0, 0, 0}};
    size_t i;

    if (!expect(vtl_dictionary_image("lumo71_db", image, sizeof image), VTL_OK,
                "vtl_dictionary_image"))
        return 0;
    if (memcmp(image, own, DICTIONARY_LENGTH) != 0) {
        fprintf(stderr, "c_api_session: vtl_dictionary_image differs from the layout\n");
        return 0;
    }
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        memset(image, 0xA5, sizeof image);
        if (!expect(vtl_dictionary_image(refused[i].name, image, refused[i].capacity),
                    refused[i].status, "vtl_dictionary_image of a refused name or buffer"))
            return 0;
        if (image[0] != 0xA5 || image[DICTIONARY_LENGTH - 1] != 0xA5) {
            fprintf(stderr, "c_api_session: a refused vtl_dictionary_image wrote its buffer\n");
            return 0;
        }
    }
    return expect(vtl_dictionary_image("other-db.v2", image, DICTIONARY_LENGTH), VTL_OK,
                  "vtl_dictionary_image(other-db.v2)") &&
           expect(vtl_db_open("other-db.v2", "x", image, DICTIONARY_LENGTH, task), VTL_OK,
                  "vtl_db_open(other-db.v2)") &&
           expect(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK, "vtl_db_initialize") &&
           expect(vtl_rec_create(SIMPLE_RECORD, &record, task, VTL_OPEN_DB), VTL_OK,
                  "vtl_rec_create") &&
           expect(vtl_db_close(task), VTL_OK, "vtl_db_close(other-db.v2)");
}

static int session(vtl_task task, const uint8_t* dictionary) {
    const int64_t sum = (int64_t)RECORD_COUNT * (RECORD_COUNT + 1) / 2;
    struct simple record;
    vtl_status walk;
    int32_t i;

    memset(&record, 0, sizeof record);
    if (!expect(vtl_db_open("lumo71_db", "x", dictionary, DICTIONARY_LENGTH, task), VTL_OK,
                "vtl_db_open") ||
        !expect(vtl_db_initialize(task, VTL_OPEN_DB), VTL_OK, "vtl_db_initialize") ||
        !expect(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB), VTL_END,
                "vtl_rec_first on an emptied database"))
        return 0;
    for (i = 1; i <= RECORD_COUNT; ++i) {
        record.int_col = i;
        if (!expect(vtl_rec_create(SIMPLE_RECORD, &record, task, VTL_OPEN_DB), VTL_OK,
                    "vtl_rec_create"))
            return 0;
    }
    /* The records outlive the session that made them. */
    if (!expect(vtl_db_close(task), VTL_OK, "vtl_db_close") ||
        !expect(vtl_db_open("lumo71_db", "x", dictionary, DICTIONARY_LENGTH, task), VTL_OK,
                "vtl_db_open again") ||
        !walk_and_sum(task, 0, RECORD_COUNT, sum) || !walk_and_sum(task, 1, RECORD_COUNT, sum))
        return 0;

    for (walk = vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB); walk == VTL_OK;
         walk = vtl_rec_next(task, VTL_OPEN_DB)) {
        if (!expect(vtl_rec_read(&record, task, VTL_OPEN_DB), VTL_OK, "vtl_rec_read")) return 0;
        ++record.int_col;
        if (!expect(vtl_rec_write(&record, task, VTL_OPEN_DB), VTL_OK, "vtl_rec_write")) return 0;
    }
    if (!expect(walk, VTL_END, "vtl_rec_next") ||
        !walk_and_sum(task, 0, RECORD_COUNT, sum + RECORD_COUNT) ||
        !expect(vtl_db_check(task, VTL_OPEN_DB), VTL_OK, "vtl_db_check"))
        return 0;

    /* The second traversal stays valid across the deletion of its record. */
    for (walk = vtl_rec_begin(SIMPLE_RECORD, task, VTL_OPEN_DB); walk == VTL_OK;
         walk = vtl_rec_advance(task, VTL_OPEN_DB)) {
        if (!expect(vtl_rec_delete(task, VTL_OPEN_DB), VTL_OK, "vtl_rec_delete")) return 0;
    }
    return expect(walk, VTL_END, "vtl_rec_advance") && walk_and_sum(task, 0, 0, 0) &&
           expect(vtl_db_close(task), VTL_OK, "vtl_db_close");
}

int main(void) {
    uint8_t dictionary[DICTIONARY_LENGTH];
    vtl_tfs tfs = NULL;
    vtl_task task = NULL;
    const uint64_t start = vtl_clock_ns();
    int ok;

    build_dictionary(dictionary);
    /* A null handle is a status, and every status has its texts. */
    ok = expect(vtl_task_close(NULL), VTL_BAD_HANDLE, "vtl_task_close(NULL)");
    if (ok && strcmp(vtl_status_label(VTL_LOCKED), "VTL_LOCKED") != 0) {
        fprintf(stderr, "c_api_session: VTL_LOCKED is labelled %s\n", vtl_status_label(VTL_LOCKED));
        ok = 0;
    }
    ok = ok && expect(vtl_tfs_init(NULL, NULL, &tfs, VTL_TFS_STANDALONE), VTL_OK, "vtl_tfs_init") &&
         expect(vtl_task_open(&task), VTL_OK, "vtl_task_open") &&
         dictionary_image_agrees(task, dictionary) && session(task, dictionary);
    /* Whatever failed, the engine is taken down; a session that failed may
     * have left the database open. */
    if (task != NULL) {
        if (!ok) vtl_db_close(task);
        ok = expect(vtl_task_close(task), VTL_OK, "vtl_task_close") && ok;
    }
    if (tfs != NULL) ok = expect(vtl_tfs_term(tfs), VTL_OK, "vtl_tfs_term") && ok;
    if (ok && vtl_clock_ns() < start) {
        fprintf(stderr, "c_api_session: vtl_clock_ns went backwards\n");
        ok = 0;
    }
    if (ok)
        printf("c_api_session: %d records created, walked, updated and deleted\n", RECORD_COUNT);
    return ok ? 0 : 1;
}
