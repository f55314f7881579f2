// The decision of what the next open does with a redo log, as a pure
// function of the bytes: one table of logs built here in memory, each with
// the fate the open acts on and the inspector reports, and the state a
// roll forward leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "format.h"
#include "log_frame.h"
#include "log_scan.h"
#include "meta.h"
#include "page.h"

namespace {

using vtl::LogFate;
using Bytes = std::vector<uint8_t>;

// A log's bytes in memory, all of them data.
class MemoryBytes final : public vtl::JournalBytes {
  public:
    // The vector is kept by reference, so it must outlive this reader and keep its size while a
    // scan runs.
    explicit MemoryBytes(const Bytes& bytes) : bytes_(bytes) {}
    // A read that crosses the end is short and one at or past it gets 0 bytes. Both return VTL_OK,
    // so the end of the log shows only in `*got`.
    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        *got = offset >= bytes_.size() ? 0 : std::min<size_t>(n, bytes_.size() - offset);
        if (*got > 0) std::memcpy(buffer, bytes_.data() + offset, *got);
        return VTL_OK;
    }
    // There are no gaps here: data starts at the offset asked for and runs to the end. At or past
    // the end both results equal the size, which leaves an empty range.
    vtl_status next_data(uint64_t offset, uint64_t* data, uint64_t* hole) override {
        *data = std::min<uint64_t>(offset, bytes_.size());
        *hole = bytes_.size();
        return VTL_OK;
    }

  private:
    const Bytes& bytes_;
};

// The file's header: identity 77, commit 5 of 3 pages.
vtl::Meta header() {
    vtl::Meta m;
    m.identity = 77;
    m.sequence = 5;
    m.page_count = 3;
    m.record_count = 100;
    // One past the last page, so no page has room.
    m.free_hint = 4;
    m.dictionary_digest = 0x1234;
    return m;
}

// A log from the header's state, appended to commit by commit.
struct LogBuilder {
    vtl::LogHead head;
    Bytes bytes;
    // Frames appended so far, which is also the number the next frame is sealed with, counted from
    // 0.
    uint64_t frames = 0;

    explicit LogBuilder(const vtl::Meta& base) {
        head.identity = base.identity;
        head.sequence = base.sequence;
        head.page_count = base.page_count;
        head.salt = 0xABCDEF;
        bytes.resize(vtl::LOG_HEAD_SIZE);
        vtl::encode_log_head(head, bytes.data());
    }
    uint8_t* frame_at(uint64_t k) { return bytes.data() + vtl::log_frame_offset(k); }
    void page(uint32_t number, uint32_t sequence) {
        // Growing the vector may move its bytes, so the frame's address is taken only afterwards.
        bytes.resize(bytes.size() + vtl::LOG_FRAME_SIZE);
        uint8_t* frame = frame_at(frames);
        std::memset(frame, 0, vtl::LOG_FRAME_SIZE);
        vtl::seal_page(frame + vtl::LOG_FRAME_HEAD_SIZE, number, sequence);
        vtl::seal_log_frame(frame, number, sequence, head, frames++);
    }
    void record(const vtl::Meta& next) {
        bytes.resize(bytes.size() + vtl::LOG_FRAME_SIZE);
        uint8_t* frame = frame_at(frames);
        vtl::encode_commit_record(next, frame);
        // Page number 0 sets a commit record apart from page frames, whose numbers start at 1
        // here.
        vtl::seal_log_frame(frame, 0, static_cast<uint32_t>(next.sequence), head, frames++);
    }
};

// Commit 6 rewrites pages 1 and 2; commit 7 rewrites page 2 and appends 4.
LogBuilder two_commits() {
    LogBuilder log(header());
    vtl::Meta next = header();
    next.sequence = 6;
    log.page(1, 6);
    log.page(2, 6);
    log.record(next);
    next.sequence = 7;
    next.page_count = 4;
    log.page(2, 7);
    log.page(4, 7);
    log.record(next);
    return log;
}

