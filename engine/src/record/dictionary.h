// The dictionary image that a database is opened with.
#pragma once

#include <cstdint>
#include <string>

#include "vtl.h"

namespace vtl {

struct Dictionary {
    std::string file_name;  // the database file, "<database name>.d0"
    uint64_t digest = 0;    // of the whole image; the file records it
};

// Parses and checks the whole image against its stated length without
// reading a byte beyond it.  VTL_DICTIONARY_LENGTH when the length differs
// from the image's own, VTL_BAD_DICTIONARY when the image is malformed or
// states a layout that this engine's file format does not hold.
vtl_status parse_dictionary(const void* image, int32_t length, Dictionary* dictionary);

// Writes the image of a database `name` that holds the one record type
// `simple` (int_col, sysnulls_) into `image`, which has room for
// `capacity` bytes: VTL_DICTIONARY_IMAGE_LENGTH of them.  VTL_BAD_NAME for
// a name that vtl_db_open would refuse, VTL_BAD_ARGUMENT for a null
// pointer or too little room; nothing is written then.
vtl_status build_dictionary_image(const char* name, void* image, int32_t capacity);

}  // namespace vtl
