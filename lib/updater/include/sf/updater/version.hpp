#pragma once
// Semantic versions (Semantic Versioning 2.0.0 text) and the order the updater ranks
// releases by: SemVer precedence, then build metadata, which precedence ignores but this
// order does not, so that two versions are equal only when all five parts are.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sf/updater/errors.hpp"

namespace sf::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers; empty: none
    std::vector<std::string> build;  // build-metadata identifiers; empty: none

    // The whole text must be a version: nothing before or after, white space included.
    // A failure is Damaged, with the reader's text.
    static std::expected<Version, UpdateError> parse(std::string_view text);

    // The normal text form: "1.2.3", "1.2.3-beta.1", "1.2.3-beta.1+exp.7".
    std::string to_string() const;

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Removes every leading lower-case "v" ("vv1.2.3" -> "1.2.3"; "V1.2.3" stays).
std::string_view strip_v_prefix(std::string_view text) noexcept;

}  // namespace sf::updater
