// The serialised engine:
//
//   "SFADBENG"                 format mark, 8 bytes
//   u8 n, n bytes              version text ("0.13.5")
//   32 bytes                   SHA-256 of the payload
//   u64                        payload length
//   payload                    the tables of Engine::Data, in declaration order
//
// Integers are little-endian. In the payload a table is a u32 count and its items;
// strings are (offset, length) pairs into the text blob that comes first. The loader
// checks the header, the checksum, then every count, offset, index and ordering before
// anything is used, and refuses trailing bytes.

#include <sf/blocker/filters/hiding_engine.hpp>

#include "hiding_engine_data.hpp"

#include <sf/base/codec.hpp>

#include <algorithm>
#include <cstring>

namespace sf::blocker::filters {

using detail::PageException;
using detail::Range;
using detail::Str;

namespace {

// The eight-byte mark compared with memcmp before anything else; a buffer shorter than it is
// Truncated, one that starts differently is NotAnEngine.
constexpr std::string_view kMark = "SFADBENG";
// Size of the SHA-256 digest stored after the version text; deserialize needs these 32 bytes plus
// the 8-byte payload length before it reads any payload.
constexpr std::size_t kDigestSize = 32;

// Appends integers least significant byte first to a growing string. serialize uses one Writer for
// the payload and a second for the header, so the payload's digest and length are known before the
// header is written.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    // Byte i is v shifted right by 8*i, so 0x01020304 is written as 04 03 02 01.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void bytes(std::string_view s) { out_.append(s); }
    void str(Str s) {
        u32(s.off);
        u32(s.len);
    }
    void range(Range r) {
        u32(r.begin);
        u32(r.count);
    }
    // Each table is its u32 count followed by its items, the layout read_ids, read_strs and
    // read_ranges expect.
    void ids(const std::vector<std::uint32_t>& v) {
        u32(static_cast<std::uint32_t>(v.size()));
        for (auto x : v) u32(x);
    }
    void strs(const std::vector<Str>& v) {
        u32(static_cast<std::uint32_t>(v.size()));
        for (auto s : v) str(s);
    }
    void ranges(const std::vector<Range>& v) {
        u32(static_cast<std::uint32_t>(v.size()));
        for (auto r : v) range(r);
    }
    const std::string& text() const noexcept { return out_; }

private:
    std::string out_;
};

// A cursor over the input span whose failure is sticky: once ok_ is false, every read returns zero
// or an empty view and stops advancing, so callers can read many fields and test ok() once.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

    bool ok() const noexcept { return ok_; }
    bool at_end() const noexcept { return pos_ == b_.size(); }
    std::size_t remaining() const noexcept { return b_.size() - pos_; }

