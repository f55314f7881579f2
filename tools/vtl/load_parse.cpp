// The two dump formats that load back: csv (the heading
// page,slot,int_col,sysnulls_ or page,slot,int_col, then one record a line)
// and json (one array of objects with the members page, slot, int_col and,
// optionally, sysnulls_).
#include <cstdint>
#include <cstdio>
#include <string>

#include "load.h"

namespace {

// Characters of the input with the line they stand on.
class Reader {
  public:
    explicit Reader(std::FILE* in) : in_(in) {}
    // Looks one character ahead without consuming it. The flag, not the value of next_, says
    // whether a character is held, since EOF is a valid thing to hold.
    int peek() {
        if (!peeked_) {
            next_ = std::getc(in_);
            peeked_ = true;
        }
        return next_;
    }
    // The line number moves on when a '\n' is consumed, not when it is peeked at, so an error
    // raised while the newline is still pending names the line it ends.
    int get() {
        const int c = peek();
        peeked_ = false;
        if (c == '\n') ++line_;
        return c;
    }
    // EOF is none of these characters, so the loop ends with the input.
    void skip_space() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') get();
    }
    bool failed() const { return std::ferror(in_) != 0; }
    uint64_t line() const { return line_; }

  private:
    std::FILE* in_;
    int next_ = EOF;
    bool peeked_ = false;
    uint64_t line_ = 1;
};

// Returns false so that callers can set the error and leave in one statement.
bool fail(const Reader& reader, const std::string& what, std::string* error) {
    *error = "line " + std::to_string(reader.line()) + ": " + what;
    return false;
}

// An optional '-' and 1 to 18 digits.  JSON writes no leading zero before
// another digit: with `json`, "007" is refused (and `*leading_zero` set)
// rather than read as 7.
bool read_integer(Reader& reader, int64_t* value, bool json = false, bool* leading_zero = nullptr) {
    bool negative = false;
    if (reader.peek() == '-') {
        reader.get();
        negative = true;
    }
    int digits = 0;
    int64_t n = 0;
    while (reader.peek() >= '0' && reader.peek() <= '9') {
        // A first digit of 0 followed by another digit: "0" and "-0" pass, "007" stops at its
        // second character. Without `json` the zeros are taken and 007 reads as 7.
        if (json && digits == 1 && n == 0) {
            if (leading_zero != nullptr) *leading_zero = true;
            return false;
        }
        // Eighteen digits stay below 10^18, which int64_t holds, so neither the multiplication nor
        // the negation can overflow.
        if (++digits > 18) return false;
        n = n * 10 + (reader.get() - '0');
    }
    if (digits == 0) return false;
    *value = negative ? -n : n;
    return true;
}

// page and slot: what dump prints; int_col: 32 bits; sysnulls_: a byte.
bool check_record(Reader& reader, int64_t page, int64_t slot, int64_t int_col, int64_t nulls,
                  vtl_simple_record* record, std::string* error) {
    // The ranges are tested on the 64-bit values, before the narrowing casts: int_col 2147483648
    // is refused here instead of wrapping to a negative number.
    if (page < 1 || page > UINT32_MAX) return fail(reader, "page out of range", error);
    if (slot < 0 || slot > 62) return fail(reader, "slot out of range", error);
    if (int_col < INT32_MIN || int_col > INT32_MAX)
        return fail(reader, "int_col out of the 32-bit range", error);
    if (nulls < 0 || nulls > 255) return fail(reader, "sysnulls_ out of the byte range", error);
    *record = vtl_simple_record{static_cast<int32_t>(int_col), static_cast<uint8_t>(nulls), {}};
    return true;
}

