// The part of the process runner that both halves share.
#include "process.h"

process_result run_process(const process_options& options, int timeout_ms) {
    process_result result;
    child_process* child = start_process(options, &result.error);
    if (child == nullptr) return result;
    return finish_process(child, timeout_ms);
}
