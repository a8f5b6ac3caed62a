/*
 * Tests the browser's settings rules by checking outputs for fixed inputs: the preset defaults,
 * how a typed query is trimmed, encoded and put into a search template, how a host is normalised
 * and matched against a site rule, and how the blocker's allowlist is edited and queried. The
 * allowlist tests rely on `site_matches` and `normalize_host` behaving as their own tables show,
 * since `set_site_blocking` and `is_blocking_active` are checked through them.
 */
#include "sf/domain/settings.hpp"

#include "url_helpers.hpp"

#include <gtest/gtest.h>

namespace sf::domain {
namespace {

using testing::url;

// A fresh `Settings` carries an `updated_at` of zero, so in the sync tests any positively stamped
// copy from elsewhere counts as strictly newer.
TEST(Settings, Defaults) {
    const Settings s = Settings::defaults();
    EXPECT_EQ(s.home_page.text(), "https://duckduckgo.com/");
    EXPECT_EQ(s.search_engine, (SearchEngine{"DuckDuckGo", "https://duckduckgo.com/?q={query}"}));
    EXPECT_EQ(s.updated_at, 0u);
    EXPECT_TRUE(s.blocker);
    EXPECT_TRUE(s.blocker_allowlist.empty());
}

// The query is trimmed first. Then spaces become `+`, and the other reserved bytes are
// percent-encoded in upper-case hex. `*`, `-`, `.` and `_` pass through, while `~` and `!` do not.
// A literal `{query}` is encoded too, so it cannot be substituted a second time.
TEST(BuildSearchUrl, EncodesTheTrimmedQuery) {
    struct Case {
        std::string_view query;
        std::string_view address;
    };
    const Case cases[] = {
        {"  red apples \t", "https://duckduckgo.com/?q=red+apples"},
        {"a&b=c", "https://duckduckgo.com/?q=a%26b%3Dc"},
        {"a+b", "https://duckduckgo.com/?q=a%2Bb"},
        {"", "https://duckduckgo.com/?q="},
        {" \xe3\x80\x80 ", "https://duckduckgo.com/?q="},
        {"a\nb", "https://duckduckgo.com/?q=a%0Ab"},
        {"caf\xc3\xa9", "https://duckduckgo.com/?q=caf%C3%A9"},
        {"*-._~!", "https://duckduckgo.com/?q=*-._%7E%21"},
        {"{query}", "https://duckduckgo.com/?q=%7Bquery%7D"},
    };
    for (const auto& c : cases) {
        const auto u = build_search_url(kDefaultSearchTemplate, c.query);
        // `ASSERT_TRUE` stops this case before `u` is dereferenced on the next line. The query is
        // streamed so a failure names its case.
        ASSERT_TRUE(u) << c.query;
        EXPECT_EQ(u->text(), c.address) << c.query;
    }
}

// Every `{query}` is filled. A template without one ignores the query. A filled result that is not
// a navigable address gives an empty optional.
TEST(BuildSearchUrl, Templates) {
    EXPECT_EQ(build_search_url("https://s.example/{query}?q={query}", "a b")->text(), "https://s.example/a+b?q=a+b");
    EXPECT_EQ(build_search_url("https://s.example/fixed", "lost")->text(), "https://s.example/fixed");
    EXPECT_FALSE(build_search_url("mailto:{query}", "x"));
    // The query is encoded rather than pasted in, so the filled text is not itself an address.
    EXPECT_FALSE(build_search_url("{query}", "https://example.com/"));
    // Only whole `{query}` tokens are replaced and stray braces stay: `{query}` `{query}` `}{`
    // `{query}` becomes `x` `x` `}{` `x`.
    EXPECT_EQ(fill_query_template("{query}{query}}{{query}", "x"), "xx}{x");
}

// `find_search_url` takes the iterator by reference and leaves it past the candidate it returns.
// So the second call starts after "ok", skips "]" and finds "fine", and the third finds nothing.
TEST(FindSearchUrl, SkipsCandidatesThatGiveNoAddressAndResumes) {
    const SearchEngine engine{"Hosts", "http://{query}/"};
    const std::vector<std::string> candidates = {"[", "ok", "]", "fine"};
    auto it = candidates.begin();
    auto first = find_search_url(it, candidates.end(), engine);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "ok");
    EXPECT_EQ(first->second.text(), "http://ok/");
    auto second = find_search_url(it, candidates.end(), engine);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, "fine");
    EXPECT_FALSE(find_search_url(it, candidates.end(), engine));
}

TEST(NormalizeHost, Table) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"  WWW.Example.COM..  ", "example.com"},
        {"www", "www"},
        {"www.", "www"},  // the trailing dot goes first
        {"www.x", "x"},
        {".", ""},
        {"www.www.example.com", "www.example.com"},
        {"wwwx.example.com", "wwwx.example.com"},
        {"\xc3\x84RGER.de", "\xc3\x84rger.de"},  // only ASCII letters are lowered
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_host(c.in), c.out) << c.in;
}

TEST(SiteMatches, Table) {
    struct Case {
        std::string_view rule, host;
        bool want;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},   {"example.com", "a.b.example.com", true},
        {"example.com", "badexample.com", false}, {"a.example.com", "example.com", false},
        {"www.example.com", "example.com", true}, {"example.com", "WWW.EXAMPLE.COM.", true},
        {"", "", false},                         {"", "example.com", false},
        {"www.", "x", false},                     {"com", "example.com", true},
    };
    for (const auto& c : cases) EXPECT_EQ(site_matches(c.rule, c.host), c.want) << c.rule << " / " << c.host;
}

TEST(SiteBlocking, SetAndQuery) {
    Settings s = Settings::defaults();
    s.blocker_allowlist = {"example.com", "b.a.example.com", "other.org"};
    // Blocking a host removes every entry that covers it ("example.com") but keeps narrower ones
    // ("b.a.example.com").
    s.set_site_blocking("a.example.com", true);
    EXPECT_EQ(s.blocker_allowlist, (std::vector<std::string>{"b.a.example.com", "other.org"}));

    s.blocker_allowlist = {"example.com", "other.org"};
    // Allowing a host also removes covering entries and then appends the normalised host at the
    // end.
    s.set_site_blocking(" Sub.Example.com. ", false);  // narrows the broader exception
    EXPECT_EQ(s.blocker_allowlist, (std::vector<std::string>{"other.org", "sub.example.com"}));
    s.set_site_blocking("other.org", false);  // twice: one entry, moved to the end
    EXPECT_EQ(s.blocker_allowlist, (std::vector<std::string>{"sub.example.com", "other.org"}));
    s.set_site_blocking(" .. ", false);  // normalises to nothing: nothing added
    EXPECT_EQ(s.blocker_allowlist.size(), 2u);

    // "x.sub.example.com" lies under an allowlisted entry. "example.com" no longer does, and the
    // empty host is covered by no entry.
    EXPECT_FALSE(s.is_blocking_active("x.sub.example.com"));
    EXPECT_TRUE(s.is_blocking_active("example.com"));
    EXPECT_TRUE(s.is_blocking_active(""));
    // With the blocker off, no host is blocked, whatever the allowlist holds.
    s.blocker = false;
    EXPECT_FALSE(s.is_blocking_active("example.com"));
    s.blocker_allowlist.clear();
    EXPECT_FALSE(s.is_blocking_active("example.com"));
}

}  // namespace
}  // namespace sf::domain
