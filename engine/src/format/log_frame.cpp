// The redo log's head and frames, encoded and checked.
#include "log_frame.h"

#include <cstring>

#include "bytes.h"
#include "checksum.h"
#include "format.h"

namespace vtl {
namespace {

// Encodes and checks the redo log's head and its frames at fixed offsets. The head's identity and
// salt go into the seed of each frame's checksum, so a frame checks only with the head it was
// sealed under. An image has to be in place before its frame is sealed; for a commit record that
// means encoding first, then sealing. Commit records can also be recognised without a log head,
// through the header copies they carry.
constexpr size_t HEAD_MAGIC_AT = 0;
constexpr size_t HEAD_IDENTITY_AT = 8;
constexpr size_t HEAD_SEQUENCE_AT = 16;
constexpr size_t HEAD_PAGE_COUNT_AT = 24;
constexpr size_t HEAD_SALT_AT = 32;
constexpr size_t HEAD_CHECKSUM_AT = 40;
constexpr uint64_t HEAD_SEED = 0x776C6F67;

constexpr size_t FRAME_PAGE_AT = 0;
constexpr size_t FRAME_SEQUENCE_AT = 4;
constexpr size_t FRAME_CHECKSUM_AT = 8;

// A page's image carries its own seal, a CRC-32C of its page number and
// bytes 4..1023, checked on every use: the frame's checksum covers the seal
// and the stamp (the image's first 8 bytes) and binds them to this log,
// this frame and this page.  A commit record's header copy has a checksum
// of its fields alone, so its frame's covers the whole image.
uint64_t frame_checksum(const uint8_t* image, uint32_t page, uint32_t sequence, const LogHead& head,
                        uint64_t index) {
    // Sequence and page fill separate halves of one word: sequence 2 and page 5 give
    // 0x0000000200000005. The widening to 64 bits has to come before the shift, since shifting a
    // 32-bit value by 32 is undefined.
    const uint64_t seed = head.identity ^ (head.salt * 0x9E3779B97F4A7C15ull) ^
                          (index * 0xC2B2AE3D27D4EB4Full) ^ (uint64_t{sequence} << 32 | page);
    return checksum64(image, page == 0 ? PAGE_SIZE : LOG_SEALED_BYTES, seed);
}

}  // namespace

void encode_log_head(const LogHead& head, uint8_t* bytes) {
    std::memset(bytes, 0, LOG_HEAD_SIZE);
    store_u64(bytes + HEAD_MAGIC_AT, LOG_MAGIC);
    store_u64(bytes + HEAD_IDENTITY_AT, head.identity);
    store_u64(bytes + HEAD_SEQUENCE_AT, head.sequence);
    store_u64(bytes + HEAD_PAGE_COUNT_AT, head.page_count);
    store_u64(bytes + HEAD_SALT_AT, head.salt);
    // Stored last because it covers bytes 0 to 39, the magic and all four fields.
    store_u64(bytes + HEAD_CHECKSUM_AT, checksum64(bytes, HEAD_CHECKSUM_AT, HEAD_SEED));
}

bool starts_as_log(const uint8_t* bytes, size_t size) {
    return size >= 8 && load_u64(bytes + HEAD_MAGIC_AT) == LOG_MAGIC;
}

bool decode_log_head(const uint8_t* bytes, size_t size, LogHead* head) {
    // The size test comes first so that the loads after it stay inside the buffer. On failure
    // `head` is left untouched.
    if (size < LOG_HEAD_SIZE || !starts_as_log(bytes, size) ||
        load_u64(bytes + HEAD_CHECKSUM_AT) != checksum64(bytes, HEAD_CHECKSUM_AT, HEAD_SEED)) {
        return false;
    }
    head->identity = load_u64(bytes + HEAD_IDENTITY_AT);
    head->sequence = load_u64(bytes + HEAD_SEQUENCE_AT);
    head->page_count = load_u64(bytes + HEAD_PAGE_COUNT_AT);
    head->salt = load_u64(bytes + HEAD_SALT_AT);
    return true;
}

void seal_log_frame(uint8_t* frame, uint32_t page, uint32_t sequence, const LogHead& head,
                    uint64_t index) {
    store_u32(frame + FRAME_PAGE_AT, page);
    store_u32(frame + FRAME_SEQUENCE_AT, sequence);
    store_u64(frame + FRAME_CHECKSUM_AT,
              frame_checksum(frame + LOG_FRAME_HEAD_SIZE, page, sequence, head, index));
}

bool check_log_frame(const uint8_t* frame, const LogHead& head, uint64_t index, uint32_t* page,
                     uint32_t* sequence) {
    // Both values are unproven until the checksum, seeded with them, matches, so the outputs are
    // set only after that. The index is not stored in the frame: one sealed as frame 3 and read as
    // frame 4 gets another seed and fails.
    const uint32_t p = load_u32(frame + FRAME_PAGE_AT);
    const uint32_t s = load_u32(frame + FRAME_SEQUENCE_AT);
    if (load_u64(frame + FRAME_CHECKSUM_AT) !=
        frame_checksum(frame + LOG_FRAME_HEAD_SIZE, p, s, head, index))
        return false;
    *page = p;
    *sequence = s;
    return true;
}

void encode_commit_record(const Meta& next, uint8_t* frame) {
    // This clears the frame head too, so sealing before this call would be lost.
    std::memset(frame, 0, LOG_FRAME_SIZE);
    encode_meta(next, frame + LOG_FRAME_HEAD_SIZE);
    std::memcpy(frame + LOG_FRAME_HEAD_SIZE + META_COPY_SIZE, frame + LOG_FRAME_HEAD_SIZE,
                META_COPY_SIZE);
}

bool commit_record_header(const uint8_t* frame, const Meta& committed, Meta* header) {
    // The first half that passes wins, and `header` is written only then.
    for (uint32_t half = 0; half < 2; ++half) {
        Meta m;
        if (decode_meta(frame + LOG_FRAME_HEAD_SIZE + half * META_COPY_SIZE, &m) ==
                MetaKind::VALID &&
            m.identity == committed.identity &&
            m.dictionary_digest == committed.dictionary_digest) {
            *header = m;
            return true;
        }
    }
    return false;
}

bool is_later_commit_record(const uint8_t* frame, const Meta& committed) {
    Meta record;
    // Strictly later: with a committed sequence of 7, a record of 7 does not count and one of 8
    // does.
    return commit_record_header(frame, committed, &record) && record.sequence > committed.sequence;
}

}  // namespace vtl
