// The dictionary image: every binding field altered, lengths that differ
// from the image's own, and names that try to leave the database folder.
#include "engine_fixture.h"

namespace engine_test {
namespace {

// The value has to differ from the image's own byte, or the row would alter nothing; the test
// asserts this before it uses a row.
struct Alteration {
    const char* what;
    size_t offset;
    uint8_t value;
};

// One byte changed in each field that binds the engine.
const Alteration BINDING_FIELDS[] = {
    {"tag", 0, 'B'},
    {"tag's NUL", 5, '9'},
    {"first header count", 8, 2},
    {"second header count", 10, 0},
    {"field count", 12, 3},
    {"file name", 24 + 11, '1'},
    {"file name's NUL", 36, 'x'},
    {"file name with a separator", 24 + 6, '/'},
    {"slots per page", 304, 62},
    {"slot size", 306, 15},
    {"page size", 309, 8},
    {"record length", 322, 14},
    {"first field offset", 324, 9},
    {"record's field count", 328, 1},
    {"int_col type", 334 + 1, 'c'},
    {"int_col type unknown", 334 + 1, 'x'},
    {"int_col type zero", 334 + 1, 0},
    {"int_col length", 334 + 2, 3},
    {"int_col offset", 334 + 14, 11},
    {"sysnulls_ type", 366 + 1, 'i'},
    {"sysnulls_ type unknown", 366 + 1, 'C'},
    {"sysnulls_ length", 366 + 2, 2},
    {"sysnulls_ offset", 366 + 14, 15},
    {"record name", 398, '1'},
    {"record name's end", 398 + 6, ' '},
    {"field name", 398 + 7, '-'},
    {"last name's end", 398 + 24, 'x'},
};

TEST_F(EngineTest, EachBindingFieldAlteredIsRefused) {
    for (const Alteration& a : BINDING_FIELDS) {
        // A fresh image for each row, so that a refusal is owed to that one byte and not to an
        // earlier row's.
        std::vector<uint8_t> image = dictionary_image();
        ASSERT_NE(image[a.offset], a.value) << a.what;
        image[a.offset] = a.value;
        const vtl_status s = vtl_db_open("lumo71_db", "x", image.data(), 424, task);
        // The rows do not say which of the two statuses they expect; either one counts as a
        // refusal.
        EXPECT_TRUE(s == VTL_BAD_DICTIONARY || s == VTL_DICTIONARY_LENGTH)
            << a.what << ": " << vtl_status_label(s);
        // An alteration accepted by mistake would leave the database open in the shared task, and
        // later rows would then fail with VTL_DB_ALREADY_OPEN instead of showing their own result.
        if (s == VTL_OK) vtl_db_close(task);
    }
    // A refused open must not create the file either.
    EXPECT_FALSE(std::filesystem::exists(db_file()));
}

TEST_F(EngineTest, OpenMeaningsMayBeAnything) {
    std::vector<uint8_t> image = dictionary_image();
    // Offsets 360 and 362 are the second copies of int_col's length and offset. Altering them is
    // accepted here, while the first copies at 336 and 348 are among the binding fields above.
    for (size_t at : {6u, 314u, 332u, 334u, 338u, 340u, 360u, 362u, 366u, 370u, 372u}) {
        // XOR with a nonzero mask changes the byte whatever it held, so no offset in the list can
        // pass unaltered.
        image[at] ^= 0x5A;
    }
    ASSERT_EQ(vtl_db_open("lumo71_db", "x", image.data(), 424, task), VTL_OK);
}

TEST_F(EngineTest, LengthMustBeTheImagesOwn) {
    const vtl_status expected = VTL_DICTIONARY_LENGTH;
    // The lengths include a negative one, zero, cuts on the edges of the file name and the record
    // names, and the direct neighbours of 424 on both sides.
    for (int32_t length : {-1, 0, 5, 23, 24, 333, 398, 422, 423, 425, 1000}) {
        std::vector<uint8_t> image = dictionary_image();
        // The comparison is between signed numbers, so -1 keeps the full 424 bytes instead of
        // becoming a huge size.
        image.resize(length > 424 ? length : 424, 0);  // room, never read
        EXPECT_EQ(vtl_db_open("lumo71_db", "x", image.data(), length, task), expected) << length;
    }
    // No NUL within the length: the image runs on past it.
    std::vector<uint8_t> image = dictionary_image();
    // This overwrites the closing NUL, the last byte of the 424.
    image[423] = '\n';
    EXPECT_EQ(vtl_db_open("lumo71_db", "x", image.data(), 424, task), VTL_DICTIONARY_LENGTH);
    EXPECT_EQ(vtl_db_open("lumo71_db", "x", nullptr, 424, task), VTL_BAD_ARGUMENT);
}

TEST_F(EngineTest, NamesMustStayInTheDatabaseFolder) {
    const std::string names[] = {"",
                                 "../lumo71_db",
                                 "/tmp/lumo71_db",
                                 "sub/lumo71_db",
                                 "a\\lumo71_db",
                                 "C:lumo71_db",
                                 "..",
                                 ".",
                                 ".hidden",
                                 "lumo71 db",
                                 "NUL",
                                 "con",
                                 "COM1",
                                 "com9",
                                 "Com5.d0",
                                 "LPT1",
                                 "lpt9",
                                 "LPT3.txt",
                                 "lumo71_db.",
                                 std::string(65, 'a')};
    for (const std::string& name : names) {
        EXPECT_EQ(vtl_db_open(name.c_str(), "x", dictionary.data(), 424, task), VTL_BAD_NAME)
            << name;
    }
    EXPECT_EQ(vtl_db_open(nullptr, "x", dictionary.data(), 424, task), VTL_BAD_ARGUMENT);
    // Plain names, but not the one the dictionary's file entry is named for;
    // beside the device names, none of them is one.
    for (const char* name : {"other_db", "COM0", "com10", "COMX", "LPT0", "lpt10", "LPT", "COM"}) {
        EXPECT_EQ(vtl_db_open(name, "x", dictionary.data(), 424, task), VTL_BAD_DICTIONARY) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST_F(EngineTest, OnlyExclusiveModeIsAccepted) {
    for (const char* mode : {"", "s", "r", "w", "xx", "X", "x "}) {
        EXPECT_EQ(vtl_db_open("lumo71_db", mode, dictionary.data(), 424, task), VTL_BAD_MODE)
            << mode;
    }
    EXPECT_EQ(vtl_db_open("lumo71_db", nullptr, dictionary.data(), 424, task), VTL_BAD_ARGUMENT);
    // The same task opens at last, which shows that the refused modes left nothing open or locked
    // behind them.
    EXPECT_EQ(vtl_db_open("lumo71_db", "x", dictionary.data(), 424, task), VTL_OK);
}

// A database made with one dictionary is not another's: the open refuses
// it and changes nothing, and its own dictionary still reads it.
TEST_F(EngineTest, AnotherDictionarysFileIsRefusedAndLeftAsItIs) {
    open_empty();
    add(10);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    const std::string before = read_file(db_file());
    dictionary[6] ^= 1;  // an open meaning: valid, but a different image
    EXPECT_EQ(open_db(task), VTL_OTHER_DICTIONARY);
    EXPECT_EQ(vtl_db_initialize(task, VTL_OPEN_DB), VTL_NO_DB);
    EXPECT_EQ(read_file(db_file()), before);
    dictionary[6] ^= 1;
    ASSERT_EQ(open_db(task), VTL_OK);
    EXPECT_EQ(vtl_db_check(task, VTL_OPEN_DB), VTL_OK);
    EXPECT_EQ(sum(), 10);
}

}  // namespace
}  // namespace engine_test
