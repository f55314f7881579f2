// A growable set of page numbers, one bit each, with a summary above the
// bits so that finding the next member costs the same in a set of a
// million pages as in one of a hundred.
//
// Level 0 holds the bits; bit j of level k+1 is set when word j of level k
// is not zero, up to a level of one word.  A search looks at most at one
// word per level going up and one per level coming down (six levels for
// 2^32 bits), so a load that fills page after page never rescans the pages
// it has passed, and a page count of the set's capacity costs nothing.
// A second summary (`full`) marks the words whose every bit is set, so that
// a walk passes a run of pages known to be empty in one search too.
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
    // full[k] for k >= 1: bit j is set when word j of full[k-1] (of the bits
    // for k = 1) has all its bits set; full[0] stays empty.
    std::vector<std::vector<uint64_t>> full;

    // Makes room for bits 0..n-1; new bits are clear.  Sizes are 64-bit:
    // page numbers reach 2^32 - 16.
    void resize(uint64_t n) { resize_words(static_cast<size_t>((n + 63) / 64)); }
    void clear_all() {
        levels.clear();
        full.clear();
    }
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
        if (word == ~uint64_t{0}) mark_full(i / 64);
    }
    void reset(uint32_t i) {
        const size_t w = i / 64;
        if (w >= word_count()) return;
        uint64_t& word = levels[0][w];
        if (word == 0) return;
        const bool was_full = word == ~uint64_t{0};
        word &= ~(uint64_t{1} << (i % 64));
        if (word == 0) unmark_word(w);
        if (was_full && word != ~uint64_t{0}) unmark_full(w);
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

    // The lowest clear bit at or above `from`; every number from the
    // capacity on counts as clear.
    uint64_t next_clear(uint32_t from) const {
        const uint64_t none_below_end = std::max<uint64_t>(from, capacity());
        uint64_t i = from;  // a bit index in full level k
        for (size_t k = 0; k < levels.size(); ++k) {
            const std::vector<uint64_t>& level = k == 0 ? levels[0] : full[k];
            const uint64_t w = i / 64;
            if (w >= level.size()) return none_below_end;
            const uint64_t bits = ~level[static_cast<size_t>(w)] & (~uint64_t{0} << (i % 64));
            if (bits != 0) {
                uint64_t at = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
                while (k-- > 0) {
                    const std::vector<uint64_t>& lower = k == 0 ? levels[0] : full[k];
                    if (at >= lower.size()) return none_below_end;
                    at = at * 64 +
                         static_cast<uint64_t>(std::countr_zero(~lower[static_cast<size_t>(at)]));
                }
                return at;
            }
            i = w + 1;
        }
        return none_below_end;
    }

    // The highest clear bit at or below `from`, or UINT32_MAX when every
    // one is set; `from` itself when it lies past the capacity.
    uint32_t prev_clear(uint32_t from) const {
        if (from >= capacity()) return from;
        uint64_t i = from;
        for (size_t k = 0; k < levels.size(); ++k) {
            const std::vector<uint64_t>& level = k == 0 ? levels[0] : full[k];
            const uint64_t w = i / 64;
            const uint64_t upto = i % 64 == 63 ? ~uint64_t{0} : (uint64_t{1} << (i % 64 + 1)) - 1;
            const uint64_t bits = ~level[static_cast<size_t>(w)] & upto & valid_bits(k, w);
            if (bits != 0) {
                uint64_t at = w * 64 + static_cast<uint64_t>(63 - std::countl_zero(bits));
                while (k-- > 0) {
                    const std::vector<uint64_t>& lower = k == 0 ? levels[0] : full[k];
                    const uint64_t clear = ~lower[static_cast<size_t>(at)] & valid_bits(k, at);
                    at = at * 64 + static_cast<uint64_t>(63 - std::countl_zero(clear));
                }
                return static_cast<uint32_t>(at);
            }
            if (w == 0) return UINT32_MAX;
            i = w - 1;
        }
        return UINT32_MAX;
    }

  private:
    // The bits of word w of full level k that stand for words that exist in
    // the level below (all of them in the bits themselves).
    uint64_t valid_bits(size_t k, uint64_t w) const {
        if (k == 0) return ~uint64_t{0};
        const uint64_t below = k == 1 ? levels[0].size() : full[k - 1].size();
        const uint64_t n = below - w * 64;
        return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    }

    // Word w of the bits has all its bits set: so may the words above.
    void mark_full(size_t w) {
        for (size_t k = 1; k < full.size(); ++k) {
            uint64_t& word = full[k][w / 64];
            word |= uint64_t{1} << (w % 64);
            if (word != ~uint64_t{0}) return;
            w /= 64;
        }
    }
    // Word w of the bits is no longer full.
    void unmark_full(size_t w) {
        for (size_t k = 1; k < full.size(); ++k) {
            uint64_t& word = full[k][w / 64];
            const bool was_full = word == ~uint64_t{0};
            word &= ~(uint64_t{1} << (w % 64));
            if (!was_full) return;
            w /= 64;
        }
    }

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
        // The same shape for the full words.
        full.resize(levels.size());
        for (size_t j = 1; j < levels.size(); ++j) {
            const std::vector<uint64_t>& lower = j == 1 ? levels[0] : full[j - 1];
            std::vector<uint64_t>& level = full[j];
            level.assign(levels[j].size(), 0);
            for (size_t w = 0; w < lower.size(); ++w) {
                if (lower[w] == ~uint64_t{0}) level[w / 64] |= uint64_t{1} << (w % 64);
            }
        }
    }
};

}  // namespace vtl
