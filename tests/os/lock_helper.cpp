// A second process for the lock tests: opens the file named by its argument
// through the operating system's file seam, takes the exclusive lock and
// ends with the status of the first step that failed (0 when it got the
// lock).  It ends without closing the file, so that the lock goes with the
// process.
#include <cstdlib>
#include <memory>

#include "file.h"

int main(int argc, char** argv) {
    if (argc != 2) return VTL_BAD_ARGUMENT;
    std::unique_ptr<vtl::File> file;
    const vtl_status opened = vtl::os_file_system().open(argv[1], false, &file);
    if (opened != VTL_OK) return opened;
    const vtl_status locked = file->lock_exclusive();
    static_cast<void>(file.release());  // the end of the process releases the lock
    std::exit(locked);
}
