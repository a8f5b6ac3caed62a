/*
 * Tests FilterSet, which reads whole filter lists line by line into stored request and
 * element-hiding filters and keeps counts for each kind of line. Each add_filter_list call returns
 * the ListStats of that list alone, while stats() adds them up over every call. The tests cover
 * CRLF and missing final line ends, !#if conditional blocks, keeping source text on request,
 * $badfilter cancelling across lists, and the error add_filter reports for a single line.
 */
#include <sf/blocker/filters/filter_set.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sf::blocker::filters {
namespace {

// Gathers the pattern of each network filter in stored order, so one vector comparison checks both
// what the set holds and its order.
std::vector<std::string> patterns(const FilterSet& set) {
    std::vector<std::string> out;
    for (const auto& f : set.network_filters()) out.push_back(f.pattern);
    return out;
}

TEST(FilterSet, CountsWhatAListHolds) {
    // CRLF line ends, a last line without one, and one of every kind of line.
    const std::string list =
        "[Adblock Plus 2.0]\r\n"
        "! Title: test\r\n"
        "\r\n"
        "||ads.example^\r\n"
        "##.ad\r\n"
        "x.com##.ad:has-text(Sponsored)\r\n"
        "x.com##+js(set, ads, 0)\r\n"
        "||x.com^$unknown\r\n"
        "||y.com^$badfilter\r\n"
        "/tracker.js";
    FilterSet set;
    const auto stats = set.add_filter_list(list);
    // Of the ten lines, the header, comment and blank line count as nothing. Two become request
    // filters and ##.ad the only element-hiding filter. The :has-text and +js lines are set aside,
    // not stored. $unknown is invalid, and the $badfilter line is tallied on its own.
    EXPECT_EQ(stats.network, 2u);
    EXPECT_EQ(stats.cosmetic, 1u);
    EXPECT_EQ(stats.set_aside, 2u);
    EXPECT_EQ(stats.invalid, 1u);
    EXPECT_EQ(stats.badfilter, 1u);
    // The stored patterns lose their || anchor and trailing CR, and /tracker.js shows that a last
    // line with no line end still parses.
    EXPECT_EQ(patterns(set), (std::vector<std::string>{"ads.example^", "/tracker.js"}));
    ASSERT_EQ(set.cosmetic_filters().size(), 1u);

    // The set's totals add up over lists; the parse options leave kinds out.
    const auto more = set.add_filter_list("||more.example^\n##.more\n", ParseOptions{RuleTypes::NetworkOnly});
    // NetworkOnly counts ##.more as excluded rather than invalid, and the returned figures cover
    // only this list.
    EXPECT_EQ(more.network, 1u);
    EXPECT_EQ(more.excluded, 1u);
    EXPECT_EQ(set.stats().network, 3u);
    EXPECT_EQ(set.stats().cosmetic, 1u);
}

TEST(FilterSet, ConditionalBlocksOfUblockListsAreHonoured) {
    const std::string list =
        "||always.example^\n"
        "!#if ext_ublock\n"
        "||ublock-only.example^\n"
        "!#if !env_firefox\n"
        "||nested-in-false.example^\n"
        "!#endif\n"
        "!#else\n"
        "||ublock-else.example^\n"
        "!#endif\n"
        "!#if !env_safari && !ext_ublock\n"
        "||not-safari.example^\n"
        "!#endif\n"
        "!#if (env_chromium || cap_html_filtering)\n"
        "||chromium.example^\n"
        "!#endif\n"
        "||after.example^\n";
    FilterSet set;
    const auto stats = set.add_filter_list(list);
    // The expected patterns show that ext_ublock, env_safari, env_chromium and cap_html_filtering
    // all read as false here. So the !#else branch is taken, the nested block stays off under its
    // false parent, and the && test passes.
    EXPECT_EQ(patterns(set), (std::vector<std::string>{"always.example^", "ublock-else.example^",
                                                       "not-safari.example^", "after.example^"}));
    // The three skipped filter lines are ublock-only, nested-in-false and chromium; the directive
    // lines themselves add nothing to inactive.
    EXPECT_EQ(stats.inactive, 3u);
}

TEST(FilterSet, KeepsSourceTextOnlyWhenAsked) {
    const std::string list = "  ||ads.example^$script  \n##.ad\n";
    // Passing true keeps each filter's source line, trimmed of surrounding whitespace, under the
    // same index as in network_filters() or cosmetic_filters().
    FilterSet kept(true);
    kept.add_filter_list(list);
    EXPECT_EQ(kept.network_source(0), "||ads.example^$script");
    EXPECT_EQ(kept.cosmetic_source(0), "##.ad");
    // An index past the end gives an empty string rather than failing.
    EXPECT_EQ(kept.network_source(7), "");

    FilterSet plain;
    plain.add_filter_list(list);
    EXPECT_FALSE(plain.keeps_source());
    // Without kept source, every lookup gives an empty string.
    EXPECT_EQ(plain.network_source(0), "");
}

TEST(FilterSet, BadfilterCancelsExactlyTheFilterItNames) {
    FilterSet set;
    // The $badfilter line may come before or after the filter, in any list.
    set.add_filter_list("||a.example^$script,badfilter\n||a.example^$script\n||a.example^$image\n");
    set.add_filter_list("||b.example^\n");
    // The badfilter for ||b follows its target from an earlier list, while the one for ||c
    // precedes its target. It also carries badfilter in the middle of its options, yet it still
    // matches the ||c filter, which lacks badfilter.
    set.add_filter_list("||b.example^$badfilter\n||c.example^$third-party,badfilter,domain=x.com\n");
    set.add_filter_list("||c.example^$third-party,domain=x.com\n");
    const auto filters = set.network_filters();
    // Cancelled filters stay stored and are only flagged, while the $badfilter lines themselves
    // are not stored, so four remain.
    ASSERT_EQ(filters.size(), 4u);
    EXPECT_TRUE(set.is_cancelled(0));   // ||a.example^$script
    EXPECT_FALSE(set.is_cancelled(1));  // ||a.example^$image
    EXPECT_TRUE(set.is_cancelled(2));   // ||b.example^
    EXPECT_TRUE(set.is_cancelled(3));   // ||c.example^$third-party,domain=x.com
    // An index past the end reports not cancelled rather than failing.
    EXPECT_FALSE(set.is_cancelled(99));
}

TEST(FilterSet, AddFilterReportsWhyALineIsNotAFilter) {
    FilterSet set;
    EXPECT_TRUE(set.add_filter("||ads.example^").has_value());
    EXPECT_EQ(set.add_filter("! comment").error(), ParseError::Comment);
    EXPECT_EQ(set.add_filter("||x^$nope").error(), ParseError::BadOption);
    // The comment line raises no count; only the bad option adds to invalid.
    EXPECT_EQ(set.stats().network, 1u);
    EXPECT_EQ(set.stats().invalid, 1u);
}

}  // namespace
}  // namespace sf::blocker::filters
