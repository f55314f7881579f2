// The record layer's check of a cached page's slots against its bitmap, on
// the page's first use (check_records): the format's rule (slots_agree),
// with full and empty pages, which is what walks and loads meet, checked a
// whole slot at a time.
#pragma once

#include <cstdint>

namespace vtl {

// The same answer as slots_agree(page, SIMPLE_RECORD) for every page.
bool simple_slots_agree(const uint8_t* page);

}  // namespace vtl
