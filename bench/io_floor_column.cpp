// The I/O floor column: the memory baseline's phases, each with one pass
// over a file as large as VTL's store of the same records, in large reads
// and writes through the system's cache.  A walk over a store that the
// system's cache holds cannot cost less than its calls (the baseline) and
// one copy of the file's bytes out of that cache (the read); this column is
// that sum, measured in the same run as the engines.
//
// The file: VTL's geometry for N records, a header page and one 1,024-byte
// page for every 63 records.  The add writes it, so the walks read it warm.
// Per phase: the add writes the file; the scans read it; the update reads
// each chunk and writes it back; the delete reads it and cuts it to nothing.
// The phase scope syncs the file at each phase's end, the session scope at
// the close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <new>
#include <string>
#include <vector>

#include "column.h"

namespace {

constexpr uint64_t PAGE_BYTES = 1024;
constexpr uint64_t RECORDS_PER_PAGE = 63;
// Large enough that a call's cost vanishes beside its copy.
constexpr size_t CHUNK_BYTES = size_t{1} << 20;

struct floor_session {
    void* memory;
    int fd;
    bench_scope scope;
    uint64_t file_bytes;  // the size of the store's file for the records
    std::vector<unsigned char> chunk;
};

floor_session* session_of(void* session) {
    return static_cast<floor_session*>(session);
}

uint64_t store_bytes(uint64_t records) {
    return PAGE_BYTES * (1 + (records + RECORDS_PER_PAGE - 1) / RECORDS_PER_PAGE);
}

enum class pass { WRITE, READ, READ_WRITE };

// One pass over the file's bytes in chunks.
bool file_pass(floor_session* s, pass kind, bench_error* error) {
    for (uint64_t at = 0; at < s->file_bytes;) {
        size_t n = s->file_bytes - at < CHUNK_BYTES ? static_cast<size_t>(s->file_bytes - at)
                                                    : CHUNK_BYTES;
        off_t offset = static_cast<off_t>(at);
        if (kind != pass::WRITE && pread(s->fd, s->chunk.data(), n, offset) != ssize_t(n))
            return bench_fail(error, "io_floor: short read at %" PRIu64, at);
        if (kind != pass::READ && pwrite(s->fd, s->chunk.data(), n, offset) != ssize_t(n))
            return bench_fail(error, "io_floor: short write at %" PRIu64, at);
        at += n;
    }
    return true;
}

bool floor_open(const char* dir, uint64_t records, bench_scope scope, void** session,
                bench_error* error) {
    floor_session* s = new (std::nothrow) floor_session{};
    if (s == nullptr) return bench_fail(error, "io_floor: out of memory");
    s->scope = scope;
    s->file_bytes = store_bytes(records);
    s->fd = -1;
    try {
        s->chunk.assign(CHUNK_BYTES, 0x5A);
    } catch (...) {
        delete s;
        return bench_fail(error, "io_floor: out of memory");
    }
    if (!MEMORY_COLUMN.open(dir, records, scope, &s->memory, error)) {
        delete s;
        return false;
    }
    std::string path = std::string(dir) + "/io_floor";
    s->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s->fd < 0) {
        bench_error ignored;
        MEMORY_COLUMN.close(s->memory, &ignored);
        delete s;
        return bench_fail(error, "io_floor: cannot create %s", path.c_str());
    }
    *session = s;
    return true;
}

bool floor_add(void* session, uint64_t records, bench_error* error) {
    floor_session* s = session_of(session);
    return MEMORY_COLUMN.add(s->memory, records, error) && file_pass(s, pass::WRITE, error);
}

bool floor_scan(void* session, int64_t* sum, uint64_t* seen, bench_error* error) {
    floor_session* s = session_of(session);
    return MEMORY_COLUMN.scan(s->memory, sum, seen, error) && file_pass(s, pass::READ, error);
}

bool floor_update(void* session, uint64_t* seen, bench_error* error) {
    floor_session* s = session_of(session);
    return MEMORY_COLUMN.update(s->memory, seen, error) && file_pass(s, pass::READ_WRITE, error);
}

bool floor_remove_all(void* session, uint64_t* seen, bench_error* error) {
    floor_session* s = session_of(session);
    if (!MEMORY_COLUMN.remove_all(s->memory, seen, error) || !file_pass(s, pass::READ, error))
        return false;
    return ftruncate(s->fd, 0) == 0 || bench_fail(error, "io_floor: cannot cut the file");
}

bool floor_end_phase(void* session, bench_error* error) {
    floor_session* s = session_of(session);
    if (s->scope == SCOPE_SESSION) return true;
    return fdatasync(s->fd) == 0 || bench_fail(error, "io_floor: cannot sync the file");
}

bool floor_verify_empty(void* session, uint64_t* remaining, bench_error* error) {
    floor_session* s = session_of(session);
    if (!MEMORY_COLUMN.verify_empty(s->memory, remaining, error)) return false;
    struct stat st;
    if (fstat(s->fd, &st) != 0 || st.st_size != 0)
        return bench_fail(error, "io_floor: the file is not empty after the delete");
    return true;
}

bool floor_close(void* session, bench_error* error) {
    floor_session* s = session_of(session);
    bool ok = s->scope == SCOPE_PHASE || fdatasync(s->fd) == 0;
    ok = ::close(s->fd) == 0 && ok;
    ok = MEMORY_COLUMN.close(s->memory, error) && ok;
    delete s;
    return ok || bench_fail(error, "io_floor: cannot sync or close the file");
}

}  // namespace

const bench_column IO_FLOOR_COLUMN = {
    .name = "io_floor",
    .durability =
        {"none for the records, which live in process memory; its file (VTL's size for the "
         "records) is synced at the close",
         "none for the records, which live in process memory; its file (VTL's size for the "
         "records) is synced at each phase's end"},
    .open = floor_open,
    .add = floor_add,
    .scan = floor_scan,
    .update = floor_update,
    .remove_all = floor_remove_all,
    .end_phase = floor_end_phase,
    .verify_empty = floor_verify_empty,
    .close = floor_close,
};
