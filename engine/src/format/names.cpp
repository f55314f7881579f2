/*
 * Tests whether a string can serve as a plain file name, and derives the data file's and journal's
 * names by appending suffixes, without checking their input.
 */
#include "names.h"

#include <cctype>

namespace vtl {
namespace {

// Names that Windows resolves to devices in any folder, with any extension.
bool is_device_name(const std::string& name) {
    // Without a dot, find gives npos and the stem is the whole name; "con.d0" gives "con", then
    // "CON".
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool is_plain_name(const std::string& name) {
    // The 3 extra characters leave room for ".d0", so up to 67 pass. Testing for empty first keeps
    // name[0] and back() valid.
    if (name.empty() || name.size() > MAX_NAME_LENGTH + 3 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    if (name.find("..") != std::string::npos || name.back() == '.') return false;
    return !is_device_name(name);
}

std::string file_name_of(const std::string& database_name) {
    return database_name + ".d0";
}

std::string journal_name_of(const std::string& file_name) {
    return file_name + "-journal";
}

}  // namespace vtl
