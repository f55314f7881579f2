// The redo log's bytes: its head (which file and which state of it the log
// starts from) and its frames (a page's new image, or a commit record
// carrying the new header), encoded and checked; the log's I/O is the
// pager's (pager/log.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "meta.h"

namespace vtl {

struct LogHead {
    uint64_t identity = 0;    // the file it belongs to
    uint64_t sequence = 0;    // the state the file's header held when the log began
    uint64_t page_count = 0;  // that state's data page count
    // Chosen at random for every log begun: a frame of an earlier log left
    // past the end (a reset whose cut was lost) never checks in this one.
    uint64_t salt = 0;
};

void encode_log_head(const LogHead& head, uint8_t* bytes);
// False when the bytes are too short, not a log's head or not whole.
bool decode_log_head(const uint8_t* bytes, size_t size, LogHead* head);
// Whether the bytes start as a log's head does (its magic), whole or not.
bool starts_as_log(const uint8_t* bytes, size_t size);

// Fills the frame head of `frame` (LOG_FRAME_SIZE bytes, the image already
// in place after the head) as frame `index` of the log `head`.
void seal_log_frame(uint8_t* frame, uint32_t page, uint32_t sequence, const LogHead& head,
                    uint64_t index);
// Checks frame `index` of the log `head`: true, with its page and
// sequence, when its checksum matches.  Of a page's frame that covers the
// image's seal and stamp, not the image: check the page's seal too.
bool check_log_frame(const uint8_t* frame, const LogHead& head, uint64_t index, uint32_t* page,
                     uint32_t* sequence);
// Fills the image of a commit record (LOG_FRAME_SIZE bytes, the frame head
// sealed after): the new header as a whole copy in each 512-byte half, so
// that one flipped bit, which fails the frame's checksum, leaves a half
// that checks on its own.  (An engine that wrote the second half zero is
// read the same way, through its first half.)
void encode_commit_record(const Meta& next, uint8_t* frame);
// The header a commit record of the file whose header is `committed` holds
// in either half, read on its own, without the frame head, the log's head
// or the frame's checksum: a whole copy of this file's identity and
// dictionary.  False when neither half is one.
bool commit_record_header(const uint8_t* frame, const Meta& committed, Meta* header);
// Whether `frame` (LOG_FRAME_SIZE bytes at a frame's place) is a commit
// record of the file whose header is `committed`, of a later state, read
// without the log's head (commit_record_header).  A commit record is
// written only once the head and the frames before it were synced, so one
// behind a head that is not whole shows the head rotted since, rather than
// never reached the disk.
bool is_later_commit_record(const uint8_t* frame, const Meta& committed);

}  // namespace vtl
