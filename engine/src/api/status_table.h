// The texts of every engine status.
#pragma once

#include "vtl.h"

namespace vtl {

// Static, NUL-terminated texts for any integer; unknown codes have texts too.
const char* status_label(vtl_status status);
const char* status_detail(vtl_status status);

}  // namespace vtl
