// What the address field's text opens: an address as typed, a host given http or https,
// or a search with the engine's template.
#include <gtest/gtest.h>

#include "sf/domain/address.hpp"

namespace sf::domain {
namespace {

// {query} marks where the encoded search text goes; search() below builds the expected result for
// this template.
const SearchEngine kEngine{"Test", "https://search.test/?q={query}"};

// Takes already-encoded text, so each case spells out the expected encoding: spaces as +, reserved
// characters percent-escaped.
std::string search(std::string_view encoded) { return "https://search.test/?q=" + std::string(encoded); }

TEST(AddressTarget, Table) {
    struct Case {
        std::string text;
        std::optional<std::string> opens;
    };
    // As the table expects, a dotted host with a letters-only suffix gets https, while localhost
    // and strict IPv4 get http. Schemes other than http, https, file and about become searches. So
    // do a bad port, a trailing dot, a non-ASCII host, and a bracketed IPv6 address typed without
    // a scheme.
    const std::vector<Case> cases = {
        {"  example.com  ", "https://example.com/"},
        {"example.com:8080/a?b#c", "https://example.com:8080/a?b#c"},
        {"my-host.local", "https://my-host.local/"},
        {"localhost", "http://localhost/"},
        {"LOCALHOST:3000/x", "http://localhost:3000/x"},
        {"192.168.1.1:8080/admin", "http://192.168.1.1:8080/admin"},
        {"http://example.com", "http://example.com/"},
        {"file:///tmp/a.html", "file:///tmp/a.html"},
        {"about:blank", "about:blank"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        // Searches.
        {"ftp://example.com", search("ftp%3A%2F%2Fexample.com")},
        {"mailto:someone", search("mailto%3Asomeone")},
        {"red apples", search("red+apples")},
        {"example.com/a b", search("example.com%2Fa+b")},
        {"localhost:", search("localhost%3A")},
        {"example.com:abc", search("example.com%3Aabc")},
        {"foo", search("foo")},
        {"256.1.1.1", search("256.1.1.1")},
        {"01.2.3.4", search("01.2.3.4")},
        {"1.2.3", search("1.2.3")},
        {"example.c0m", search("example.c0m")},
        {"-a.com", search("-a.com")},
        {"a..com", search("a..com")},
        {"a.com.", search("a.com.")},
        {"münchen.de", search("m%C3%BCnchen.de")},
        {"[::1]:8080", search("%5B%3A%3A1%5D%3A8080")},
        {"example.com:99999", search("example.com%3A99999")},
        // Nothing.
        {"", std::nullopt},
        {" \t\u00a0", std::nullopt},
    };
    for (const Case& c : cases) {
        auto target = address_target(c.text, kEngine);
        // No expected target means the text, once trimmed of spaces, tabs and no-break spaces,
        // opens nothing.
        if (!c.opens) {
            EXPECT_FALSE(target) << c.text;
            continue;
        }
        ASSERT_TRUE(target) << c.text;
        EXPECT_EQ(target->text(), *c.opens) << c.text;
    }
}

TEST(AddressTarget, ASearchTemplateThatIsNoAddressOpensNothing) {
    // A search has to form an address from the template, and a template that yields none is
    // refused.
    EXPECT_FALSE(address_target("red apples", {"Broken", "not an address {query}"}));
    // An address needs no template.
    EXPECT_TRUE(address_target("example.com", {"Broken", "not an address {query}"}));
}

TEST(AddressTarget, HostRules) {
    EXPECT_TRUE(is_strict_ipv4("0.0.0.0"));
    EXPECT_TRUE(is_strict_ipv4("255.255.255.255"));
    EXPECT_FALSE(is_strict_ipv4("1.2.3.4.5"));
    EXPECT_FALSE(is_strict_ipv4("1.2.3.-4"));
    EXPECT_FALSE(is_strict_ipv4("1.2.3."));
    EXPECT_TRUE(is_domain_name("a-b.example.org"));
    EXPECT_FALSE(is_domain_name("example"));
    EXPECT_FALSE(is_domain_name("a_b.com"));
    EXPECT_FALSE(is_domain_name("example.c"));
}

}  // namespace
}  // namespace sf::domain
