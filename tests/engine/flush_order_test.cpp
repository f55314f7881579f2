// The cache's flush order: every dirty frame (pinned ones only when asked),
// once, in page order, whether the dirty pages are a few, runs of
// neighbours (ordered through a table over their span) or spread far apart
// (sorted).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "page_cache.h"

namespace engine_test {
namespace {

using Order = std::vector<std::pair<uint32_t, int32_t>>;

struct Case {
    const char* name;
    uint32_t first_page;
    uint32_t stride;  // between the page numbers given to the frames
};

TEST(FlushOrder, EveryDirtyFrameOnceInPageOrder) {
    const Case cases[] = {
        {"neighbours", 1, 1},
        {"neighbours far up", 0xFFFF'0000u, 1},
        {"every other page", 7, 2},
        {"spread apart", 3, 1'000'003},
    };
    constexpr uint32_t FRAMES = 512;
    for (const Case& c : cases) {
        for (const uint32_t dirty_every : {1u, 3u, 97u}) {
            vtl::PageCache cache;
            cache.allocate(size_t{FRAMES} * vtl::PAGE_SIZE);
            ASSERT_EQ(cache.frame_count(), FRAMES);
            // Pages go to frames in a shuffled order, as a clock hands them out.
            std::vector<uint32_t> pages;
            for (uint32_t k = 0; k < FRAMES; ++k) pages.push_back(c.first_page + k * c.stride);
            std::shuffle(pages.begin(), pages.end(), std::mt19937(FRAMES + dirty_every));
            Order dirty;
            Order unpinned;
            for (uint32_t k = 0; k < FRAMES; ++k) {
                const int32_t f = cache.take_free();
                ASSERT_GE(f, 0);
                const bool pinned = k % 5 == 0;
                cache.install(f, pages[k], pinned ? 1 : 0);
                if (k % dirty_every != 0) continue;
                cache.mark_dirty(f);
                dirty.emplace_back(pages[k], f);
                if (!pinned) unpinned.emplace_back(pages[k], f);
            }
            std::sort(dirty.begin(), dirty.end());
            std::sort(unpinned.begin(), unpinned.end());
            EXPECT_EQ(cache.flush_order(true), dirty) << c.name << ", dirty every " << dirty_every;
            EXPECT_EQ(cache.flush_order(false), unpinned)
                << c.name << ", dirty every " << dirty_every;
        }
    }
}

}  // namespace
}  // namespace engine_test
