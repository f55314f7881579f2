// A growable set of page numbers, one bit each.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace vtl {

struct Bitset {
    std::vector<uint64_t> words;

    // Makes room for bits 0..n-1; new bits are clear.
    void resize(uint32_t n) { words.resize((static_cast<size_t>(n) + 63) / 64, 0); }
    void clear_all() { words.clear(); }
    uint32_t capacity() const { return static_cast<uint32_t>(words.size() * 64); }

    bool test(uint32_t i) const {
        return i / 64 < words.size() && (words[i / 64] >> (i % 64) & 1) != 0;
    }
    // The bit must lie inside the set.
    void set(uint32_t i) { words[i / 64] |= uint64_t{1} << (i % 64); }
    void reset(uint32_t i) {
        if (i / 64 < words.size()) words[i / 64] &= ~(uint64_t{1} << (i % 64));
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