// One line up to its '\n' (or the end), without a '\r' before it.
bool read_line(Reader& reader, std::string* line) {
    line->clear();
    // Tells the end of the input from an empty line, which returns true with an empty string.
    if (reader.peek() == EOF) return false;
    for (int c = reader.get(); c != EOF && c != '\n'; c = reader.get())
        *line += static_cast<char>(c);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

bool read_csv(Reader& reader, std::vector<vtl_simple_record>* records, std::string* error) {
    std::string line;
    if (!read_line(reader, &line)) return fail(reader, "no heading: an empty input", error);
    const bool with_nulls = line == "page,slot,int_col,sysnulls_";
    if (!with_nulls && line != "page,slot,int_col") {
        *error = "line 1: the heading is not page,slot,int_col,sysnulls_";
        return false;
    }
    const int fields = with_nulls ? 4 : 3;
    while (reader.peek() != EOF) {
        // With the three-field heading value[3] keeps its 0, so such records load with sysnulls_
        // 0.
        int64_t value[4] = {0, 0, 0, 0};
        for (int i = 0; i < fields; ++i) {
            // Catches a line with too few fields: "1,0,5" under the four-field heading has no
            // comma where the fourth should start.
            if (i > 0 && reader.peek() != ',')
                return fail(reader, "expected " + std::to_string(fields) + " fields", error);
            if (i > 0) reader.get();
            if (!read_integer(reader, &value[i]))
                return fail(reader, "expected a whole number", error);
        }
        if (reader.peek() == '\r') reader.get();
        // Catches what follows the last field, such as a fifth field or a trailing space.
        if (reader.peek() != '\n' && reader.peek() != EOF)
            return fail(reader, "expected " + std::to_string(fields) + " fields", error);
        vtl_simple_record record;
        if (!check_record(reader, value[0], value[1], value[2], value[3], &record, error))
            return false;
        // The newline is consumed only after check_record, so a range error names the record's own
        // line. A blank line is not skipped: the next round finds no digit there and refuses it.
        reader.get();
        records->push_back(record);
    }
    return true;
}

// A member name: only the four that dump writes.
bool read_key(Reader& reader, std::string* key) {
    if (reader.get() != '"') return false;
    key->clear();
    for (int c = reader.get(); c != '"'; c = reader.get()) {
        // The longest known name has 9 characters, so the length test loses nothing and keeps an
        // unclosed quote from collecting the rest of the input. Escapes are refused, not decoded.
        if (c == EOF || c == '\\' || c == '\n' || key->size() > 16) return false;
        *key += static_cast<char>(c);
    }
    return true;
}

bool read_object(Reader& reader, vtl_simple_record* record, std::string* error) {
    // The order is that of check_record's parameters; value and seen use the same indexes, so
    // members may come in any order in the input.
    const char* const names[4] = {"page", "slot", "int_col", "sysnulls_"};
    int64_t value[4] = {0, 0, 0, 0};
    bool seen[4] = {false, false, false, false};
    reader.get();  // '{'
    reader.skip_space();
    if (reader.peek() != '}') {
        for (;;) {
            std::string key;
            reader.skip_space();
            if (!read_key(reader, &key)) return fail(reader, "expected a member name", error);
            int which = -1;
            for (int i = 0; i < 4; ++i) {
                if (key == names[i]) which = i;
            }
            if (which < 0) return fail(reader, "unknown member \"" + key + "\"", error);
            if (seen[which]) return fail(reader, "\"" + key + "\" twice", error);
            seen[which] = true;
            reader.skip_space();
            // A trailing comma is refused on the next round, where read_key meets '}' instead of a
            // quote.
            if (reader.get() != ':') return fail(reader, "expected ':'", error);
            reader.skip_space();
            bool leading_zero = false;
            if (!read_integer(reader, &value[which], true, &leading_zero))
                return fail(reader,
                            leading_zero ? "a number with a leading zero, which json has not"
                                         : "expected a whole number",
                            error);
            reader.skip_space();
            // A fraction or exponent ends up here: read_integer takes the 5 of 5.0 and leaves the
            // '.', which is neither separator.
            const int c = reader.get();
            if (c == '}') break;
            if (c != ',') return fail(reader, "expected ',' or '}'", error);
        }
    } else {
        reader.get();
    }
    // int_col is the one required member, so an empty object, which skips the loop, is refused
    // here too.
    if (!seen[2]) return fail(reader, "a record without int_col", error);
    // A missing page would stay 0, which check_record refuses; 1 is the lowest it takes. A missing
    // slot or sysnulls_ can stay 0.
    if (!seen[0]) value[0] = 1;
    return check_record(reader, value[0], value[1], value[2], value[3], record, error);
}

bool read_json(Reader& reader, std::vector<vtl_simple_record>* records, std::string* error) {
    reader.skip_space();
    if (reader.get() != '[') return fail(reader, "expected '[', the start of the array", error);
    reader.skip_space();
    // An empty array is accepted with no records, as dump prints one for an empty listing.
    if (reader.peek() == ']') {
        reader.get();
    } else {
        for (;;) {
            reader.skip_space();
            if (reader.peek() != '{') return fail(reader, "expected '{', a record", error);
            vtl_simple_record record;
            if (!read_object(reader, &record, error)) return false;
            records->push_back(record);
            reader.skip_space();
            const int c = reader.get();
            if (c == ']') break;
            if (c != ',') return fail(reader, "expected ',' or ']'", error);
        }
    }
    reader.skip_space();
    if (reader.peek() != EOF) return fail(reader, "more after the array's end", error);
    return true;
}

}  // namespace

// Records are appended as they are parsed, so after a false return the vector may hold those
// before the error; run_load gives up without using them. Any format other than "json" is read as
// csv.
bool read_dump(std::FILE* in, const std::string& format, std::vector<vtl_simple_record>* records,
               std::string* error) {
    Reader reader(in);
    const bool read =
        format == "json" ? read_json(reader, records, error) : read_csv(reader, records, error);
    // getc returns EOF both at the end and on a read error, so input broken off between two csv
    // lines parses as a complete, shorter dump. The stream's error flag tells the two apart.
    if (read && reader.failed()) {
        *error = "standard input could not be read";
        return false;
    }
    return read;
}
