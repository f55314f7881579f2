// The POSIX file layer under failing system calls: pread, pwrite, the sync
// (fdatasync or fsync, whichever the layer uses) and ftruncate are wrapped
// at link time (-Wl,--wrap), so the layer's own code meets each errno from
// the system call itself and must name it with the engine's status.  A
// failure is reported after one call, never retried; EINTR is retried.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "file.h"
#include "temp_dir.h"

namespace {

enum class Call { READ, WRITE, SYNC, TRUNCATE };

// The fault armed for the next calls of one kind: `error` for the first
// `failures` of them (-1: all), the real call after that.
struct Fault {
    Call call = Call::READ;
    bool armed = false;
    int error = 0;
    int failures = 0;
    int calls = 0;  // calls of the kind made while armed
};
Fault fault;

// Whether this call of `call` fails; sets errno when it does.
bool strike(Call call) {
    if (!fault.armed || fault.call != call) return false;
    ++fault.calls;
    if (fault.failures == 0) return false;
    if (fault.failures > 0) --fault.failures;
    errno = fault.error;
    return true;
}

}  // namespace

// With 64-bit file offsets the C library's headers may name the calls
// pread64, pwrite64 and ftruncate64: both names are wrapped.
extern "C" {
ssize_t __real_pread(int fd, void* buffer, size_t n, off_t offset);
ssize_t __real_pread64(int fd, void* buffer, size_t n, off_t offset);
ssize_t __real_pwrite(int fd, const void* buffer, size_t n, off_t offset);
ssize_t __real_pwrite64(int fd, const void* buffer, size_t n, off_t offset);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_ftruncate(int fd, off_t size);
int __real_ftruncate64(int fd, off_t size);

ssize_t __wrap_pread(int fd, void* buffer, size_t n, off_t offset) {
    return strike(Call::READ) ? -1 : __real_pread(fd, buffer, n, offset);
}
ssize_t __wrap_pread64(int fd, void* buffer, size_t n, off_t offset) {
    return strike(Call::READ) ? -1 : __real_pread64(fd, buffer, n, offset);
}
ssize_t __wrap_pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    return strike(Call::WRITE) ? -1 : __real_pwrite(fd, buffer, n, offset);
}
ssize_t __wrap_pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
    return strike(Call::WRITE) ? -1 : __real_pwrite64(fd, buffer, n, offset);
}
int __wrap_fsync(int fd) {
    return strike(Call::SYNC) ? -1 : __real_fsync(fd);
}
int __wrap_fdatasync(int fd) {
    return strike(Call::SYNC) ? -1 : __real_fdatasync(fd);
}
int __wrap_ftruncate(int fd, off_t size) {
    return strike(Call::TRUNCATE) ? -1 : __real_ftruncate(fd, size);
}
int __wrap_ftruncate64(int fd, off_t size) {
    return strike(Call::TRUNCATE) ? -1 : __real_ftruncate64(fd, size);
}
}

