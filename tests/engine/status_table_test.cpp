// The status texts: every code of vtl.h has its own name as label and a
// sentence as detail; any other integer has texts too.
#include <climits>
#include <set>

#include "engine_fixture.h"

namespace engine_test {
namespace {

#define STATUS(name) \
    { name, #name }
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
};
#undef STATUS

TEST(StatusTable, EveryCodeHasItsNameAndASentence) {
    std::set<std::string> details;
    for (const auto& [code, name] : CODES) {
        EXPECT_STREQ(vtl_status_label(code), name);
        const std::string detail = vtl_status_detail(code);
        EXPECT_GT(detail.size(), 10u) << name;
        EXPECT_EQ(detail.back(), '.') << name;
        EXPECT_TRUE(details.insert(detail).second) << "shared detail: " << name;
    }
}

TEST(StatusTable, UnknownCodesHaveTextsToo) {
    for (vtl_status code : {1, 31, 100, -1, -2, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(vtl_status_label(code), "VTL_UNKNOWN_STATUS") << code;
        EXPECT_NE(std::string(vtl_status_detail(code)), "") << code;
    }
    // The same static text every time: nothing to free.
    EXPECT_EQ(vtl_status_label(VTL_LOCKED), vtl_status_label(VTL_LOCKED));
}

}  // namespace
}  // namespace engine_test
