/*
 * Checks matches() of parsed match and include patterns against addresses, which gives a
 * three-valued result. The helper pattern parses text and records a failure when that fails. The
 * table pins host comparison to the parsed host, with user-info excluded and IPv6 and numeric
 * forms compared in their parsed form. It also pins the port rules and how path and query count.
 * Any address that fails to parse gives No.
 */
#include "sf/domain/page_scripts.hpp"

#include <gtest/gtest.h>

namespace sf::domain {
namespace {

// On a parse failure the expectation fails, and the all-URLs pattern is returned so the loop keeps
// running.
MatchPattern pattern(std::string_view text) {
    auto p = parse_match_pattern(text);
    EXPECT_TRUE(p) << text;
    return p.value_or(MatchPattern(MatchPattern::AllUrls{}));
}

TEST(MatchPatternMatches, MatchPatterns) {
    struct Case {
        std::string_view pattern, address;
        MatchResult want;
    };
    using enum MatchResult;
    // The "*" scheme covers neither ftp nor file. "*." covers the bare name and every name below
    // it. A pattern with no path means exactly "/". The query is part of the compared path, while
    // the fragment is not. A pattern without a port ignores the port. A trailing dot on the host,
    // or an explicit ":443" against a default port, gives No.
    const Case cases[] = {
        {"*://*.example.com/*", "https://example.com/x", Yes},
        {"*://*.example.com/*", "https://a.example.com/", Yes},
        {"*://*.example.com/*", "ftp://example.com/", No},
        {"*://*.example.com/*", "https://badexample.com/", No},
        {"https://example.com", "https://example.com/", Yes},
        {"https://example.com", "https://example.com/page", No},
        {"https://example.com/p?q", "https://Example.com:8443/p?q#frag", Yes},
        {"https://example.com/p", "https://example.com/p?q", No},
        {"http://example.com/*", "https://example.com/", No},
        {"*://*/*", "file:///tmp/a", No},
        {"file:///tmp/*", "file:///tmp/a.html", Yes},
        {"*://*/a*b", "http://h.test/axxb", Yes},
        {"*://*/a*b", "http://h.test/ab", Yes},
        {"<all_urls>", "not an address", Yes},
        {"wss://chat.test/*", "wss://chat.test/room", Yes},
        // The host is the parsed address's host: never the user-info, never a bracket.
        {"https://example.com/*", "https://example.com:x@evil.com/", No},
        {"https://evil.com/*", "https://example.com:x@evil.com/", Yes},
        {"https://example.com/*", "https://example.com@evil.com/", No},
        {"http://[::1]/*", "http://[::1]:8080/x", Yes},
        {"http://[::1]/*", "http://[0:0::1]/", Yes},
        {"*://*.example.com/*", "https://EXAMPLE.com./", No},
        {"*://*.xn--bcher-kva.de/*", "https://www.b\xc3\xbc" "cher.de/", Yes},
        {"*://*.b\xc3\xbc" "cher.de/*", "https://xn--bcher-kva.de/", Yes},
        {"http://127.0.0.1/*", "http://0x7f.1/", Yes},
        // A port in the pattern names that port alone; without one, any port.
        {"http://localhost:8080/*", "http://localhost:8080/x", Yes},
        {"http://localhost:8080/*", "http://LOCALHOST:8080/", Yes},
        {"http://localhost:8080/*", "http://localhost:9090/x", No},
        {"http://localhost:8080/*", "http://localhost/x", No},
        {"https://example.com:443/*", "https://example.com/", No},
        {"*://*.example.com:8443/*", "https://a.example.com:8443/", Yes},
        {"*://*.example.com:8443/*", "https://a.example.com/", No},
        {"http://[::1]:8080/*", "http://[::1]:8080/", Yes},
        {"http://[::1]:8080/*", "http://[::1]/", No},
        {"http://localhost/*", "http://localhost:8080/x", Yes},
        // A star after the leading "*." is part of the name, which no address has.
        {"*://*.ex*ample.com/*", "https://example.com/", No},
        {"*://*.ex*ample.com/*", "https://eample.com/", No},
        {"*://*.example.org:*/*", "https://example.org:8080/", No},
        // What does not parse is no match.
        {"*://*/*", "https://exa mple.com/", No},
        {"*://*/*", "https:", No},
        {"*://*/*", "", No},
        {"http://example.com/*", "http://example.com:99999/", No},
    };
    for (const auto& c : cases) {
        // Both the pattern and the address go into the message, so a failing row identifies
        // itself.
        EXPECT_EQ(pattern(c.pattern).matches(c.address), c.want) << c.pattern << " ~ " << c.address;
    }
}

TEST(MatchPatternMatches, IncludePatterns) {
    const auto glob = parse_include_pattern("https://*.example.com/*");
    // An include glob runs over the whole address text: here "*." needs a real subdomain, unlike a
    // match pattern.
    EXPECT_EQ(glob->matches("https://a.example.com/x"), MatchResult::Yes);
    EXPECT_EQ(glob->matches("https://example.com/x"), MatchResult::No);
    EXPECT_EQ(glob->matches("HTTPS://a.example.com/x"), MatchResult::No);  // the glob is case-sensitive
    // A regular-expression include is not evaluated by this method and reports Undecided.
    EXPECT_EQ(parse_include_pattern("/.*/")->matches("https://x/"), MatchResult::Undecided);
    // A lone "*" matches any text at all.
    EXPECT_EQ(parse_include_pattern("*")->matches("anything"), MatchResult::Yes);
}

}  // namespace
}  // namespace sf::domain
