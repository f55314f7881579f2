/*
 * Checks a dictionary image given by a caller, and builds one for the record type `simple`.
 * Parsing runs a chain of checks that stops at the first failure, and the order matters: the entry
 * counts give the field count, the name list check uses it to prove the image's length, and the
 * later checks read at fixed offsets relying on that proof. Building writes through the same
 * offset constants into a zeroed buffer, so both directions must change together when the layout
 * does.
 */
#include "dictionary.h"

#include <cstring>
#include <set>

#include "bytes.h"
#include "checksum.h"
#include "format.h"
#include "meta.h"
#include "names.h"

namespace vtl {
namespace {

// Offsets in the image.
constexpr uint32_t HEADER_SIZE = 24;
constexpr uint32_t FILE_ENTRIES_AT = 8;
constexpr uint32_t RECORD_ENTRIES_AT = 10;
constexpr uint32_t FIELD_ENTRIES_AT = 12;
constexpr uint32_t FILE_NAME_AT = 24;
constexpr uint32_t FILE_NAME_END = 304;  // the name and its NUL end before the geometry
constexpr uint32_t SLOTS_AT = 304;
constexpr uint32_t SLOT_SIZE_AT = 306;
constexpr uint32_t PAGE_SIZE_AT = 308;
constexpr uint32_t RECORD_LENGTH_AT = 322;
constexpr uint32_t FIRST_FIELD_AT = 324;
constexpr uint32_t RECORD_FIELDS_AT = 328;
constexpr uint32_t FIELDS_AT = 334;
constexpr uint32_t FIELD_ENTRY_SIZE = 32;
// This and the offsets below count from the start of one field entry, not from the start of the
// image.
constexpr uint32_t FIELD_TYPE_AT = 1;
constexpr uint32_t FIELD_LENGTH_AT = 2;
constexpr uint32_t FIELD_OFFSET_AT = 14;
constexpr uint32_t FIELD_TWIN_LENGTH_AT = 26;
constexpr uint32_t FIELD_TWIN_OFFSET_AT = 28;
constexpr uint32_t MAX_IDENTIFIER = 64;

// A field type letter and the length it implies.
uint32_t length_of_type(uint8_t letter) {
    switch (letter) {
        case 'i':
            return 4;
        case 'c':
            return 1;
        default:
            // No accepted field has length 0, so check_fields refuses an unknown letter even when
            // its entry states 0 too.
            return 0;
    }
}

bool is_identifier(const std::string& s) {
    if (s.empty() || s.size() > MAX_IDENTIFIER) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        // A digit may follow but not lead: "a1" passes, "1a" fails at i = 0.
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// The name list: the record type's name, then each field's, each ended by
// a line feed; `list` excludes the closing NUL.
bool names_are_valid(const uint8_t* list, size_t n, uint32_t field_count) {
    std::set<std::string> fields;
    size_t start = 0;
    uint32_t names = 0;
    for (size_t i = 0; i < n; ++i) {
        if (list[i] != '\n') continue;
        const std::string name(reinterpret_cast<const char*>(list + start), i - start);
        if (!is_identifier(name)) return false;
        // Only field names go into the set, so two fields can't share a name but a field may
        // repeat the record type's name.
        if (names > 0 && !fields.insert(name).second) return false;
        ++names;
        start = i + 1;
    }
    // `start` equals `n` only when the last name has its line feed too. For two fields,
    // "simple\nint_col\nsysnulls_\n" gives three names and start = n = 25.
    return start == n && names == field_count + 1;
}

// The image's tag and its entry counts: one file, one record type, and
// a number of fields that the record has room for.
vtl_status check_entry_counts(const uint8_t* d, uint32_t* field_count) {
    // Six bytes are compared, so the NUL after the five characters is part of the tag.
    if (std::memcmp(d, "ACAL8", 6) != 0) return VTL_BAD_DICTIONARY;
    if (load_u16(d + FILE_ENTRIES_AT) != 1 || load_u16(d + RECORD_ENTRIES_AT) != 1) {
        return VTL_BAD_DICTIONARY;
    }
    *field_count = load_u16(d + FIELD_ENTRIES_AT);
    // An accepted field takes at least one byte, so more fields than FIELDS_SIZE could never fit.
    if (*field_count == 0 || *field_count > FIELDS_SIZE) return VTL_BAD_DICTIONARY;
    return VTL_OK;
}

// The image's own length: the fixed entries, the field entries, and the
// name list up to its NUL, the image's last byte.
vtl_status check_name_list(const uint8_t* d, uint32_t n, uint32_t field_count) {
    const uint32_t list_at = FIELDS_AT + field_count * FIELD_ENTRY_SIZE;
    // Past this test every fixed offset and every field entry lies inside the image, which is why
    // read_file_name, check_geometry and check_fields take no length.
    if (n <= list_at) return VTL_DICTIONARY_LENGTH;
    const void* nul = std::memchr(d + list_at, 0, n - list_at);
    if (nul == nullptr) return VTL_DICTIONARY_LENGTH;
    const uint32_t list_end = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - d);
    // The first NUL must be the last byte, so bytes after it or a NUL inside the list count as a
    // wrong length. With two fields the list starts at 334 + 2 * 32 = 398; 25 characters put the
    // NUL at 423, and n must be 424.
    if (list_end + 1 != n) return VTL_DICTIONARY_LENGTH;
    if (!names_are_valid(d + list_at, list_end - list_at, field_count)) return VTL_BAD_DICTIONARY;
    return VTL_OK;
}

// The file entry: a plain name, NUL-terminated inside its area.
vtl_status read_file_name(const uint8_t* d, std::string* file_name) {
    // The search stops at the end of the 280-byte name area, so a name without a NUL is refused
    // rather than run on into the geometry.
    const void* name_end = std::memchr(d + FILE_NAME_AT, 0, FILE_NAME_END - FILE_NAME_AT);
    if (name_end == nullptr) return VTL_BAD_DICTIONARY;
    file_name->assign(reinterpret_cast<const char*>(d + FILE_NAME_AT),
                      static_cast<const uint8_t*>(name_end) - (d + FILE_NAME_AT));
    return is_plain_name(*file_name) ? VTL_OK : VTL_BAD_DICTIONARY;
}

// The geometry must be the file format's own (which fits together).
vtl_status check_geometry(const uint8_t* d, uint32_t field_count) {
    static_assert(SLOTS_PER_PAGE * SLOT_SIZE + PAGE_HEADER_SIZE == PAGE_SIZE &&
                  RECORD_SIZE <= SLOT_SIZE && LEADING_SIZE < RECORD_SIZE);
    if (load_u16(d + SLOTS_AT) != SLOTS_PER_PAGE || load_u16(d + SLOT_SIZE_AT) != SLOT_SIZE ||
        load_u16(d + PAGE_SIZE_AT) != PAGE_SIZE || load_u16(d + RECORD_LENGTH_AT) != RECORD_SIZE ||
        load_u16(d + FIRST_FIELD_AT) != LEADING_SIZE) {
        return VTL_BAD_DICTIONARY;
    }
    // The record entry repeats the header's field count, and the two must agree.
    return load_u16(d + RECORD_FIELDS_AT) == field_count ? VTL_OK : VTL_BAD_DICTIONARY;
}

// The fields tile the record after its leading part, in order.
vtl_status check_fields(const uint8_t* d, uint32_t field_count) {
    // `next` is the offset where the coming field must start; demanding it exactly rules out gaps,
    // overlaps and reordering.
    uint32_t next = LEADING_SIZE;
    for (uint32_t i = 0; i < field_count; ++i) {
        const uint8_t* entry = d + FIELDS_AT + i * FIELD_ENTRY_SIZE;
        const uint32_t field_length = load_u16(entry + FIELD_LENGTH_AT);
        if (field_length == 0 || length_of_type(entry[FIELD_TYPE_AT]) != field_length ||
            load_u16(entry + FIELD_OFFSET_AT) != next) {
            return VTL_BAD_DICTIONARY;
        }
        next += field_length;
    }
    // Fields that stop short of the record's end, or run past it, are refused here.
    return next == RECORD_SIZE ? VTL_OK : VTL_BAD_DICTIONARY;
}

void put_word(uint8_t* image, uint32_t at, uint16_t value) {
    // Low byte first whatever the host's byte order: 304 (0x0130) is stored as 0x30, 0x01.
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_text(uint8_t* image, uint32_t at, const std::string& text) {
    // No NUL is copied; the text is ended by the zeros already in the image.
    std::memcpy(image + at, text.data(), text.size());
}

// One field entry: 'n', the type letter, the length, two flag words, the
// offset in the stored record, and the length and offset once more.
void put_field(uint8_t* entry, char type, uint16_t length, uint16_t flags, uint16_t offset) {
    entry[0] = 'n';
    entry[FIELD_TYPE_AT] = static_cast<uint8_t>(type);
    put_word(entry, FIELD_LENGTH_AT, length);
    put_word(entry, 4, flags);
    put_word(entry, 6, flags);
    put_word(entry, FIELD_OFFSET_AT, offset);
    put_word(entry, FIELD_TWIN_LENGTH_AT, length);
    put_word(entry, FIELD_TWIN_OFFSET_AT, offset);
}

}  // namespace

vtl_status build_dictionary_image(const char* name, void* image, int32_t capacity) {
    if (name == nullptr || image == nullptr) return VTL_BAD_ARGUMENT;
    // Reads at most one character beyond the limit, enough to tell that a name is too long without
    // running to its end.
    const std::string database_name(name, strnlen(name, MAX_NAME_LENGTH + 1));
    if (database_name.size() > MAX_NAME_LENGTH || !is_plain_name(database_name)) {
        return VTL_BAD_NAME;
    }
    // Compared as signed, so a negative capacity is refused. It comes after the name check, so a
    // bad name is reported first, and before the first write.
    if (capacity < static_cast<int32_t>(VTL_DICTIONARY_IMAGE_LENGTH)) return VTL_BAD_ARGUMENT;

    uint8_t* d = static_cast<uint8_t*>(image);
    // Supplies the NULs after the tag, the file name and the name list, and zeroes each byte not
    // set below.
    std::memset(d, 0, VTL_DICTIONARY_IMAGE_LENGTH);
    put_text(d, 0, "ACAL8");
    put_word(d, 6, PAGE_SIZE);
    put_word(d, FILE_ENTRIES_AT, 1);
    put_word(d, RECORD_ENTRIES_AT, 1);
    put_word(d, FIELD_ENTRIES_AT, 2);
    put_text(d, FILE_NAME_AT, file_name_of(database_name));
    put_word(d, SLOTS_AT, SLOTS_PER_PAGE);
    put_word(d, SLOT_SIZE_AT, SLOT_SIZE);
    put_word(d, PAGE_SIZE_AT, PAGE_SIZE);
    put_word(d, 314, 100);
    put_word(d, RECORD_LENGTH_AT, RECORD_SIZE);
    put_word(d, FIRST_FIELD_AT, LEADING_SIZE);
    put_word(d, RECORD_FIELDS_AT, 2);
    put_word(d, 332, RECORD_SIZE);
    put_field(d + FIELDS_AT, 'i', 4, 0, LEADING_SIZE);
    // Starts where the four bytes of the 'i' field end, as check_fields requires.
    put_field(d + FIELDS_AT + FIELD_ENTRY_SIZE, 'c', 1, 1, LEADING_SIZE + 4);
    put_text(d, FIELDS_AT + 2 * FIELD_ENTRY_SIZE, "simple\nint_col\nsysnulls_\n");
    return VTL_OK;
}

vtl_status parse_dictionary(const void* image, int32_t length, Dictionary* dictionary) {
    if (image == nullptr || dictionary == nullptr) return VTL_BAD_ARGUMENT;
    // The tag and counts are read before the full length is proved, so the header must be there
    // first. The signed comparison also stops a negative length before the cast below makes it
    // huge.
    if (length < static_cast<int32_t>(HEADER_SIZE)) return VTL_DICTIONARY_LENGTH;
    const uint8_t* d = static_cast<const uint8_t*>(image);
    const uint32_t n = static_cast<uint32_t>(length);
    uint32_t field_count = 0;
    std::string file_name;
    vtl_status status = check_entry_counts(d, &field_count);
    if (status == VTL_OK) status = check_name_list(d, n, field_count);
    if (status == VTL_OK) status = read_file_name(d, &file_name);
    if (status == VTL_OK) status = check_geometry(d, field_count);
    if (status == VTL_OK) status = check_fields(d, field_count);
    if (status != VTL_OK) return status;
    // The caller's dictionary is touched only once every check has passed; on failure it keeps its
    // old contents.
    dictionary->file_name = std::move(file_name);
    dictionary->digest = dictionary_digest_of(d, n);
    return VTL_OK;
}

}  // namespace vtl
