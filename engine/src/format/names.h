// Database names and the files they become.
#pragma once

#include <string>

namespace vtl {

// The longest database name accepted.
constexpr size_t MAX_NAME_LENGTH = 64;

// True for a plain file name that stays in the database folder: letters,
// digits, '_', '-' and '.', not starting with '.', no "..", no separator,
// no drive, and not a device name of any system we run on.
bool is_plain_name(const std::string& name);

// The file that the dictionary names must be "<database name>.d0".
std::string file_name_of(const std::string& database_name);

// Databases live in the engine's database folder, the current working
// directory at open; paths are relative to it.
std::string journal_name_of(const std::string& file_name);

}  // namespace vtl
