// Reading the file beside a database for the decisions of what the next
// open does with it (log_scan.h, journal_scan.h), through the pager's file
// or the inspector's, which this layer does not know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vtl.h"

namespace vtl {

// The bytes of the file at the journal's name (a redo log, or a rollback
// journal of the second format) as the decisions of its fate read them:
// the pager's file or the inspector's read-only one.  next_data gives the next run of data at or
// after `offset`, [*data, *hole), so that holes cost nothing to pass.
class JournalBytes {
  public:
    virtual vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) = 0;
    virtual vtl_status next_data(uint64_t offset, uint64_t* data, uint64_t* hole) = 0;

  protected:
    ~JournalBytes() = default;
};

// JournalBytes over any file type with the same two calls (the pager's file,
// the inspector's read-only one), which this layer does not know.
template <typename File>
class JournalBytesOf final : public JournalBytes {
  public:
    explicit JournalBytesOf(File& file) : file_(file) {}
    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override {
        return file_.read_at(offset, buffer, n, got);
    }
    vtl_status next_data(uint64_t offset, uint64_t* data, uint64_t* hole) override {
        return file_.next_data(offset, data, hole);
    }

  private:
    File& file_;
};

}  // namespace vtl
