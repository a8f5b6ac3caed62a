// The conformance table generated from the reference implementation by
// tools/gen-url-fixtures.mjs: every case must give the reference's serialisation and
// components, or be refused when the reference refuses it.

#include "sf/base/json.hpp"
#include "sf/url/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sf::base::json::Value;
using sf::url::Url;

// Loaded once on first use and shared by every test; a JSON error throws, failing each test that
// reads the table.
const Value& table() {
    static const Value value = [] {
        std::ifstream in(std::string(SF_URL_FIXTURES) + "/urls.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = sf::base::json::parse_value(text.str());
        if (!parsed) throw std::runtime_error(parsed.error().message);
        return *parsed;
    }();
    return value;
}

// One entry per table base, in order; a base that fails to parse stays as nullopt so row indices
// still line up.
std::vector<std::optional<Url>> bases() {
    std::vector<std::optional<Url>> out;
    for (const Value& b : table().at("bases")) {
        auto url = Url::parse(b.get<std::string>());
        out.push_back(url ? std::optional<Url>(*url) : std::nullopt);
    }
    return out;
}

// Two hex digits per byte: "41e2" gives 'A' then byte 0xE2. An odd trailing digit is dropped, and
// stoi throws on a non-hex pair.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Control bytes and DEL become \xHH (newline prints as \x0A); bytes of 0x80 and above pass through
// unchanged. Output longer than 300 characters is cut and ends in "...".
std::string show(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() > 300) out = out.substr(0, 300) + "...";
    return out;
}

// Keeps an absent component ("null") distinct from an empty one ("").
std::string show_optional(std::optional<std::string_view> v) {
    if (!v) return "null";
    std::string out(1, '"');
    out.append(show(*v));
    out.push_back('"');
    return out;
}

// Compares one parse with the reference's row; an empty text means it matched.
std::string compare(const Url* got, const Value& row) {
    // Row layout: 0 input, 1 base index, 2 href or null when refused, 3 username, 4 password, 5
    // host, 6 port, 7 path, 8 query, 9 fragment.
    if (row.at(2).is_null()) {
        if (got) return "accepted as " + show(got->href()) + ", the reference refuses it";
        return {};
    }
    if (!got) return "refused, the reference gives " + show(row.at(2).get<std::string>());
    std::string diff;
    auto check = [&](const char* name, std::optional<std::string_view> have, const Value& want) {
        // The owned string keeps the view used in the comparison alive; a null wanted value only
        // matches an absent component, never an empty one.
        const std::optional<std::string> w = want.is_null() ? std::nullopt : std::optional(want.get<std::string>());
        if (have != (w ? std::optional<std::string_view>(*w) : std::nullopt)) {
            diff += std::string(" ") + name + "=" + show_optional(have) + " (want " +
                    show_optional(w ? std::optional<std::string_view>(*w) : std::nullopt) + ")";
        }
    };
    check("href", got->href(), row.at(2));
    check("username", got->username(), row.at(3));
    check("password", got->password(), row.at(4));
    check("host", got->host(), row.at(5));
    const Value& port = row.at(6);
    const std::optional<std::uint16_t> want_port =
        port.is_null() ? std::nullopt : std::optional<std::uint16_t>(port.get<std::uint16_t>());
    // Ports are compared as numbers, and a mismatch is named without values.
    if (got->port() != want_port) diff += " port differs";
    check("path", got->path(), row.at(7));
    check("query", got->query(), row.at(8));
    check("fragment", got->fragment(), row.at(9));
    const std::string href = row.at(2).get<std::string>();
    if (got->scheme() != std::string_view(href).substr(0, href.find(':'))) diff += " scheme differs";
    return diff;
}

// With bytes set, the input column holds hex that from_hex turns into raw bytes.
void run_rows(const char* key, bool bytes) {
    const auto parsed_bases = bases();
    std::size_t count = 0;
    std::size_t failures = 0;
    for (const Value& row : table().at(key)) {
        ++count;
        const std::string input = bytes ? from_hex(row.at(0).get<std::string>()) : row.at(0).get<std::string>();
        // A negative index means the row is parsed without a base.
        const int b = row.at(1).get<int>();
        const Url* base = nullptr;
        if (b >= 0) {
            // A failed ASSERT returns from run_rows at once, ending the remaining rows.
            ASSERT_TRUE(parsed_bases[static_cast<std::size_t>(b)]) << "base " << b << " does not parse";
            base = &*parsed_bases[static_cast<std::size_t>(b)];
        }
        const auto got = Url::parse(input, base);
        const std::string diff = compare(got ? &*got : nullptr, row);
        if (!diff.empty()) {
            // Only the first 60 mismatches are printed, but all are counted for the final total.
            if (++failures <= 60) {
                ADD_FAILURE() << "input \"" << show(input) << "\""
                              << (base ? " base \"" + base->href() + "\"" : std::string()) << ": " << diff;
            }
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << count << " cases";
    // An empty or misnamed table section would otherwise pass with no cases.
    EXPECT_GT(count, 0u);
}

TEST(UrlFixtures, TextInputsMatchTheReference) { run_rows("urls", false); }

TEST(UrlFixtures, ByteInputsMatchTheReference) { run_rows("byte_urls", true); }

// Every accepted href must parse again to the identical href; refused rows are skipped. At most 20
// failures are printed.
TEST(UrlFixtures, SerialisationsReadBackUnchanged) {
    std::size_t failures = 0;
    for (const char* key : {"urls", "byte_urls"}) {
        for (const Value& row : table().at(key)) {
            if (row.at(2).is_null()) continue;
            const std::string href = row.at(2).get<std::string>();
            const auto again = Url::parse(href);
            if (!again || again->href() != href) {
                if (++failures <= 20) ADD_FAILURE() << "\"" << show(href) << "\" reads back as "
                                                    << (again ? show(again->href()) : "a failure");
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

// Pairs are compared in order, with duplicates kept.
TEST(UrlFixtures, FormParsingMatchesTheReference) {
    for (const Value& row : table().at("form_parse")) {
        const std::string input = row.at(0).get<std::string>();
        std::vector<std::pair<std::string, std::string>> want;
        for (const Value& pair : row.at(1)) want.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        EXPECT_EQ(sf::url::form_parse(input), want) << show(input);
    }
}

// Each row is a list of pairs and the exact string the reference serialises them to.
TEST(UrlFixtures, FormSerialisingMatchesTheReference) {
    for (const Value& row : table().at("form_serialize")) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const Value& pair : row.at(0)) pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        EXPECT_EQ(sf::url::form_serialize(pairs), row.at(1).get<std::string>());
    }
}

}  // namespace
