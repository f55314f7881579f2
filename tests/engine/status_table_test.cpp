// The status texts: every code of vtl.h has its own name as label and a
// sentence as detail; any other integer has texts too.
#include <climits>
#include <set>

#include "engine_fixture.h"

namespace engine_test {
namespace {

// The # operator takes the argument's spelling, so STATUS(VTL_OK) becomes { VTL_OK, "VTL_OK" } and
// the expected label can't drift from the identifier.
#define STATUS(name) \
    { name, #name }
// The tests below see just the codes listed here, so a new status needs its own row. A repeated
// row would fail the shared detail check.
const std::pair<vtl_status, const char*> CODES[] = {
    STATUS(VTL_OK),
    STATUS(VTL_END),
    STATUS(VTL_NO_TFS),
    STATUS(VTL_TFS_RUNNING),
    STATUS(VTL_BAD_CONFIG),
    STATUS(VTL_BAD_HANDLE),
    STATUS(VTL_BAD_ARGUMENT),
    STATUS(VTL_BAD_NAME),
    STATUS(VTL_BAD_MODE),
    STATUS(VTL_BAD_DICTIONARY),
    STATUS(VTL_DICTIONARY_LENGTH),
    STATUS(VTL_DB_ALREADY_OPEN),
    STATUS(VTL_NO_DB),
    STATUS(VTL_BAD_SELECTOR),
    STATUS(VTL_BAD_RECORD_TYPE),
    STATUS(VTL_NO_CURRENT),
    STATUS(VTL_LOCKED),
    STATUS(VTL_TOO_MANY_TASKS),
    STATUS(VTL_NO_MEMORY),
    STATUS(VTL_IO_ERROR),
    STATUS(VTL_DISK_FULL),
    STATUS(VTL_ACCESS_DENIED),
    STATUS(VTL_READ_ONLY),
    STATUS(VTL_FILE_GONE),
    STATUS(VTL_DAMAGED),
    STATUS(VTL_DB_FULL),
    STATUS(VTL_INTERNAL),
    STATUS(VTL_LINKED),
    STATUS(VTL_TOO_MANY_FILES),
    STATUS(VTL_FOLDER_GONE),
    STATUS(VTL_NOT_A_DATABASE),
    STATUS(VTL_OTHER_DICTIONARY),
    STATUS(VTL_FIRST_FORMAT),
};
#undef STATUS

TEST(StatusTable, EveryCodeHasItsNameAndASentence) {
    std::set<std::string> details;
    for (const auto& [code, name] : CODES) {
        EXPECT_STREQ(vtl_status_label(code), name);
        const std::string detail = vtl_status_detail(code);
        EXPECT_GT(detail.size(), 10u) << name;
        EXPECT_EQ(detail.back(), '.') << name;
        // The set holds strings, so insert reports false for equal wording even when two codes
        // return different pointers.
        EXPECT_TRUE(details.insert(detail).second) << "shared detail: " << name;
    }
}

TEST(StatusTable, UnknownCodesHaveTextsToo) {
    // The list mixes both signs and the two ends of the 32-bit range, so a lookup that indexes by
    // code has to check both bounds.
    for (vtl_status code : {1, 100, 1000, -1, -2, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(vtl_status_label(code), "VTL_UNKNOWN_STATUS") << code;
        EXPECT_NE(std::string(vtl_status_detail(code)), "") << code;
    }
}

// The texts are static: nothing to free, and a text read before a whole
// session (TFS, task, database, close, stop) still reads the same after it.
TEST_F(EngineTest, TextsOutliveEverySession) {
    // Raw pointers are kept, not copies: the comparisons after the restart must read the very
    // memory handed out before it.
    std::vector<std::pair<const char*, const char*>> before;
    for (const auto& [code, name] : CODES)
        before.emplace_back(vtl_status_label(code), vtl_status_detail(code));
    const char* unknown = vtl_status_detail(-1);
    open_empty();
    add(3, 1);
    ASSERT_EQ(vtl_db_close(task), VTL_OK);
    ASSERT_EQ(vtl_task_close(task), VTL_OK);
    ASSERT_EQ(vtl_tfs_term(tfs), VTL_OK);
    ASSERT_EQ(vtl_tfs_init(nullptr, nullptr, &tfs, VTL_TFS_STANDALONE), VTL_OK);
    ASSERT_EQ(vtl_task_open(&task), VTL_OK);
    for (size_t i = 0; i < before.size(); ++i) {
        const auto& [code, name] = CODES[i];
        EXPECT_STREQ(before[i].first, name);
        EXPECT_STREQ(before[i].second, vtl_status_detail(code)) << name;
        // EXPECT_EQ on two char pointers compares addresses, so a label must come from the same
        // storage on each call; the detail above is compared by content.
        EXPECT_EQ(before[i].first, vtl_status_label(code)) << name;
    }
    // Unknown codes share one detail text: what -1 gave before the session must equal what
    // INT32_MAX gives now, so the text can't include the number.
    EXPECT_STREQ(unknown, vtl_status_detail(INT32_MAX));
}

}  // namespace
}  // namespace engine_test