struct Case {
    const char* name;
    std::function<LogBuilder()> make;
    LogFate fate;
    uint64_t last_sequence;  // of a roll forward
    // Data pages the database file itself holds; the default matches the header's page count.
    uint64_t file_pages = 3;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

LogBuilder with_head(uint64_t identity, uint64_t sequence, uint64_t pages) {
    vtl::Meta base = header();
    base.identity = identity;
    base.sequence = sequence;
    base.page_count = pages;
    LogBuilder log(base);
    return log;
}

// The first four logs are heads alone, judged against identity 77, sequence 5 and 3 pages. Only a
// lower sequence of the same file is stale; an equal sequence with 4 pages is kept aside like a
// foreign log.
const Case CASES[] = {
    {"another_files_log", [] { return with_head(78, 5, 3); }, LogFate::KEEP_ASIDE, 0},
    {"a_later_state", [] { return with_head(77, 6, 3); }, LogFate::KEEP_ASIDE, 0},
    {"this_state_with_other_pages", [] { return with_head(77, 5, 4); }, LogFate::KEEP_ASIDE, 0},
    {"an_older_state", [] { return with_head(77, 4, 3); }, LogFate::REMOVE_STALE, 0},
    {"head_alone", [] { return LogBuilder(header()); }, LogFate::REMOVE_TORN, 0},
    {"frames_without_a_record",
     [] {
         LogBuilder log(header());
         log.page(1, 6);
         return log;
     },
     LogFate::REMOVE_TORN, 0},
    {"two_whole_commits", two_commits, LogFate::ROLL_FORWARD, 7},
    {"the_last_record_torn",
     [] {
         LogBuilder log = two_commits();
         uint8_t* record = log.frame_at(5) + vtl::LOG_FRAME_HEAD_SIZE;
         // With its record zeroed from byte 30 on, commit 7 is lost and the roll forward stops at
         // commit 6.
         std::fill(record + 30, record + vtl::PAGE_SIZE, 0);
         return log;
     },
     LogFate::ROLL_FORWARD, 6},
    {"a_bit_flipped_in_the_last_record",
     [] {
         LogBuilder log = two_commits();
         // Unlike the torn record above, a single changed bit does not cost the commit: 7 is still
         // reached.
         log.frame_at(5)[vtl::LOG_FRAME_HEAD_SIZE + 40] ^= 1;
         return log;
     },
     LogFate::ROLL_FORWARD, 7},
    {"the_tail_cut_inside_a_frame",
     [] {
         LogBuilder log = two_commits();
         // Frame 4 keeps 100 bytes and frame 5 is gone, so commit 7 has no record.
         log.bytes.resize(vtl::log_frame_offset(4) + 100);
         return log;
     },
     LogFate::ROLL_FORWARD, 6},
    {"a_synced_frame_rotted",
     [] {
         LogBuilder log = two_commits();
         // Frame 0 belongs to commit 6, and the whole commit 7 follows it. Damage there is no torn
         // tail, so the log is not cut back.
         log.frame_at(0)[vtl::LOG_FRAME_HEAD_SIZE + 200] ^= 1;
         return log;
     },
     LogFate::DAMAGED, 0},
    {"a_frame_taken_out",
     [] {
         LogBuilder log = two_commits();
         // Frames 4 and 5 move down to places 3 and 4 but keep the numbers they were sealed with.
         log.bytes.erase(log.bytes.begin() + vtl::log_frame_offset(3),
                         log.bytes.begin() + vtl::log_frame_offset(4));
         return log;
     },
     LogFate::DAMAGED, 0},
    {"pages_neither_file_nor_log_holds", two_commits, LogFate::DAMAGED, 0, 2},
};

class LogDecision : public testing::TestWithParam<Case> {};

TEST_P(LogDecision, IsTheFateTheOpenActsOn) {
    const Case& c = GetParam();
    const LogBuilder log = c.make();
    MemoryBytes bytes(log.bytes);
    // Room for four frames, fewer than the six of two_commits, so the longer logs cannot be held
    // in one piece.
    std::vector<uint8_t> buffer(4 * vtl::LOG_FRAME_SIZE);
    const vtl::LogScanSpace space{buffer.data(), 4, vtl::MAX_LOG_FRAMES, c.file_pages};
    vtl::LogDecision decision;
    ASSERT_EQ(vtl::decide_log(bytes, log.bytes.size(), log.head, header(), space, &decision),
              VTL_OK);
    EXPECT_EQ(decision.fate, c.fate);
    if (c.fate != LogFate::ROLL_FORWARD) return;
    const vtl::LogState& state = decision.state;
    EXPECT_EQ(state.last.sequence, c.last_sequence);
    // Each page's newest frame among the whole commits.
    const uint32_t* page2 = state.index.find(2);
    ASSERT_NE(page2, nullptr);
    // Page 2 is in both commits: frame 3 is its newest copy after commit 7, frame 1 when only
    // commit 6 counts. Page 4 comes with commit 7 alone, so it must be absent from the index
    // otherwise.
    EXPECT_EQ(*page2, c.last_sequence == 7 ? 3u : 1u);
    EXPECT_EQ(state.index.find(4) != nullptr, c.last_sequence == 7);
}

INSTANTIATE_TEST_SUITE_P(Logs, LogDecision, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
