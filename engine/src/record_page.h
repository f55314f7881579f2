// The records of a data page: the record layer's check of what its slots
// hold, made once per cached page, on its first use (the pager checks only
// the page's seal).
#pragma once

#include <cstdint>

namespace vtl {

// Bitmap and slots agree: no bit beyond the last slot, live slots hold a
// record of `record_type`, free slots are zero.
bool slots_agree(const uint8_t* page, uint16_t record_type);

}  // namespace vtl
