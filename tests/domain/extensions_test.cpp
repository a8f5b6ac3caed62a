/*
 * Table-driven checks of the extension helpers. Ids are parsed from raw text or from pasted links
 * and built from hash bytes, installed extensions are merged into a list by id, and page addresses
 * are built from an id and a path. Resource-type names round-trip through their enum, and URL
 * filter strings are split into tokens with anchors and a longest literal. Each table loop streams
 * its input into the failure message, so a broken row names itself.
 */
#include "sf/domain/extension_network_rules.hpp"
#include "sf/domain/extensions.hpp"

#include "sf/base/codec.hpp"

#include <gtest/gtest.h>

namespace sf::domain {
namespace {

// The id that from_hash yields for the bytes 0 through 15. Each byte becomes two letters from 'a'
// to 'p', high half first, so byte 0x0f gives "ap".
constexpr std::string_view kId = "aaabacadaeafagahaiajakalamanaoap";

TEST(ExtensionIdParse, Table) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> want;
    };
    // The rows cover trimming of surrounding white space and lowering of upper case. They also
    // cover the length of exactly 32 (31 and 33 both fail), the alphabet ending at 'p', and empty
    // input.
    const Case cases[] = {
        {kId, kId},
        {" \tAAABACADAEAFAGAHAIAJAKALAMANAOAP\xe3\x80\x80", kId},
        {"aaabacadaeafagahaiajakalamanaoa", std::nullopt},    // 31
        {"aaabacadaeafagahaiajakalamanaoapa", std::nullopt},  // 33
        {"aaabacadaeafagahaiajakalamanaoaq", std::nullopt},   // q is past p
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = ExtensionId::parse(c.text);
        // Turning a failed parse into nullopt lets one comparison serve both the accepted rows and
        // the rejected ones.
        EXPECT_EQ(id ? std::optional<std::string_view>(id->text()) : std::nullopt, c.want) << c.text;
    }
    // debug() wraps the quoted text in the type name, while fmt formatting gives the bare id.
    EXPECT_EQ(ExtensionId::parse(kId)->debug(), "ExtensionId(\"aaabacadaeafagahaiajakalamanaoap\")");
    EXPECT_EQ(fmt::format("{}", *ExtensionId::parse(kId)), kId);
}

TEST(ExtensionIdFromHash, TwoLettersPerByte) {
    std::vector<std::uint8_t> bytes(16);
    for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = i;
    // Sixteen bytes give 32 letters, two per byte, which here spell exactly kId.
    EXPECT_EQ(ExtensionId::from_hash(bytes), kId);
    // No length is enforced: one byte 0xff gives "pp", and an empty span gives an empty string.
    EXPECT_EQ(ExtensionId::from_hash(std::vector<std::uint8_t>{0xff}), "pp");
    EXPECT_EQ(ExtensionId::from_hash(std::vector<std::uint8_t>{}), "");
    // A whole digest: only its first 16 bytes count, and the result is an id.
    const auto digest = base::sha256("key");
    // A 32-byte SHA-256 digest is cut to its first 16 bytes. The result therefore has the 32
    // letters an id needs and passes parse.
    const std::string id = ExtensionId::from_hash(digest);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(ExtensionId::parse(id));
    EXPECT_EQ(id, ExtensionId::from_hash(std::span(digest).first(16)));
}

TEST(ExtensionIdFromText, StoreLinks) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> want;
    };
    // from_text accepts a bare id with white space, or the id as a path segment of a link. Upper
    // case is lowered, and query and fragment do not count. A link whose segments hold no valid id
    // fails, as does empty text.
    const Case cases[] = {
        {"  aaabacadaeafagahaiajakalamanaoap ", kId},
        {"https://chromewebstore.google.com/detail/some-name/aaabacadaeafagahaiajakalamanaoap?hl=en#x", kId},
        {"https://chrome.google.com/webstore/detail/AAABACADAEAFAGAHAIAJAKALAMANAOAP/", kId},
        {"https://x/?id=aaabacadaeafagahaiajakalamanaoap", std::nullopt},  // only before ? counts
        {"https://x/detail/name/aaabacadaeafagahaiajakalamanaoaq", std::nullopt},
        {"https://x/detail/name", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = ExtensionId::from_text(c.text);
        EXPECT_EQ(id ? std::optional<std::string_view>(id->text()) : std::nullopt, c.want) << c.text;
    }
}

TEST(UpsertExtension, KeepsTheStoredEnabledFlag) {
    std::vector<InstalledExtension> list;
    // The last field is the enabled flag; a first insert stores false just as given.
    upsert_extension(list, {"a", "A", "1", "", std::nullopt, std::nullopt, false});
    EXPECT_FALSE(list[0].enabled);
    upsert_extension(list, {"b", "B", "1", "", "popup.html", std::nullopt, true});
    // Re-inserting id "a" replaces name, version, description and pages, yet the stored flag stays
    // false despite true here.
    upsert_extension(list, {"a", "A2", "2", "new", std::nullopt, "opts.html", true});
    ASSERT_EQ(list.size(), 2u);
    // The entry keeps its position: "a" stays first and "b" second, with the list still holding
    // two.
    EXPECT_EQ(list[0], (InstalledExtension{"a", "A2", "2", "new", std::nullopt, "opts.html", false}));
    EXPECT_EQ(find_extension(list, "b")->popup, "popup.html");
    // find_extension returns a pointer into the list, and nullptr for an id it does not hold.
    EXPECT_EQ(find_extension(list, "c"), nullptr);
}

