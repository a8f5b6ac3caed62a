// Hand-picked cases for the main paths of the parser; the generated fixture table covers
// the rest.

#include "sf/url/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "url/printable.hpp"

namespace {

using sf::url::ParseError;
using sf::url::Url;

struct Case {
    const char* input;
    const char* base;      // nullptr: no base
    const char* expected;  // nullptr: the parser refuses the input
};

void PrintTo(const Case& c, std::ostream* os) { *os << sf::test::printable(c.input); }

class Resolve : public testing::TestWithParam<Case> {};

TEST_P(Resolve, GivesTheExpectedSerialisation) {
    const Case& c = GetParam();
    std::optional<Url> base;
    if (c.base) {
        auto b = Url::parse(c.base);
        ASSERT_TRUE(b) << c.base;
        base = *b;
    }
    const auto url = Url::parse(c.input, base ? &*base : nullptr);
    if (c.expected == nullptr) {
        EXPECT_FALSE(url) << c.input << " gave " << url->href();
    } else {
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.expected);
        // The serialisation is a fixed point.
        const auto again = Url::parse(url->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), url->href());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Main, Resolve,
    testing::Values(Case{"HTTPS://Example.COM", nullptr, "https://example.com/"},
                    Case{"http://user:pa ss@h:8080/a/./b/../c?q=1 2#f g", nullptr,
                         "http://user:pa%20ss@h:8080/a/c?q=1%202#f%20g"},
                    Case{"../x?y", "http://h/a/b/c", "http://h/a/x?y"},
                    Case{"//other/p", "https://h/a", "https://other/p"},
                    Case{"?q", "http://h/a/b?x#y", "http://h/a/b?q"},
                    Case{"#f", "mailto:a@b", "mailto:a@b#f"},
                    Case{"file:///C|/x/../..", nullptr, "file:///C:/"},
                    Case{"http://[0:0::1]:0/", nullptr, "http://[::1]:0/"},
                    Case{"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
                    Case{"http://b\xC3\xBC" "cher.de/", nullptr, "http://xn--bcher-kva.de/"},
                    Case{"foo://h:/", nullptr, "foo://h/"},
                    Case{"https://@h/", nullptr, "https://h/"},
                    Case{"about:blank", nullptr, "about:blank"},
                    Case{"http://%41.com", nullptr, "http://a.com/"},
                    Case{"non-spec:/.//p", nullptr, "non-spec:/.//p"},
                    Case{"\\\\server\\share", "file:///c:/x", "file://server/share"},
                    Case{"file://localhost/x", nullptr, "file:///x"},
                    Case{"sc://\xC3\xB1/", nullptr, "sc://%C3%B1/"},
                    Case{" \t http://h/\na\rb \x01", nullptr, "http://h/ab"},
                    Case{"http://h/\xFF", nullptr, "http://h/%EF%BF%BD"},
                    Case{"a", nullptr, nullptr},
                    Case{"http://h:99999/", nullptr, nullptr},
                    Case{"http:///", nullptr, nullptr},
                    Case{"http://a b/", nullptr, nullptr},
                    Case{"http://1.2.3.256/", nullptr, nullptr},
                    Case{"http://1.2.3.4.5/", nullptr, nullptr}));

TEST(Url, ExposesTheComponents) {
    const auto url = Url::parse("HTTP://us%65r:p@ss@Host.Example:81/a/b;c?x=1&y#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://us%65r:p%40ss@host.example:81/a/b;c?x=1&y#frag");
    EXPECT_EQ(url->scheme(), "http");
    EXPECT_EQ(url->username(), "us%65r");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->host(), "host.example");
    EXPECT_EQ(url->port(), 81);
    EXPECT_EQ(url->path(), "/a/b;c");
    EXPECT_EQ(url->query(), "x=1&y");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());

    const auto blank = Url::parse("about:blank");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->host(), std::nullopt);
    EXPECT_EQ(blank->path(), "blank");
    EXPECT_TRUE(blank->has_opaque_path());
    EXPECT_EQ(blank->query(), std::nullopt);
    EXPECT_EQ(blank->fragment(), std::nullopt);

    const auto file = Url::parse("file:///tmp/a?#");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host(), "");
    EXPECT_EQ(file->query(), "");
    EXPECT_EQ(file->fragment(), "");
    EXPECT_EQ(file->port(), std::nullopt);
}

TEST(Url, NamesWhyItRefused) {
    EXPECT_EQ(Url::parse("example.com").error(), ParseError::MissingSchemeNonRelativeUrl);
    EXPECT_EQ(Url::parse("http://exa mple/").error(), ParseError::InvalidHost);
    EXPECT_EQ(Url::parse("http://h:8x/").error(), ParseError::InvalidPort);
    EXPECT_EQ(Url::parse("https://user@/").error(), ParseError::InvalidCredentials);
}

