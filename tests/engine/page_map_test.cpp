// The log's page index (page_map.h) against a standard map: the same
// answers after every step of long runs of sets, overwrites and removals,
// over keys that crowd a few home slots (so that runs wrap around the end
// of the table and removals shift entries back) and keys spread wide.
#include "page_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>

namespace engine_test {
namespace {

struct MapCase {
    const char* name;
    uint32_t key_range;  // keys 1..key_range
    int steps;
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

class PageMapAgainstMap : public testing::TestWithParam<MapCase> {};

TEST_P(PageMapAgainstMap, AnswersAsAStandardMapDoes) {
    const MapCase& c = GetParam();
    std::mt19937 random(7);
    vtl::PageMap map;
    std::map<uint32_t, uint32_t> model;
    for (int step = 0; step < c.steps; ++step) {
        const uint32_t page = 1 + random() % c.key_range;
        if (random() % 3 == 0) {
            map.erase(page);
            model.erase(page);
        } else {
            const uint32_t value = static_cast<uint32_t>(random());
            map.set(page, value);
            model[page] = value;
        }
        ASSERT_EQ(map.size(), model.size());
        // Every key of the range: the present ones found with their value,
        // the others not, so that no removal lost a neighbour of its run.
        if (step % 97 == 0 || c.key_range <= 64) {
            for (uint32_t k = 1; k <= c.key_range && k <= 4096; ++k) {
                const uint32_t* found = map.find(k);
                const auto it = model.find(k);
                ASSERT_EQ(found != nullptr, it != model.end()) << "page " << k;
                if (found != nullptr) {
                    ASSERT_EQ(*found, it->second) << "page " << k;
                }
            }
        }
    }
    size_t seen = 0;
    map.for_each([&](uint32_t page, uint32_t value) {
        ++seen;
        EXPECT_EQ(model.at(page), value);
    });
    EXPECT_EQ(seen, model.size());
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Runs, PageMapAgainstMap,
                         testing::Values(MapCase{"few_keys_crowded", 40, 20000},
                                         MapCase{"thousands", 3000, 60000},
                                         MapCase{"spread_over_the_page_range", 0xFFFFFFF0u, 20000}),
                         [](const testing::TestParamInfo<MapCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace engine_test
