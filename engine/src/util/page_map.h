// A map from page numbers (1 .. 2^32 - 1) to 32-bit values, for the redo
// log's index of each page's newest frame: open addressing with linear
// probing in one block of (page, value) pairs, 8 bytes a slot and at most
// half the slots used, so an entry costs 16 bytes at most where a node of a
// standard hash map costs three or four times that.  Page 0 marks a free
// slot; a removal shifts the entries of its run back, so no tombstone is
// left for later searches to pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vtl {

class PageMap {
  public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    // The value of `page`, or nullptr.
    const uint32_t* find(uint32_t page) const {
        if (count_ == 0) return nullptr;
        for (size_t i = home(page);; i = next(i)) {
            if (slots_[i].first == page) return &slots_[i].second;
            if (slots_[i].first == 0) return nullptr;
        }
    }

    // Sets the value of `page` (not 0).  Throws std::bad_alloc when the map
    // cannot grow; it is unchanged then.
    void set(uint32_t page, uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (size_t i = home(page);; i = next(i)) {
            if (slots_[i].first == page) {
                slots_[i].second = value;
                return;
            }
            if (slots_[i].first == 0) {
                slots_[i] = {page, value};
                ++count_;
                return;
            }
        }
    }

    void erase(uint32_t page) {
        if (count_ == 0) return;
        size_t i = home(page);
        while (slots_[i].first != page) {
            if (slots_[i].first == 0) return;
            i = next(i);
        }
        // Backward shift: each later entry of the run that may sit in the
        // freed slot (its home is not between the freed slot and itself)
        // moves into it.
        for (size_t j = next(i);; j = next(j)) {
            if (slots_[j].first == 0) break;
            const size_t h = home(slots_[j].first);
            const bool between = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (between) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = {0, 0};
        --count_;
    }

    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
    }

    // Calls f(page, value) for every entry, in no particular order.
    template <typename F>
    void for_each(F&& f) const {
        for (const auto& [page, value] : slots_) {
            if (page != 0) f(page, value);
        }
    }

  private:
    size_t mask() const { return slots_.size() - 1; }
    size_t home(uint32_t page) const {
        return static_cast<size_t>((uint64_t{page} * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    size_t next(size_t i) const { return (i + 1) & mask(); }

    void grow() {
        std::vector<std::pair<uint32_t, uint32_t>> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        count_ = 0;
        for (const auto& [page, value] : old) {
            if (page != 0) set(page, value);
        }
    }

    std::vector<std::pair<uint32_t, uint32_t>> slots_;
    size_t count_ = 0;
};

}  // namespace vtl
