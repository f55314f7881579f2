// A growable set of page numbers, one bit each.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtl {

struct Bitset {
    std::vector<uint64_t> words;

    // Makes room for bits 0..n-1; new bits are clear.  Sizes are 64-bit:
    // page numbers reach 2^32 - 16.
    void resize(uint64_t n) { words.resize(static_cast<size_t>((n + 63) / 64), 0); }
    void clear_all() { words.clear(); }
    uint64_t capacity() const { return uint64_t{words.size()} * 64; }

    bool test(uint32_t i) const {
        return i / 64 < words.size() && (words[i / 64] >> (i % 64) & 1) != 0;
    }
    // The set grows to hold the bit: a set costs memory for the pages up to
    // the highest one set, never for a page count read from a file.
    void set(uint32_t i) {
        const size_t w = i / 64;
        if (w >= words.size()) grow(w);
        words[w] |= uint64_t{1} << (i % 64);
    }
    // For the record paths: the bit lies inside the set already.
    void set_inside(uint32_t i) { words[i / 64] |= uint64_t{1} << (i % 64); }
    void reset(uint32_t i) {
        if (i / 64 < words.size()) words[i / 64] &= ~(uint64_t{1} << (i % 64));
    }

    void grow(size_t w) {
        constexpr size_t MOST_WORDS = static_cast<size_t>((uint64_t{UINT32_MAX} + 1) / 64);
        words.resize(std::min(std::max(w + 1, 2 * words.size()), MOST_WORDS), 0);
    }

    // The lowest set bit at or above `from`, or UINT32_MAX.
    uint32_t next_set(uint32_t from) const {
        size_t w = from / 64;
        if (w >= words.size()) return UINT32_MAX;
        uint64_t bits = words[w] & (~uint64_t{0} << (from % 64));
        while (bits == 0) {
            if (++w == words.size()) return UINT32_MAX;
            bits = words[w];
        }
        return static_cast<uint32_t>(w * 64 + std::countr_zero(bits));
    }
};

}  // namespace vtl