TEST(Url, HostHelpers) {
    EXPECT_EQ(sf::url::domain_to_ascii("B\xC3\xBC" "cher.DE"), "xn--bcher-kva.de");
    EXPECT_EQ(sf::url::domain_to_ascii("Example.COM"), "example.com");
    EXPECT_EQ(sf::url::domain_to_ascii("a<b"), std::nullopt);
    EXPECT_EQ(sf::url::domain_to_ascii(""), std::nullopt);
    EXPECT_EQ(sf::url::parse_host("0x7F.1"), "127.0.0.1");
    EXPECT_EQ(sf::url::parse_host("[0:0:0:0:0:ffff:1.2.3.4]"), "[::ffff:102:304]");
    EXPECT_EQ(sf::url::parse_host("%E2%98%83.net"), "xn--n3h.net");
    EXPECT_EQ(sf::url::parse_host("1.2.3.4.5"), std::nullopt);
}

TEST(Url, LoopbackHostsAreThisComputerOnly) {
    for (const char* input : {"http://localhost/", "http://LOCALHOST:8/", "http://127.0.0.1/", "http://127.1/",
                              "http://0x7f.0.0.1/", "http://2130706433/", "http://127.255.255.254/", "http://[::1]/",
                              "http://[0:0::1]/"}) {
        const auto url = Url::parse(input);
        ASSERT_TRUE(url) << input;
        EXPECT_TRUE(sf::url::is_loopback_host(url->host().value_or(""))) << input;
    }
    for (const char* input : {"http://128.0.0.1/", "http://127.example.com/", "http://localhost.example/",
                              "http://[::ffff:127.0.0.1]/", "http://[::2]/", "http://0.0.0.0/", "http://a.localhost/",
                              "file:///tmp"}) {
        const auto url = Url::parse(input);
        ASSERT_TRUE(url) << input;
        EXPECT_FALSE(sf::url::is_loopback_host(url->host().value_or(""))) << input;
    }
    // Only serialised hosts are asked about; a text the parser never writes is not one.
    for (const char* host : {"127.1", "127.0.0.1.", "127.0.0.0001", "127..0.1", ""}) {
        EXPECT_FALSE(sf::url::is_loopback_host(host)) << host;
    }
}

// Long domains are converted in pieces of whole labels; whatever the piece size, the
// result must be the whole domain's, the cross-label bidi rule included.
TEST(Url, LongDomainsConvertLikeWholeOnes) {
    static const char* const labels[] = {
        "a", "example", "A", "1a", "a1", "-a", "a-", "ab--c", "xn--bcher-kva", "xn--ls8h", "xn--a", "xn--mgbh0fb",
        "\xC3\xBC", "B\xC3\xBC" "cher", "\xC3\x9F", "\xEF\xBC\xA1\xEF\xBC\xA2", "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xD7\x90", "\xD7\x90" "1", "1\xD7\x90", "\xD8\xA7", "\xD9\xA1", "\xD8\xA7\xD9\xA1", "\xD7\x90\xD9\xA1",
        "a\xE2\x80\x8D" "b", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "\xCC\x81" "a", "e\xCC\x81", "\xC2\xAD",
        "\xEF\xB7\xBA", "a\xE3\x80\x82" "b", "\xE2\x98\x83", "", "x\xEF\xBC\x8Ey", "\xCE\xA3", "\xE1\xBA\x9E"};
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int differing_outcomes = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string domain;
        const std::uint64_t count = 1 + next() % 12;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i > 0) domain += next() % 8 == 0 ? "\xE3\x80\x82" : ".";
            domain += labels[next() % std::size(labels)];
        }
        domain += "\xC3\xBC";  // never all ASCII, which skips the conversion
        if (next() % 5 == 0) domain += '.';
        const auto whole = sf::url::detail::domain_to_ascii_in_pieces(domain, 0);
        for (const std::size_t piece : {1, 3, 8, 20}) {
            EXPECT_EQ(sf::url::detail::domain_to_ascii_in_pieces(domain, piece), whole) << domain << " in pieces of " << piece;
        }
        differing_outcomes += whole ? 1 : 0;
    }
    // The mix holds both domains that convert and domains that fail (bidi ones among them).
    EXPECT_GT(differing_outcomes, 300);
    EXPECT_LT(differing_outcomes, 2700);
    EXPECT_EQ(sf::url::detail::domain_to_ascii_in_pieces("a.1a.\xD7\x90", 2), std::nullopt);
    EXPECT_EQ(sf::url::detail::domain_to_ascii_in_pieces("a.1a.\xC3\xBC", 2), "a.1a.xn--tda");

    // A host of the size that used to take seconds: its labels convert one by one.
    std::string host;
    std::string expected;
    for (int i = 0; i < 100'000; ++i) {
        host += "\xC3\xBC.";
        expected += "xn--tda.";
    }
    const auto url = Url::parse("https://" + host + "x/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), expected + "x");
}

TEST(Form, EncodesAndParses) {
    EXPECT_EQ(sf::url::form_urlencode("a b&c=d/\xC3\xA9*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
    EXPECT_EQ(sf::url::form_serialize({{"q", "rust lang"}, {"x", ""}}), "q=rust+lang&x=");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sf::url::form_parse("a=1&&b=%20+%2B&c&=d&e=%zz&f=%FF"),
              (Pairs{{"a", "1"}, {"b", "  +"}, {"c", ""}, {"", "d"}, {"e", "%zz"}, {"f", "\xEF\xBF\xBD"}}));
    EXPECT_EQ(sf::url::percent_decode("%41%4a%zz%"), "AJ%zz%");
}

}  // namespace
