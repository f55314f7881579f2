// The kinds of file operations that the test file systems count, fail or
// crash at.  A mask of kinds selects which operations a plan counts.
#pragma once

#include <cstdint>

namespace vtl_test {

enum class FsOp : unsigned { open, read, write, sync, truncate, remove };
constexpr unsigned FS_OP_COUNT = 6;

using FsOpMask = unsigned;
constexpr FsOpMask op_bit(FsOp op) {
    return 1u << static_cast<unsigned>(op);
}
constexpr FsOpMask ALL_OPS = (1u << FS_OP_COUNT) - 1;
// The operations that change what is on disk.
constexpr FsOpMask MUTATING_OPS =
    op_bit(FsOp::write) | op_bit(FsOp::sync) | op_bit(FsOp::truncate) | op_bit(FsOp::remove);

const char* fs_op_name(FsOp op);

// Counts operations of the kinds in a mask; `hit` is true at the k-th
// counted operation (and after it, when `persistent`).
struct OpTrigger {
    FsOpMask kinds = 0;
    uint64_t k = 0;  // 1-based; 0 disarms
    bool persistent = false;
    uint64_t counted = 0;

    bool hit(FsOp op) {
        if (k == 0 || (kinds & op_bit(op)) == 0) return false;
        ++counted;
        return counted == k || (persistent && counted > k);
    }
};

}  // namespace vtl_test