namespace {

struct Case {
    const char* name;
    Call call;
    int error;
    int failures;
    vtl_status expected;
    int calls;  // how many calls the layer makes
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case CASES[] = {
    {"pread_ENOSPC", Call::READ, ENOSPC, -1, VTL_DISK_FULL, 1},
    {"pread_EROFS", Call::READ, EROFS, -1, VTL_READ_ONLY, 1},
    {"pread_ENOMEM", Call::READ, ENOMEM, -1, VTL_NO_MEMORY, 1},
    {"pread_EIO", Call::READ, EIO, -1, VTL_IO_ERROR, 1},
    {"pread_EINTR_once", Call::READ, EINTR, 1, VTL_OK, 2},
    {"pwrite_ENOSPC", Call::WRITE, ENOSPC, -1, VTL_DISK_FULL, 1},
    {"pwrite_EDQUOT", Call::WRITE, EDQUOT, -1, VTL_DISK_FULL, 1},
    {"pwrite_EROFS", Call::WRITE, EROFS, -1, VTL_READ_ONLY, 1},
    {"pwrite_ENOMEM", Call::WRITE, ENOMEM, -1, VTL_NO_MEMORY, 1},
    {"pwrite_EIO", Call::WRITE, EIO, -1, VTL_IO_ERROR, 1},
    {"pwrite_EINTR_once", Call::WRITE, EINTR, 1, VTL_OK, 2},
    {"sync_ENOSPC", Call::SYNC, ENOSPC, -1, VTL_DISK_FULL, 1},
    {"sync_EROFS", Call::SYNC, EROFS, -1, VTL_READ_ONLY, 1},
    {"sync_ENOMEM", Call::SYNC, ENOMEM, -1, VTL_NO_MEMORY, 1},
    {"sync_EIO", Call::SYNC, EIO, -1, VTL_IO_ERROR, 1},
    {"sync_EINTR_once", Call::SYNC, EINTR, 1, VTL_OK, 2},
    {"ftruncate_ENOSPC", Call::TRUNCATE, ENOSPC, -1, VTL_DISK_FULL, 1},
    {"ftruncate_EROFS", Call::TRUNCATE, EROFS, -1, VTL_READ_ONLY, 1},
    {"ftruncate_ENOMEM", Call::TRUNCATE, ENOMEM, -1, VTL_NO_MEMORY, 1},
    {"ftruncate_EIO", Call::TRUNCATE, EIO, -1, VTL_IO_ERROR, 1},
    {"ftruncate_EINTR_once", Call::TRUNCATE, EINTR, 1, VTL_OK, 2},
};

class SystemErrors : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        fault = Fault{};
        ASSERT_EQ(vtl::os_file_system().open(dir_.file("f"), true, &file_), VTL_OK);
        ASSERT_EQ(file_->write_at(0, old_.data(), old_.size()), VTL_OK);
    }
    void TearDown() override { fault = Fault{}; }

    // The file's operation of the case's kind.
    vtl_status call(Call kind) {
        switch (kind) {
            case Call::READ: {
                size_t got = 0;
                read_.assign(old_.size(), 0);
                const vtl_status s = file_->read_at(0, read_.data(), read_.size(), &got);
                read_.resize(got);
                return s;
            }
            case Call::WRITE:
                return file_->write_at(0, new_.data(), new_.size());
            case Call::SYNC:
                return file_->sync();
            case Call::TRUNCATE:
                return file_->truncate(old_.size() / 2);
        }
        return VTL_INTERNAL;
    }

    temp_dir dir_;
    std::unique_ptr<vtl::File> file_;
    const std::vector<uint8_t> old_ = std::vector<uint8_t>(4096, 0x11);
    const std::vector<uint8_t> new_ = std::vector<uint8_t>(4096, 0x22);
    std::vector<uint8_t> read_;
};

TEST_P(SystemErrors, EachErrnoIsNamedByItsStatusAndOnlyEINTRIsRetried) {
    const Case& c = GetParam();
    fault.call = c.call;
    fault.error = c.error;
    fault.failures = c.failures;
    fault.armed = true;
    const vtl_status status = call(c.call);
    fault.armed = false;
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(fault.calls, c.calls) << "calls of the system call";

    // What a retried call did is done; a failed one changed nothing the
    // file layer can see, and the file works on.
    uint64_t size = 0;
    ASSERT_EQ(file_->size(&size), VTL_OK);
    if (c.call == Call::TRUNCATE && c.expected == VTL_OK) {
        EXPECT_EQ(size, old_.size() / 2);
    } else {
        EXPECT_EQ(size, old_.size());
    }
    if (c.call == Call::READ && c.expected == VTL_OK) {
        EXPECT_EQ(read_, old_);
    }
    ASSERT_EQ(call(Call::READ), VTL_OK);
    const std::vector<uint8_t>& expected =
        c.call == Call::WRITE && c.expected == VTL_OK ? new_ : old_;
    EXPECT_EQ(read_, std::vector<uint8_t>(expected.begin(), expected.begin() + size));
    EXPECT_EQ(file_->sync(), VTL_OK);
}

INSTANTIATE_TEST_SUITE_P(Calls, SystemErrors, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
