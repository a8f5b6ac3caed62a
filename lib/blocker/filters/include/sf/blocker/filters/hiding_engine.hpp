#pragma once
// The element-hiding engine built from a filter set: which CSS selectors hide elements
// on a page, answered from an index of hosts. It serialises to a versioned, checksummed
// format of its own so that a window can load it instead of parsing the lists.
//
// Network blocking is not done here: request filters become WebKit content-blocker
// rules (content_rules.hpp). The engine keeps of them only the exceptions that switch
// element hiding off for a page ($document, $elemhide, $generichide, $specifichide).

#include <sf/blocker/filters/filter_set.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sf::blocker::filters {

// The version text written into (and required from) every serialised engine.
inline constexpr std::string_view kEngineVersion = "0.13.5";

enum class LoadError : std::uint8_t {
    Truncated,      // shorter than its header or than the lengths it declares
    NotAnEngine,    // no engine format mark
    OtherVersion,   // written by an engine of another version
    BadChecksum,    // the data does not match its checksum
    Malformed,      // a length, index or count out of bounds, or trailing bytes
};
std::string_view to_string(LoadError e) noexcept;

// Element hiding on one page.
struct PageHiding {
    // The site-specific selectors that apply, in ascending byte order, each once. The
    // views point into the engine and stay valid while the engine lives.
    std::vector<std::string_view> selectors;
    // Whether the generic selectors (Engine::generic_selectors) apply on the page; false
    // under a $generichide, $elemhide or $document exception.
    bool generic = true;
    // Generic selectors switched off on this page ("site#@#.ad", "~site##.ad"), in
    // ascending byte order.
    std::vector<std::string_view> generic_exceptions;
};

class Engine {
public:
    // An engine without filters.
    Engine();
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Filters cancelled by "$badfilter" lines are left out.
    static Engine from_filter_set(const FilterSet& set);

    // The serialised engine: a header (format mark, version text, SHA-256 of the rest,
    // its length) and the data.
    std::vector<std::uint8_t> serialize() const;
    // Loads serialised bytes; anything but an intact engine of this version is refused.
    static std::expected<Engine, LoadError> deserialize(std::span<const std::uint8_t> bytes);

    // Element hiding for a page address (the text as the page reports it). An address
    // without a host (or that does not parse) gets only what applies everywhere.
    PageHiding hide_selectors(std::string_view page_url) const;

    // The selectors of generic filters (no site, or only excluded sites): what applies on
    // a page no site-specific filter names. Ascending byte order, each once.
    std::span<const std::string_view> generic_selectors() const noexcept;
    bool is_generic_selector(std::string_view selector) const noexcept;

    // Counts, for reports and tests.
    std::size_t selector_count() const noexcept;
    std::size_t host_count() const noexcept;

    struct Data;  // the tables (private to the library)

private:
    explicit Engine(std::unique_ptr<Data> data);
    std::unique_ptr<Data> d_;
};

}  // namespace sf::blocker::filters
