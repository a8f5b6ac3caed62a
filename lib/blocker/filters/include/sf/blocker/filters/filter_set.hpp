#pragma once
// A set of parsed filters gathered from whole list texts: what engines are built from
// and what is converted into WebKit content-blocker rules.

#include <sf/blocker/filters/filter.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sf::blocker::filters {

// What adding list texts did with their lines.
struct ListStats {
    std::size_t network = 0;    // request filters kept
    std::size_t cosmetic = 0;   // element-hiding filters kept
    std::size_t set_aside = 0;  // procedural, scriptlet, HTML and style filters (not used)
    std::size_t badfilter = 0;  // "$badfilter" lines (they cancel the filter they name)
    std::size_t excluded = 0;   // filters of a kind the parse options leave out
    std::size_t invalid = 0;    // lines refused as filters
    std::size_t inactive = 0;   // lines inside "!#if" blocks that do not apply here

    ListStats& operator+=(const ListStats& o) noexcept;
};

class FilterSet {
public:
    // With `keep_source`, the set keeps each filter's line, so that reports can name the
    // filters they are about.
    explicit FilterSet(bool keep_source = false);

    // Adds every line of a list text (lines end at "\n"; a "\r" before it is ignored).
    // "!#if" / "!#else" / "!#endif" blocks are honoured; no condition holds here.
    ListStats add_filter_list(std::string_view text, const ParseOptions& options = {});
    // Adds one line; the error says why it is not a filter or was refused.
    std::expected<void, ParseError> add_filter(std::string_view line, const ParseOptions& options = {});

    bool keeps_source() const noexcept { return keep_source_; }
    const ListStats& stats() const noexcept { return stats_; }

    std::span<const NetworkFilter> network_filters() const noexcept { return network_; }
    // Plain element-hiding filters and their exceptions (procedural and the other kinds
    // are set aside, only counted).
    std::span<const CosmeticFilter> cosmetic_filters() const noexcept { return cosmetic_; }

    // The line a filter came from; empty unless the set keeps source text.
    std::string_view network_source(std::size_t index) const noexcept;
    std::string_view cosmetic_source(std::size_t index) const noexcept;

    // Whether a "$badfilter" line of the set cancels this network filter.
    bool is_cancelled(std::size_t network_index) const noexcept;

private:
    enum class Added : std::uint8_t { Network, Cosmetic, SetAside, Badfilter };
    std::expected<Added, ParseError> add_line(std::string_view line, const ParseOptions& options);
    void keep_source(std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans, std::string_view line);

    bool keep_source_;
    ListStats stats_;
    std::vector<NetworkFilter> network_;
    std::vector<CosmeticFilter> cosmetic_;
    std::vector<std::uint64_t> network_keys_;      // hash of each network filter's line
    std::unordered_set<std::uint64_t> cancelled_;  // hashes of the lines $badfilter names
    std::string source_text_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> network_source_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cosmetic_source_;
};

}  // namespace sf::blocker::filters
