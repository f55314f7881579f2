// A growable set of page numbers, one bit each, with a summary above the
// bits so that finding the next member costs the same in a set of a
// million pages as in one of a hundred.
//
// Level 0 holds the bits; bit j of level k+1 is set when word j of level k
// is not zero, up to a level of one word.  A search looks at most at one
// word per level going up and one per level coming down (six levels for
// 2^32 bits), so a load that fills page after page never rescans the pages
// it has passed, and a page count of the set's capacity costs nothing.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtl {

struct Bitset {
    // levels[0] are the bits; the others summarise the level below.
    std::vector<std::vector<uint64_t>> levels;

    // Makes room for bits 0..n-1; new bits are clear.  Sizes are 64-bit:
    // page numbers reach 2^32 - 16.
    void resize(uint64_t n) { resize_words(static_cast<size_t>((n + 63) / 64)); }
    void clear_all() { levels.clear(); }
    uint64_t capacity() const { return levels.empty() ? 0 : uint64_t{levels[0].size()} * 64; }

    bool test(uint32_t i) const {
        return i / 64 < word_count() && (levels[0][i / 64] >> (i % 64) & 1) != 0;
    }
    // The set grows to hold the bit: a set costs memory for the pages up to
    // the highest one set, never for a page count read from a file.
    void set(uint32_t i) {
        const size_t w = i / 64;
        if (w >= word_count()) grow(w);
        set_inside(i);
    }
    // For the record paths: the bit lies inside the set already, so
    // nothing allocates.
    void set_inside(uint32_t i) {
        uint64_t& word = levels[0][i / 64];
        const bool was_empty = word == 0;
        word |= uint64_t{1} << (i % 64);
        if (was_empty) mark_word(i / 64);
    }
    void reset(uint32_t i) {
        const size_t w = i / 64;
        if (w >= word_count()) return;
        uint64_t& word = levels[0][w];
        if (word == 0) return;
        word &= ~(uint64_t{1} << (i % 64));
        if (word == 0) unmark_word(w);
    }

    void grow(size_t w) {
        constexpr size_t MOST_WORDS = static_cast<size_t>((uint64_t{UINT32_MAX} + 1) / 64);
        resize_words(std::min(std::max(w + 1, 2 * word_count()), MOST_WORDS));
    }

    // The lowest set bit at or above `from`, or UINT32_MAX.
    uint32_t next_set(uint32_t from) const {
        uint64_t i = from;  // a bit index in level k
        for (size_t k = 0; k < levels.size(); ++k) {
            const std::vector<uint64_t>& level = levels[k];
            const uint64_t w = i / 64;
            if (w >= level.size()) return UINT32_MAX;
            const uint64_t bits = level[static_cast<size_t>(w)] & (~uint64_t{0} << (i % 64));
            if (bits != 0) {
                // Down again: the lowest set bit of each word below.
                uint64_t at = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
                while (k-- > 0) {
                    at = at * 64 + static_cast<uint64_t>(
                                       std::countr_zero(levels[k][static_cast<size_t>(at)]));
                }
                return static_cast<uint32_t>(at);
            }
            i = w + 1;  // the next word of this level: a bit of the one above
        }
        return UINT32_MAX;
    }

  private:
    size_t word_count() const { return levels.empty() ? 0 : levels[0].size(); }

    // Word w of level 0 has become non-zero: so has its bit in each level
    // above, as far as a word there was zero already.
    void mark_word(size_t w) {
        for (size_t k = 1; k < levels.size(); ++k) {
            uint64_t& word = levels[k][w / 64];
            const bool was_empty = word == 0;
            word |= uint64_t{1} << (w % 64);
            if (!was_empty) return;
            w /= 64;
        }
    }
    // Word w of level 0 has become zero.
    void unmark_word(size_t w) {
        for (size_t k = 1; k < levels.size(); ++k) {
            uint64_t& word = levels[k][w / 64];
            word &= ~(uint64_t{1} << (w % 64));
            if (word != 0) return;
            w /= 64;
        }
    }

    // Level 0 to `words` words (new bits clear), then the summaries built
    // anew: a resize grows the set by half at least, so this is paid once
    // per doubling, not per page.
    void resize_words(size_t words) {
        if (levels.empty()) levels.emplace_back();
        levels[0].resize(words, 0);
        size_t k = 1;
        for (size_t below = words; below > 1; ++k) {
            const size_t size = (below + 63) / 64;
            if (levels.size() <= k) levels.emplace_back();
            std::vector<uint64_t>& level = levels[k];
            level.assign(size, 0);
            const std::vector<uint64_t>& lower = levels[k - 1];
            for (size_t j = 0; j < below; ++j) {
                if (lower[j] != 0) level[j / 64] |= uint64_t{1} << (j % 64);
            }
            below = size;
        }
        levels.resize(k);
    }
};

}  // namespace vtl
