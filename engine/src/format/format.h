// The on-disk format of a database file, its redo log and the rollback
// journal of the second format.  FORMAT.md
// beside the engine describes the same layout in prose; keep them in step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtl {

// Page geometry.  The dictionary states it, and the engine accepts only
// dictionaries that state exactly this one, so the hot paths work with
// constants.
constexpr uint32_t PAGE_SIZE = 1024;
constexpr uint32_t SLOTS_PER_PAGE = 63;
constexpr uint32_t SLOT_SIZE = 16;
constexpr uint32_t PAGE_HEADER_SIZE = 16;
static_assert(PAGE_HEADER_SIZE + SLOTS_PER_PAGE * SLOT_SIZE == PAGE_SIZE);

// The stored record: the engine's 10-byte leading part, then the fields.
constexpr uint32_t LEADING_SIZE = 10;
constexpr uint32_t RECORD_SIZE = 15;
constexpr uint32_t FIELDS_SIZE = RECORD_SIZE - LEADING_SIZE;
static_assert(RECORD_SIZE <= SLOT_SIZE);

// Data page header: checksum (u32) of bytes 4..1023 seeded with the page
// number; stamp (u32): the commit that wrote the page; occupancy (u64):
// bit i set when slot i holds a record.
constexpr size_t PAGE_CHECKSUM_AT = 0;
constexpr size_t PAGE_STAMP_AT = 4;
constexpr size_t PAGE_BITMAP_AT = 8;
constexpr uint64_t FULL_BITMAP = (uint64_t{1} << SLOTS_PER_PAGE) - 1;

// Leading part of a stored record: record type number (u16) at 0, state at
// 2, zero bytes 3..9.  A free slot is 16 zero bytes.
constexpr size_t RECORD_TYPE_AT = 0;
constexpr size_t RECORD_STATE_AT = 2;
constexpr uint8_t RECORD_LIVE = 1;

// Page 0 is the header page; its two halves hold the two copies of the
// header ("meta").  A commit writes the copy that does not hold the header
// it replaces.
constexpr uint32_t META_COPY_SIZE = PAGE_SIZE / 2;
constexpr uint64_t META_MAGIC = 0x31424454564C5456ull;  // "VTLVTDB1"
// Commits write version 3 (changed committed pages go through the redo
// log); files of version 2 (the rollback journal) still open, and their
// first commit writes version 3.
constexpr uint32_t FORMAT_VERSION = 3;
constexpr uint32_t JOURNAL_FORMAT_VERSION = 2;

// The highest data page number: pages are numbered in 32 bits, and so are
// the stamps, which is why commits stop at the same bound.
constexpr uint32_t MAX_PAGES = 0xFFFFFFF0u;
constexpr uint64_t MAX_SEQUENCE = 0xFFFFFFF0u;

// The journal: a 40-byte head (magic, the file's identity, the sequence
// and page count of the state it restores, checksum), then entries of a
// 16-byte entry head (page number u64, checksum u64 of the image seeded
// with the identity, the sequence and the page number) and the page's
// 1,024-byte original image.
constexpr uint64_t JOURNAL_MAGIC = 0x324C4E524A4C5456ull;  // "VTLJRNL2"
constexpr uint32_t JOURNAL_HEAD_SIZE = 40;
constexpr uint32_t JOURNAL_ENTRY_HEAD_SIZE = 16;
constexpr uint32_t JOURNAL_ENTRY_SIZE = JOURNAL_ENTRY_HEAD_SIZE + PAGE_SIZE;

// The redo log, at the journal's name: a 48-byte head (magic, the file's
// identity, the sequence and page count of the state the file's header
// holds, the log's salt, checksum), then frames of a 16-byte frame head
// (page number u32, 0 for a commit record; the sequence u32 of the commit
// the frame belongs to; checksum u64, seeded with the identity, the salt,
// the frame's index, its page and its sequence, of a page image's seal and
// stamp, its first LOG_SEALED_BYTES, or of a commit record's whole image)
// and a 1,024-byte image: a page's new image, sealed as in the file, or a
// commit record's new header copy.
constexpr uint64_t LOG_MAGIC = 0x33474F4C574C5456ull;  // "VTLWLOG3"
constexpr uint32_t LOG_HEAD_SIZE = 48;
constexpr uint32_t LOG_FRAME_HEAD_SIZE = 16;
constexpr uint32_t LOG_FRAME_SIZE = LOG_FRAME_HEAD_SIZE + PAGE_SIZE;
constexpr uint32_t LOG_SEALED_BYTES = 8;
// A log holds fewer frames than this, commit records included: a session
// numbers them in 32 bits in its index of each page's newest frame.
constexpr uint64_t MAX_LOG_FRAMES = 0xFFFFFFFFull;

constexpr uint64_t log_frame_offset(uint64_t index) {
    return LOG_HEAD_SIZE + index * LOG_FRAME_SIZE;
}

constexpr uint64_t page_offset(uint32_t page_number) {
    return static_cast<uint64_t>(page_number) * PAGE_SIZE;
}

inline uint8_t* slot_at(uint8_t* page, uint32_t slot) {
    return page + PAGE_HEADER_SIZE + slot * SLOT_SIZE;
}
inline const uint8_t* slot_at(const uint8_t* page, uint32_t slot) {
    return page + PAGE_HEADER_SIZE + slot * SLOT_SIZE;
}

}  // namespace vtl
