// Hand-picked cases for the main paths of the parser; the generated fixture table covers
// the rest.

#include "sf/url/url.hpp"

#include <gtest/gtest.h>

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

TEST(Form, EncodesAndParses) {
    EXPECT_EQ(sf::url::form_urlencode("a b&c=d/\xC3\xA9*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
    EXPECT_EQ(sf::url::form_serialize({{"q", "rust lang"}, {"x", ""}}), "q=rust+lang&x=");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sf::url::form_parse("a=1&&b=%20+%2B&c&=d&e=%zz&f=%FF"),
              (Pairs{{"a", "1"}, {"b", "  +"}, {"c", ""}, {"", "d"}, {"e", "%zz"}, {"f", "\xEF\xBF\xBD"}}));
    EXPECT_EQ(sf::url::percent_decode("%41%4a%zz%"), "AJ%zz%");
}

}  // namespace
