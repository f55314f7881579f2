// The database a file belongs to.  A database's dictionary holds its name,
// and the header keeps the dictionary's digest alone: the name is told by
// the digests of the names it could be, the file's own first.
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "meta.h"
#include "tool.h"

namespace {

// The benchmark's database: the usual source of a copy under another name.
constexpr const char* PROGRAM_DATABASE = "lumo71_db";

bool digest_of(const std::string& name, uint64_t* digest) {
    uint8_t image[VTL_DICTIONARY_IMAGE_LENGTH];
    if (vtl_dictionary_image(name.c_str(), image, sizeof image) != VTL_OK) return false;
    *digest = vtl::dictionary_digest_of(image, sizeof image);
    return true;
}

}  // namespace

DatabaseName database_name(const std::string& path, const vtl::Inspection& view) {
    DatabaseName result;
    std::string base = std::filesystem::path(path).filename().string();
    const std::string suffix = ".d0";
    if (base.size() > suffix.size() &&
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
        base.resize(base.size() - suffix.size());
    result.file_name = base;
    if (view.header != vtl::HeaderState::COMMITTED) return result;
    result.header = true;
    for (const std::string& candidate : {base, std::string(PROGRAM_DATABASE)}) {
        uint64_t digest = 0;
        if (digest_of(candidate, &digest) && digest == view.meta.dictionary_digest) {
            result.known = true;
            result.name = candidate;
            result.own = candidate == base;
            return result;
        }
    }
    return result;
}

std::string database_name_text(const DatabaseName& name) {
    if (name.own) return name.name + ", the file's own name";
    if (name.known)
        return name.name + ": opens as " + name.name + " (" + name.name + ".d0) only, not as " +
               name.file_name;
    return "not " + name.file_name +
           ": made under another name, which the header does not hold; it opens under that "
           "name only";
}

std::string database_name_note(const DatabaseName& name) {
    if (!name.header || name.own) return "";
    if (name.known)
        return "the database is " + name.name + ": it opens as " + name.name + " (" + name.name +
               ".d0) only, not under this file's name";
    return "the database was made under another name than this file's, which the header does "
           "not hold: it opens under that name only";
}