    std::uint8_t u8() {
        if (!need(1)) return 0;
        return b_[pos_++];
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return v;
    }
    // The view points into the input span rather than owning bytes; read_payload copies it into
    // the blob with assign.
    std::string_view bytes(std::size_t n) {
        if (!need(n)) return {};
        const std::string_view s(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    // A count of items of `item_size` bytes each, refused when the rest cannot hold them
    // (so a forged count never makes the loader allocate).
    std::uint32_t count(std::size_t item_size) {
        const std::uint32_t n = u32();
        // The product is formed in 64 bits, so even 0xFFFFFFFF items of 27 bytes cannot wrap.
        // Example: a count of 1,000,000 eight-byte items with 100 bytes left gives 8,000,000 > 100
        // and fails.
        if (ok_ && static_cast<std::uint64_t>(n) * item_size > remaining()) ok_ = false;
        // On failure it returns 0, so the caller's resize allocates nothing.
        return ok_ ? n : 0;
    }
    Str str() {
        Str s;
        s.off = u32();
        s.len = u32();
        return s;
    }
    Range range() {
        Range r;
        r.begin = u32();
        r.count = u32();
        return r;
    }
    void fail() noexcept { ok_ = false; }

private:
    // Checks without advancing; the callers move pos_ themselves after a successful check.
    bool need(std::size_t n) {
        if (!ok_ || n > remaining()) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The count was already bounded by the remaining bytes, so resize cannot be driven to a huge
// allocation; the loop then fills every slot.
bool read_ids(Reader& r, std::vector<std::uint32_t>& out) {
    const std::uint32_t n = r.count(4);
    out.resize(n);
    for (auto& x : out) x = r.u32();
    return r.ok();
}
bool read_strs(Reader& r, std::vector<Str>& out) {
    const std::uint32_t n = r.count(8);
    out.resize(n);
    for (auto& s : out) s = r.str();
    return r.ok();
}
bool read_ranges(Reader& r, std::vector<Range>& out) {
    const std::uint32_t n = r.count(8);
    out.resize(n);
    for (auto& x : out) x = r.range();
    return r.ok();
}

// The sum is taken in 64 bits so a large offset cannot wrap: off 0xFFFFFFF0 with len 0x20 would
// give 0x10 in 32 bits and pass wrongly.
bool within(Str s, std::size_t size) noexcept {
    return static_cast<std::uint64_t>(s.off) + s.len <= size;
}
bool within(Range r, std::size_t size) noexcept {
    return static_cast<std::uint64_t>(r.begin) + r.count <= size;
}
// Holds for an empty vector.
bool all_below(const std::vector<std::uint32_t>& v, std::size_t limit) noexcept {
    return std::all_of(v.begin(), v.end(), [&](std::uint32_t x) { return x < limit; });
}

// Strings must lie in the blob and, for tables searched by order, ascend strictly.
bool strings_valid(const Engine::Data& d, const std::vector<Str>& v, bool ascending) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!within(v[i], d.blob.size())) return false;
        // string_view comparison is bytewise, and the strict less-than also rejects equal
        // neighbours.
        if (ascending && i > 0 && !(d.text(v[i - 1]) < d.text(v[i]))) return false;
    }
    return true;
}

// Two stages: first parse every table in the order serialize writes them, then check every
// cross-reference. The checks run only after parsing because they need the blob and every table's
// size.
bool read_payload(Reader& r, Engine::Data& d) {
    // The blob is written as a byte count followed by raw bytes; count(1) confirms those bytes
    // exist before they are copied.
    const std::uint32_t blob_size = r.count(1);
    d.blob.assign(r.bytes(blob_size));
    if (!read_strs(r, d.selectors) || !read_ids(r, d.generic) || !read_ids(r, d.conditional_generic) ||
        !read_ids(r, d.specific) || !read_strs(r, d.keys) || !read_ids(r, d.entries) ||
        !read_ranges(r, d.key_entries) || !read_strs(r, d.exception_domains)) {
        return false;
    }
    // Each exception takes 27 bytes: three u8 fields, an 8-byte pattern and two 8-byte ranges.
    const std::uint32_t exception_count = r.count(27);
    d.exceptions.resize(exception_count);
    for (auto& e : d.exceptions) {
        e.switches = r.u8();
        e.flags = r.u8();
        e.party = r.u8();
        e.pattern = r.str();
        e.domains = r.range();
        e.excluded = r.range();
    }
    // The exception loop reads without checking, so r.ok() is tested here before going on.
    if (!r.ok() || !read_strs(r, d.exception_keys) || !read_ids(r, d.exception_entries) ||
        !read_ranges(r, d.exception_key_entries) || !read_ids(r, d.unindexed_exceptions)) {
        return false;
    }
    // Every byte of the payload must be consumed; trailing data makes the load fail.
    if (!r.at_end()) return false;

    // Every reference must point where it may.
    const std::size_t selectors = d.selectors.size();
    // exception_domains is only bounds-checked, not required to ascend; the other three string
    // tables must also be strictly ascending.
    if (!strings_valid(d, d.selectors, true) || !strings_valid(d, d.keys, true) ||
        !strings_valid(d, d.exception_domains, false) || !strings_valid(d, d.exception_keys, true)) {
        return false;
    }
    // generic must be strictly ascending: is_sorted together with no equal adjacent pair.
    if (!all_below(d.generic, selectors) || !std::is_sorted(d.generic.begin(), d.generic.end()) ||
        std::adjacent_find(d.generic.begin(), d.generic.end()) != d.generic.end()) {
        return false;
    }
    if (!all_below(d.conditional_generic, selectors) || !all_below(d.specific, selectors)) return false;
    for (const std::uint32_t e : d.entries) {
        // The low 30 bits hold the value and the top two the kind. Two bits give exactly the four
        // EntryKind values, so the switch always sets limit.
        std::uint32_t value = e & ((1u << 30) - 1);
        std::size_t limit = 0;
        switch (static_cast<detail::EntryKind>(e >> 30)) {
            case detail::EntryKind::Include:
            case detail::EntryKind::Exclude: limit = d.specific.size(); break;
            case detail::EntryKind::ExcludeGeneric: limit = d.conditional_generic.size(); break;
            case detail::EntryKind::Unhide:
                limit = selectors;
                // kRehide (bit 29) is cleared before the range check. Example: kind 3 | kRehide |
                // 5 leaves 5, which must be below the selector count.
                value &= ~detail::kRehide;
                break;
        }
        if (value >= limit) return false;
    }
    // key_entries pairs one range with each key.
    if (d.key_entries.size() != d.keys.size()) return false;
    for (auto rg : d.key_entries) {
        if (!within(rg, d.entries.size())) return false;
    }
    for (const auto& e : d.exceptions) {
        // switches must be 1 to 7, flags fit the four flag bits (at most 15), and party is 0, 1 or
        // 2.
        if (e.switches == 0 || e.switches > 7 || e.flags > 15 || e.party > 2) return false;
        if (!within(e.pattern, d.blob.size()) || !within(e.domains, d.exception_domains.size()) ||
            !within(e.excluded, d.exception_domains.size())) {
            return false;
        }
    }
    if (d.exception_key_entries.size() != d.exception_keys.size()) return false;
    for (auto rg : d.exception_key_entries) {
        if (!within(rg, d.exception_entries.size())) return false;
    }
    // Indexed and unindexed exception ids must both name existing exceptions.
    return all_below(d.exception_entries, d.exceptions.size()) &&
           all_below(d.unindexed_exceptions, d.exceptions.size());
}

}  // namespace

