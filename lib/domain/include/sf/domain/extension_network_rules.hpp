#pragma once
// declarativeNetRequest resource types, the parsed form of a rule's urlFilter, and the
// rule sets that rule workers hand to the web engine's content filters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::domain {

// The fifteen resource types; the values are their fixed indexes.
enum class ResourceType : std::uint8_t {
    MainFrame = 0,
    SubFrame = 1,
    Stylesheet = 2,
    Script = 3,
    Image = 4,
    Font = 5,
    Object = 6,
    XmlHttpRequest = 7,
    Ping = 8,
    CspReport = 9,
    Media = 10,
    Websocket = 11,
    Webtransport = 12,
    Webbundle = 13,
    Other = 14,
};
inline constexpr std::size_t kResourceTypeCount = 15;
// Every type in index order.
extern const std::array<ResourceType, kResourceTypeCount> kAllResourceTypes;
// "main_frame", "sub_frame", ..., "other".
std::string_view resource_type_name(ResourceType type) noexcept;
// Exact, case-sensitive.
std::optional<ResourceType> parse_resource_type(std::string_view name) noexcept;

struct UrlFilterToken {
    enum class Kind : std::uint8_t {
        Literal,
        Wildcard,
        Separator,
    };
    Kind kind = Kind::Literal;
    std::string text;  // Literal only

    static UrlFilterToken literal(std::string text) { return {Kind::Literal, std::move(text)}; }
    static UrlFilterToken wildcard() { return {Kind::Wildcard, {}}; }
    static UrlFilterToken separator() { return {Kind::Separator, {}}; }
    bool operator==(const UrlFilterToken&) const = default;
};

struct UrlFilterPattern {
    std::vector<UrlFilterToken> tokens;
    std::string longest_literal;  // the last of the longest literals; empty without any
    bool host_anchor = false;     // "||"
    bool start_anchor = false;    // "|" at the start
    bool end_anchor = false;      // "|" at the end
    bool case_sensitive = false;

    // Without `case_sensitive`, ASCII letters of literals are lower-cased.
    static UrlFilterPattern parse(std::string_view filter, bool case_sensitive);
    // The host when the filter stands for a whole site: "||" + a literal with a dot and
    // no slash, alone or followed by a separator.
    std::optional<std::string> as_plain_host() const;

    bool operator==(const UrlFilterPattern&) const = default;
};

// What a rule worker sends to a content-filter slot of the web engine: the slot generation
// it was started for, and WebKit content-blocker JSON (an array of trigger/action objects),
// or none to remove the slot's filter. Workers give the rules' checksum (the engine's
// `rules_checksum`) so that the main thread need not read megabytes to learn whether the
// rules changed; without one the slot computes it.
struct RuleSetRequest {
    std::uint64_t generation = 0;
    std::optional<std::string> rules;
    // Empty when the worker gave none.
    std::string checksum = {};
};

}  // namespace sf::domain
