#include "meta.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "bytes.h"
#include "checksum.h"
#include "format.h"

namespace vtl {
namespace {

// Layout of a copy.
constexpr size_t MAGIC_AT = 0;
constexpr size_t VERSION_AT = 8;
constexpr size_t PAGE_SIZE_AT = 12;
constexpr size_t DIGEST_AT = 16;
constexpr size_t SEQUENCE_AT = 24;
constexpr size_t PAGE_COUNT_AT = 32;
constexpr size_t FREE_HINT_AT = 36;
constexpr size_t RECORD_COUNT_AT = 40;
constexpr size_t IDENTITY_AT = 48;
constexpr size_t CHECKSUM_AT = 56;
constexpr uint64_t META_SEED = 0x6D657461;

// The first format's copy: the same fields up to the record count, then its
// checksum where the identity now stands.
constexpr uint32_t FIRST_FORMAT_VERSION = 1;
constexpr size_t FIRST_FORMAT_CHECKSUM_AT = 48;

}  // namespace

// The numbers a header can hold.  Every bound is checked in 64 bits, before
// any of them sizes or indexes anything.
bool meta_possible(const Meta& m) {
    if (m.sequence > MAX_SEQUENCE || m.page_count > MAX_PAGES) return false;
    if (m.sequence == 0) return m.page_count == 0 && m.record_count == 0 && m.free_hint == 1;
    const uint64_t most_records = uint64_t{m.page_count} * SLOTS_PER_PAGE;
    return m.free_hint >= 1 && uint64_t{m.free_hint} <= uint64_t{m.page_count} + 1 &&
           m.record_count <= most_records;
}

void encode_meta(const Meta& meta, uint8_t* copy, uint32_t version) {
    std::memset(copy, 0, META_COPY_SIZE);
    store_u64(copy + MAGIC_AT, META_MAGIC);
    store_u32(copy + VERSION_AT, version);
    store_u32(copy + PAGE_SIZE_AT, PAGE_SIZE);
    store_u64(copy + DIGEST_AT, meta.dictionary_digest);
    store_u64(copy + SEQUENCE_AT, meta.sequence);
    store_u32(copy + PAGE_COUNT_AT, meta.page_count);
    store_u32(copy + FREE_HINT_AT, meta.free_hint);
    store_u64(copy + RECORD_COUNT_AT, meta.record_count);
    store_u64(copy + IDENTITY_AT, meta.identity);
    store_u64(copy + CHECKSUM_AT, checksum64(copy, CHECKSUM_AT, META_SEED));
}

MetaKind decode_meta(const uint8_t* copy, Meta* meta) {
    bool zero = true;
    for (uint32_t i = 0; i < META_COPY_SIZE && zero; ++i) zero = copy[i] == 0;
    if (zero) return MetaKind::ZERO;
    if (load_u64(copy + MAGIC_AT) != META_MAGIC) return MetaKind::FOREIGN;
    const uint32_t version = load_u32(copy + VERSION_AT);
    const size_t checksum_at =
        version == FIRST_FORMAT_VERSION ? FIRST_FORMAT_CHECKSUM_AT : CHECKSUM_AT;
    if ((version != FORMAT_VERSION && version != JOURNAL_FORMAT_VERSION &&
         version != FIRST_FORMAT_VERSION) ||
        load_u32(copy + PAGE_SIZE_AT) != PAGE_SIZE ||
        load_u64(copy + checksum_at) != checksum64(copy, checksum_at, META_SEED)) {
        return MetaKind::DAMAGED;
    }
    Meta m;
    m.dictionary_digest = load_u64(copy + DIGEST_AT);
    m.sequence = load_u64(copy + SEQUENCE_AT);
    m.page_count = load_u32(copy + PAGE_COUNT_AT);
    m.free_hint = load_u32(copy + FREE_HINT_AT);
    m.record_count = load_u64(copy + RECORD_COUNT_AT);
    if (version == FIRST_FORMAT_VERSION) {
        // Its numbers are for the tools to show; the engine opens none of it.
        *meta = m;
        return MetaKind::FIRST_FORMAT;
    }
    m.identity = load_u64(copy + IDENTITY_AT);
    m.version = version;
    // A checksum that matches numbers that cannot be is still not a whole
    // copy.
    if (!meta_possible(m)) return MetaKind::DAMAGED;
    *meta = m;
    return MetaKind::VALID;
}

int decode_header_page(const uint8_t* page0, Meta copy[2], MetaKind kind[2]) {
    int chosen = -1;
    for (int i = 0; i < 2; ++i) {
        kind[i] = decode_meta(page0 + i * META_COPY_SIZE, &copy[i]);
        if (kind[i] == MetaKind::VALID && (chosen < 0 || copy[i].sequence >= copy[chosen].sequence))
            chosen = i;
    }
    return chosen;
}

Headerless classify_headerless(const MetaKind kind[2], uint64_t file_size) {
    auto either = [&](MetaKind k) { return kind[0] == k || kind[1] == k; };
    if (either(MetaKind::FIRST_FORMAT)) return Headerless::FIRST_FORMAT;
    // Data pages follow only a synced copy of the empty state, and every
    // commit writes copy 0 before it returns: nothing else is a first
    // commit cut short.
    if (kind[0] == MetaKind::ZERO && file_size <= PAGE_SIZE) return Headerless::NEVER_COMMITTED;
    if (either(MetaKind::DAMAGED) || (kind[0] == MetaKind::ZERO && kind[1] == MetaKind::ZERO))
        return Headerless::DAMAGED;
    return Headerless::FOREIGN;
}

uint64_t dictionary_digest_of(const uint8_t* image, size_t size) {
    return checksum64(image, size, 0x64696374);
}

uint64_t fresh_identity() {
    static std::atomic<uint64_t> counter{0};
    uint64_t mix[4] = {};
    try {
        std::random_device device;
        mix[0] = uint64_t{device()} << 32 | device();
    } catch (...) {
        // No source of randomness: the clock and the counter still differ
        // from file to file.
    }
    mix[1] =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    mix[2] = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    mix[3] = counter.fetch_add(1) ^ reinterpret_cast<uintptr_t>(&counter);
    return checksum64(mix, sizeof mix, 0x6964656E74697479ull);
}

}  // namespace vtl