TEST(ExtensionPageUrl, LeadingSlashesDoNotMatter) {
    const auto a = build_extension_page_url(kId, "/popup.html");
    const auto b = build_extension_page_url(kId, "popup.html");
    // Any number of leading slashes on the path collapses to one slash after the id.
    const auto c = build_extension_page_url(kId, "//popup.html");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->text(), "chrome-extension://aaabacadaeafagahaiajakalamanaoap/popup.html");
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    // Sub-folders and a query in the path are carried over unchanged.
    EXPECT_EQ(build_extension_page_url(kId, "pages/options.html?tab=1")->text(),
              "chrome-extension://aaabacadaeafagahaiajakalamanaoap/pages/options.html?tab=1");
    // An id that fails ExtensionId parsing gives no address at all.
    EXPECT_FALSE(build_extension_page_url("bad id", "popup.html"));
}

TEST(ResourceType, NamesAndIndexes) {
    // Fifteen types. The loop checks that each enum value equals its position and that its name
    // parses back to it.
    ASSERT_EQ(kAllResourceTypes.size(), 15u);
    for (std::size_t i = 0; i < kAllResourceTypes.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kAllResourceTypes[i]), i);
        EXPECT_EQ(parse_resource_type(resource_type_name(kAllResourceTypes[i])), kAllResourceTypes[i]);
    }
    EXPECT_EQ(resource_type_name(ResourceType::MainFrame), "main_frame");
    EXPECT_EQ(resource_type_name(ResourceType::XmlHttpRequest), "xmlhttprequest");
    EXPECT_EQ(resource_type_name(ResourceType::CspReport), "csp_report");
    EXPECT_EQ(resource_type_name(ResourceType::Other), "other");
    EXPECT_EQ(parse_resource_type("websocket"), ResourceType::Websocket);
    // Names match only exactly and in full: "Script" fails on case, "xhr" as a short form.
    EXPECT_EQ(parse_resource_type("Script"), std::nullopt);
    EXPECT_EQ(parse_resource_type("xhr"), std::nullopt);
}

using T = UrlFilterToken;

TEST(UrlFilterPattern, Parse) {
    struct Case {
        std::string_view filter;
        bool case_flag;
        std::vector<T> tokens;
        std::string_view longest;
        bool host, start, end;
    };
    // A leading "||" sets the host anchor, a single leading "|" the start anchor and a trailing
    // "|" the end anchor. Runs of "*" collapse to one wildcard, and "^" becomes a separator token.
    // Only ASCII letters are lowered, and only when case_flag is false. longest_literal takes the
    // longest literal, with the later one winning a tie: "a**b" gives "b", "*ab*cd^e" gives "cd".
    const Case cases[] = {
        {"||ads.example.com^", false, {T::literal("ads.example.com"), T::separator()}, "ads.example.com", true, false, false},
        {"|https://a.com/*|", false, {T::literal("https://a.com/"), T::wildcard()}, "https://a.com/", false, true, true},
        {"a**b", false, {T::literal("a"), T::wildcard(), T::literal("b")}, "b", false, false, false},
        {"^^", false, {T::separator(), T::separator()}, "", false, false, false},
        {"|", false, {}, "", false, true, false},
        {"||", false, {}, "", true, false, false},
        {"ADS.js", false, {T::literal("ads.js")}, "ads.js", false, false, false},
        {"ADS.js", true, {T::literal("ADS.js")}, "ADS.js", false, false, false},
        {"*ab*cd^e", false, {T::wildcard(), T::literal("ab"), T::wildcard(), T::literal("cd"), T::separator(), T::literal("e")}, "cd", false, false, false},
        {"|||x", false, {T::literal("|x")}, "|x", true, false, false},
        {"\xc3\x84" "B", false, {T::literal("\xc3\x84" "b")}, "\xc3\x84" "b", false, false, false},
    };
    for (const auto& c : cases) {
        const auto p = UrlFilterPattern::parse(c.filter, c.case_flag);
        EXPECT_EQ(p.tokens, c.tokens) << c.filter;
        EXPECT_EQ(p.longest_literal, c.longest) << c.filter;
        EXPECT_EQ(p.host_anchor, c.host) << c.filter;
        EXPECT_EQ(p.start_anchor, c.start) << c.filter;
        EXPECT_EQ(p.end_anchor, c.end) << c.filter;
        EXPECT_EQ(p.case_sensitive, c.case_flag) << c.filter;
    }
}

TEST(UrlFilterPattern, PlainHost) {
    struct Case {
        std::string_view filter;
        std::optional<std::string_view> host;
    };
    // as_plain_host gives a host only for a host-anchored filter whose name holds a dot. The name
    // must be followed by nothing, a separator, or a separator and more. A path, a star, a leading
    // separator, a dotless name or an empty host gives none.
    const Case cases[] = {
        {"||ads.example.com^", "ads.example.com"},
        {"||ads.example.com", "ads.example.com"},
        {"||example.com^x", "example.com"},
        {"||example.com/path", std::nullopt},
        {"||localhost", std::nullopt},
        {"|example.com", std::nullopt},
        {"example.com", std::nullopt},
        {"||example.com*", std::nullopt},
        {"||^example.com", std::nullopt},
        {"||", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto host = UrlFilterPattern::parse(c.filter, false).as_plain_host();
        EXPECT_EQ(host ? std::optional<std::string_view>(*host) : std::nullopt, c.host) << c.filter;
    }
}

}  // namespace
}  // namespace sf::domain