// The trailing return covers values outside the listed enumerators.
std::string_view to_string(LoadError e) noexcept {
    switch (e) {
        case LoadError::Truncated: return "the engine data is truncated";
        case LoadError::NotAnEngine: return "not a filter engine";
        case LoadError::OtherVersion: return "a filter engine of another version";
        case LoadError::BadChecksum: return "the engine data is damaged (checksum mismatch)";
        case LoadError::Malformed: return "the engine data is malformed";
    }
    return "unknown";
}

// Writes the payload in the same table order read_payload reads it, then prefixes the header
// holding the mark, version, digest of the payload and payload length.
std::vector<std::uint8_t> Engine::serialize() const {
    const Data& d = *d_;
    Writer p;
    p.u32(static_cast<std::uint32_t>(d.blob.size()));
    p.bytes(d.blob);
    p.strs(d.selectors);
    p.ids(d.generic);
    p.ids(d.conditional_generic);
    p.ids(d.specific);
    p.strs(d.keys);
    p.ids(d.entries);
    p.ranges(d.key_entries);
    p.strs(d.exception_domains);
    // Exceptions are written inline with their count, field by field, in the same order as the
    // read loop in read_payload.
    p.u32(static_cast<std::uint32_t>(d.exceptions.size()));
    for (const auto& e : d.exceptions) {
        p.u8(e.switches);
        p.u8(e.flags);
        p.u8(e.party);
        p.str(e.pattern);
        p.range(e.domains);
        p.range(e.excluded);
    }
    p.strs(d.exception_keys);
    p.ids(d.exception_entries);
    p.ranges(d.exception_key_entries);
    p.ids(d.unindexed_exceptions);

    const std::string& payload = p.text();
    const auto digest = base::sha256(payload);
    Writer head;
    head.bytes(kMark);
    // The version length is stored in a single byte.
    head.u8(static_cast<std::uint8_t>(kEngineVersion.size()));
    head.bytes(kEngineVersion);
    head.bytes(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    head.u64(payload.size());
    std::vector<std::uint8_t> out;
    out.reserve(head.text().size() + payload.size());
    out.insert(out.end(), head.text().begin(), head.text().end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The header is checked step by step, each failure giving its own LoadError. Next the digest is
// compared over every byte after the length field. Only then are the tables parsed and validated,
// and finish rebuilds the lookup structures.
std::expected<Engine, LoadError> Engine::deserialize(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMark.size()) return std::unexpected(LoadError::Truncated);
    if (std::memcmp(bytes.data(), kMark.data(), kMark.size()) != 0) return std::unexpected(LoadError::NotAnEngine);
    std::size_t pos = kMark.size();
    if (bytes.size() < pos + 1) return std::unexpected(LoadError::Truncated);
    const std::size_t version_size = bytes[pos++];
    // Subtracting from the size, which is at least pos, cannot overflow the way pos + version_size
    // might.
    if (bytes.size() - pos < version_size) return std::unexpected(LoadError::Truncated);
    const std::string_view version(reinterpret_cast<const char*>(bytes.data() + pos), version_size);
    if (version != kEngineVersion) return std::unexpected(LoadError::OtherVersion);
    pos += version_size;
    // Both the 32 digest bytes and the 8 length bytes must be present before either is read.
    if (bytes.size() - pos < kDigestSize + 8) return std::unexpected(LoadError::Truncated);
    const auto* digest = bytes.data() + pos;
    pos += kDigestSize;
    std::uint64_t payload_size = 0;
    // The payload length is little-endian, as Writer::u64 wrote it.
    for (int i = 0; i < 8; ++i) payload_size |= static_cast<std::uint64_t>(bytes[pos + i]) << (8 * i);
    pos += 8;
    const std::size_t available = bytes.size() - pos;
    // If fewer bytes follow than declared, the data is Truncated; if more follow, it is Malformed.
    // Example: declared 100 with 120 available is Malformed.
    if (payload_size > available) return std::unexpected(LoadError::Truncated);
    if (payload_size < available) return std::unexpected(LoadError::Malformed);
    const auto payload = bytes.subspan(pos);
    const auto actual = base::sha256(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    // A mismatch means the payload differs from the one that was hashed.
    if (std::memcmp(actual.data(), digest, kDigestSize) != 0) return std::unexpected(LoadError::BadChecksum);

    auto d = std::make_unique<Data>();
    Reader r(payload);
    if (!read_payload(r, *d)) return std::unexpected(LoadError::Malformed);
    // finish runs only on fully validated tables, so the views and indexes it builds rest on
    // checked offsets.
    d->finish();
    return Engine(std::move(d));
}

}  // namespace sf::blocker::filters
