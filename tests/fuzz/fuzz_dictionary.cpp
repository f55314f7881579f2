// Fuzz target: any dictionary image, of any length, handed to vtl_db_open.
// The open either refuses it with a status or opens a database that then
// works; no byte past the given length is read (the fuzzer's buffer ends
// there, and AddressSanitizer watches it).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crash_file_system.h"
#include "testing_hooks.h"
#include "vtl.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vtl_test::CrashFileSystem disk;
    vtl::use_file_system(&disk);
    vtl_tfs tfs = nullptr;
    vtl_task task = nullptr;
    require(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE) == VTL_OK);
    require(vtl_task_open(&task) == VTL_OK);

    // An image of exactly `size` bytes, so that reading past it is caught.
    std::vector<uint8_t> image(data, data + size);
    vtl_status s = vtl_db_open("lumo71_db", "x", image.empty() ? nullptr : image.data(),
                               static_cast<int32_t>(image.size()), task);
    if (s == VTL_OK) {
        // Whatever the image described, the database it opened works.
        require(vtl_db_initialize(task, VTL_OPEN_DB) == VTL_OK);
        uint8_t buffer[64] = {1};
        s = vtl_rec_create(SIMPLE_RECORD, buffer, task, VTL_OPEN_DB);
        require(s == VTL_OK || s == VTL_BAD_RECORD_TYPE);
        if (s == VTL_OK) {
            require(vtl_rec_first(SIMPLE_RECORD, task, VTL_OPEN_DB) == VTL_OK);
            require(vtl_rec_read(buffer, task, VTL_OPEN_DB) == VTL_OK);
        }
        require(vtl_db_check(task, VTL_OPEN_DB) == VTL_OK);
    }
    vtl_db_close(task);
    vtl_task_close(task);
    vtl_tfs_term(tfs);
    vtl::use_file_system(nullptr);
    return 0;
}
