// The records of a data page: the record layer's check of what its slots
// hold, made once per cached page, on its first use (the pager checks only
// the page's seal).
#pragma once

#include <cstdint>

#include "page.h"

namespace vtl {

// Bitmap and slots agree: no bit beyond the last slot, live slots hold a
// record of `record_type`, free slots are zero.
bool slots_agree(const uint8_t* page, uint16_t record_type);

// Every check of a page image read from disk, the pager's (find_page_fault)
// and then the slots of `simple` records: the first that fails, or NONE.
// For tools that look at a whole file.
PageFault find_record_page_fault(const uint8_t* page, uint32_t page_number, uint32_t latest_stamp);

}  // namespace vtl
