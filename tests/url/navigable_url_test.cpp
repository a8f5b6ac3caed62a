#include "sf/domain/navigable_url.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "url/printable.hpp"

namespace {

using sf::domain::NavigableUrl;
using sf::domain::parse_navigable_url;
using sf::domain::UrlError;

struct Accepted {
    const char* input;
    const char* text;
    const char* scheme;
    const char* host;  // nullptr: no host
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << sf::test::printable(c.input); }

class NavigableAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(NavigableAccepted, ParsesToItsSerialisation) {
    const Accepted& c = GetParam();
    const auto url = parse_navigable_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().display();
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    if (c.host) {
        EXPECT_EQ(url->host(), c.host);
    } else {
        EXPECT_EQ(url->host(), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigableAccepted,
    testing::Values(Accepted{"  HTTPS://Example.COM  ", "https://example.com/", "https", "example.com"},
                    Accepted{"\xE3\x80\x80http://h/a b\xC2\xA0", "http://h/a%20b", "http", "h"},
                    Accepted{"about:blank", "about:blank", "about", nullptr},
                    Accepted{"file:///tmp/a.html", "file:///tmp/a.html", "file", ""},
                    Accepted{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/popup.html",
                             "chrome-extension://abcdefghijklmnopabcdefghijklmnop/popup.html", "chrome-extension",
                             "abcdefghijklmnopabcdefghijklmnop"},
                    Accepted{"sf-ext://abcdefghijklmnopabcdefghijklmnop/__sf/runtime.js",
                             "sf-ext://abcdefghijklmnopabcdefghijklmnop/__sf/runtime.js", "sf-ext",
                             "abcdefghijklmnopabcdefghijklmnop"},
                    Accepted{"http://127.1:8080/x", "http://127.0.0.1:8080/x", "http", "127.0.0.1"},
                    Accepted{"http://[::1]/", "http://[::1]/", "http", "[::1]"},
                    Accepted{"ht\ntp://exa\tmple.com/", "http://example.com/", "http", "example.com"}));

struct Refused {
    const char* input;
    UrlError::Kind kind;
    const char* text;
    const char* display;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << sf::test::printable(c.input); }

class NavigableRefused : public testing::TestWithParam<Refused> {};

TEST_P(NavigableRefused, GivesTheError) {
    const Refused& c = GetParam();
    const auto url = parse_navigable_url(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error().kind(), c.kind);
    EXPECT_EQ(url.error().text(), c.text);
    EXPECT_EQ(url.error().display(), c.display);
    EXPECT_EQ(fmt::format("{}", url.error()), c.display);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigableRefused,
    testing::Values(
        Refused{"", UrlError::Kind::Invalid, "", "invalid address: "},
        Refused{"   ", UrlError::Kind::Invalid, "   ", "invalid address:    "},
        Refused{"example.com", UrlError::Kind::Invalid, "example.com", "invalid address: example.com"},
        Refused{" example.com/page ", UrlError::Kind::Invalid, " example.com/page ",
                "invalid address:  example.com/page "},
        Refused{"http://", UrlError::Kind::Invalid, "http://", "invalid address: http://"},
        Refused{"http://h:70000/", UrlError::Kind::Invalid, "http://h:70000/", "invalid address: http://h:70000/"},
        Refused{"javascript:alert(1)", UrlError::Kind::UnsupportedScheme, "javascript",
                "unsupported scheme: javascript"},
        Refused{"data:text/plain,x", UrlError::Kind::UnsupportedScheme, "data", "unsupported scheme: data"},
        Refused{"ftp://host/", UrlError::Kind::UnsupportedScheme, "ftp", "unsupported scheme: ftp"},
        Refused{"localhost:8080", UrlError::Kind::UnsupportedScheme, "localhost", "unsupported scheme: localhost"},
        Refused{"MAILTO:someone", UrlError::Kind::UnsupportedScheme, "mailto", "unsupported scheme: mailto"}));

TEST(NavigableUrl, DebugFormNamesTheVariant) {
    EXPECT_EQ(UrlError::invalid("a \"b\"").debug(), "Invalid(\"a \\\"b\\\"\")");
    EXPECT_EQ(UrlError::unsupported_scheme("ftp").debug(), "UnsupportedScheme(\"ftp\")");
}

TEST(NavigableUrl, SchemeTests) {
    const auto check = [](const char* text, bool http, bool https) {
        const auto url = parse_navigable_url(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(sf::domain::is_http_url(*url), http) << text;
        EXPECT_EQ(sf::domain::is_https_url(*url), https) << text;
    };
    check("http://a/", true, false);
    check("https://a/", true, true);
    check("file:///x", false, false);
    check("about:blank", false, false);
    check("chrome-extension://abcdefghijklmnopabcdefghijklmnop/p.html", false, false);
    check("sf-ext://abcdefghijklmnopabcdefghijklmnop/p.html", false, false);
}

TEST(NavigableUrl, EqualityIsByText) {
    EXPECT_EQ(*parse_navigable_url("HTTP://A/"), *parse_navigable_url("http://a"));
    EXPECT_NE(*parse_navigable_url("http://a/"), *parse_navigable_url("http://a/#"));
    EXPECT_LT(*parse_navigable_url("http://a/"), *parse_navigable_url("http://b/"));
    EXPECT_EQ(NavigableUrl().text(), "about:blank");
}

}  // namespace
