// The dictionary of lumo71_db, byte for byte: 424 bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace engine_test {

std::vector<uint8_t> dictionary_image();

}  // namespace engine_test
