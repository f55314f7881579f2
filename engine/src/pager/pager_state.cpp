// What of a Pager needs the system's files whole: its state's making and
// ending, and the calls on its file that the layers above may make.
#include "file.h"
#include "pager.h"

namespace vtl {

PagerState::PagerState() = default;
PagerState::~PagerState() = default;

vtl_status Pager::identify_file(FileIdentity* id) {
    return file->identify(id);
}

void Pager::close_files() {
    log_file.reset();
    file.reset();
}

}  // namespace vtl
