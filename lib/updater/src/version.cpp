/*
 * Parses, prints and orders semantic versions. Version::parse drives a Reader, a cursor over the
 * text, through major, dot, minor, dot, patch, then an optional '-' pre-release list and an
 * optional '+' build list; any leftover byte is an error. Each failure becomes a Damaged error
 * whose message names the part being read. The comparison helpers supply the ordering that
 * operator<=> uses.
 */
#include "sf/updater/version.hpp"

#include <fmt/format.h>

namespace sf::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return !s.empty();
}

// Names a byte for messages: printable ASCII in quotes, anything else as hex, so a tab reads "byte
// 0x09".
std::string describe(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", u);
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads a run of digits at the cursor. A lone "0" is allowed but "01" is refused, and the test
    // value > (UINT64_MAX - d) / 10 holds exactly when value * 10 + d would pass UINT64_MAX.
    std::expected<std::uint64_t, std::string> number(std::string_view what) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        const std::string_view digits = text_.substr(start, pos_ - start);
        if (digits.empty()) {
            if (pos_ >= text_.size()) return std::unexpected(fmt::format("unexpected end of input while parsing {}", what));
            return std::unexpected(fmt::format("unexpected character {} while parsing {}", describe(text_[pos_]), what));
        }
        if (digits.size() > 1 && digits[0] == '0') return std::unexpected(fmt::format("invalid leading zero in {}", what));
        std::uint64_t value = 0;
        for (char c : digits) {
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            if (value > (UINT64_MAX - d) / 10) return std::unexpected(fmt::format("value of {} exceeds u64::MAX", what));
            value = value * 10 + d;
        }
        return value;
    }

    std::expected<void, std::string> dot(std::string_view after) {
        if (pos_ >= text_.size()) return std::unexpected(fmt::format("unexpected end of input after {}", after));
        if (text_[pos_] != '.') {
            return std::unexpected(fmt::format("unexpected character {} after {}", describe(text_[pos_]), after));
        }
        ++pos_;
        return {};
    }

    // Dot-separated identifiers up to the next '+' or the end.
    std::expected<std::vector<std::string>, std::string> identifiers(std::string_view what, bool numeric_rules) {
        // Letters, digits and '-' make an identifier; any other byte ends it and is left for the
        // caller, so in "1.2.3-rc.1+b" the pre-release read stops at '+'. An empty segment, as in
        // "rc..1" or a trailing '.', is an error. With numeric_rules an all-digit "01" is refused,
        // while "0a" is kept.
        std::vector<std::string> out;
        for (;;) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
            const std::string_view ident = text_.substr(start, pos_ - start);
            if (ident.empty()) {
                if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
                    return std::unexpected(fmt::format("unexpected character {} in {}", describe(text_[pos_]), what));
                }
                return std::unexpected(fmt::format("empty identifier segment in {}", what));
            }
            if (numeric_rules && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
                return std::unexpected(fmt::format("invalid leading zero in {}", what));
            }
            out.emplace_back(ident);
            if (pos_ < text_.size() && text_[pos_] == '.') {
                ++pos_;
                continue;
            }
            return out;
        }
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Valid only when at_end is false; callers check that first.
    char peek() const { return text_[pos_]; }
    void skip() { ++pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Numeric identifiers by value, written however long; equal values by their text length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Leading zeros are stripped (keeping at least one digit), then the longer digit string is the
    // larger value and equal lengths compare as text: "010" against "9" becomes "10" against "9",
    // which is longer, so greater.
    std::string_view va = a;
    std::string_view vb = b;
    while (va.size() > 1 && va[0] == '0') va.remove_prefix(1);
    while (vb.size() > 1 && vb[0] == '0') vb.remove_prefix(1);
    if (auto c = va.size() <=> vb.size(); c != 0) return c;
    if (auto c = va.compare(vb) <=> 0; c != 0) return c;
    // Same value: the one written with more leading zeros ranks above.
    return a.size() <=> b.size();
}

// Numeric identifiers rank below alphanumeric ones, so "1" < "alpha"; two alphanumeric ones
// compare byte by byte, which puts "Beta" below "alpha".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a);
    const bool nb = all_digits(b);
    if (na && nb) return compare_numeric(a, b);
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;  // ASCII order
}

// When one list is a prefix of the other the shorter ranks lower: "alpha" < "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

namespace {

std::unexpected<UpdateError> damaged(std::string text) {
    return std::unexpected(UpdateError(UpdateErrorKind::Damaged, std::move(text)));
}

}  // namespace

// "1.2.3-rc.1+b.7" gives 1, 2, 3, pre ["rc", "1"] and build ["b", "7"]; "1.2" fails with
// unexpected end of input after minor version number.
std::expected<Version, UpdateError> Version::parse(std::string_view text) {
    if (text.empty()) return damaged("empty string, expected a semver version");
    Reader r(text);
    Version v;
    auto major = r.number("major version number");
    if (!major) return damaged(std::move(major.error()));
    if (auto d = r.dot("major version number"); !d) return damaged(std::move(d.error()));
    auto minor = r.number("minor version number");
    if (!minor) return damaged(std::move(minor.error()));
    if (auto d = r.dot("minor version number"); !d) return damaged(std::move(d.error()));
    auto patch = r.number("patch version number");
    if (!patch) return damaged(std::move(patch.error()));
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (!r.at_end() && r.peek() == '-') {
        r.skip();
        auto pre = r.identifiers("pre-release identifier", true);
        if (!pre) return damaged(std::move(pre.error()));
        v.pre = std::move(*pre);
    }
    if (!r.at_end() && r.peek() == '+') {
        r.skip();
        auto build = r.identifiers("build metadata", false);
        if (!build) return damaged(std::move(build.error()));
        v.build = std::move(*build);
    }
    // Leftover text is reported after the last part read: "1.2.3x" gives unexpected character 'x'
    // after patch version number.
    if (!r.at_end()) {
        const std::string_view after = !v.build.empty() ? "build metadata"
                                       : !v.pre.empty() ? "pre-release identifier"
                                                        : "patch version number";
        return damaged(fmt::format("unexpected character {} after {}", describe(r.peek()), after));
    }
    return v;
}

// Each list is written after its leading '-' or '+' with '.' between identifiers, so an empty list
// adds nothing.
std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += pre[i];
    }
    for (std::size_t i = 0; i < build.size(); ++i) {
        out += i == 0 ? '+' : '.';
        out += build[i];
    }
    return out;
}

// Because build metadata takes part, 1.0.0+b ranks above 1.0.0, and two versions are equal only
// when every part matches.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its own pre-releases.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    // Empty build metadata ranks below any; otherwise identifier by identifier.
    return compare_lists(a.build, b.build);
}

// Removes every leading 'v', so "vv1.0" gives "1.0"; an upper-case 'V' is kept.
std::string_view strip_v_prefix(std::string_view text) noexcept {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

}  // namespace sf::updater
