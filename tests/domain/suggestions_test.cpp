// The address field's rows: earlier searches recognised among the visits, then pages,
// ranked and limited as the field shows them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sf/domain/settings.hpp"
#include "sf/domain/suggestions.hpp"

namespace sf::domain {
namespace {

using domain::SearchEngine;
using domain::Visit;

domain::NavigableUrl url(std::string_view text) {
    auto u = domain::parse_navigable_url(text);
    EXPECT_TRUE(u.has_value()) << text;
    return u ? *u : domain::NavigableUrl();
}

Visit visit(std::string_view address, std::uint64_t at, std::string title = {}) {
    return Visit{url(address), std::move(title), at};
}

const SearchEngine kDuck = domain::default_search_engine();

// "S:term" for a search row, "P:title|address" for a page row.
std::vector<std::string> rows(const std::vector<Suggestion>& list) {
    std::vector<std::string> out;
    for (const Suggestion& s : list) {
        out.push_back(s.kind == SuggestionKind::Search ? "S:" + s.text : "P:" + s.text + "|" + s.url.text());
    }
    return out;
}

using Rows = std::vector<std::string>;

TEST(Suggestions, EarlierSearchesRankedAndOfferedWithTheCurrentEngine) {
    const std::vector<Visit> visits = {
        visit("https://duckduckgo.com/?q=garden+hose", 10),
        visit("https://duckduckgo.com/?q=garden+tools&ia=web", 11),
        visit("https://duckduckgo.com/?q=garden+tools", 12),
        visit("https://duckduckgo.com/?q=Garden+Hose", 13),
        visit("https://duckduckgo.com/?q=garden+tools", 14),
        visit("https://duckduckgo.com/?q=GARDEN+hose", 20),
        visit("https://duckduckgo.com/?q=old+garden", 30),
    };
    const auto list = compute_suggestions("garden", visits, kDuck);
    // Both begin with the typed text, three visits each: the more recent first; the one
    // that only contains it comes last. The latest spelling is shown.
    EXPECT_EQ(rows(list), (Rows{"S:GARDEN hose", "S:garden tools", "S:old garden"}));
    EXPECT_EQ(list[1].url.text(), "https://duckduckgo.com/?q=garden+tools");

    // Every typed word must occur in the term.
    EXPECT_EQ(rows(compute_suggestions("garden tools", visits, kDuck)), (Rows{}));
    EXPECT_EQ(rows(compute_suggestions("  Garden  TO ", visits, kDuck)), (Rows{"S:garden tools"}));
}

TEST(Suggestions, ResultPagesRecognised) {
    const SearchEngine path_engine{"Path", "https://find.example/s/{query}.html"};
    struct Case {
        const char* name;
        SearchEngine engine;
        std::string visit;
        std::string typed;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"a term typed with extra spaces", kDuck, "https://duckduckgo.com/?q=garden++tools", "gar",
         {"S:garden tools"}},
        {"the typed text itself is no row at all", kDuck, "https://duckduckgo.com/?q=garden", "garden", {}},
        {"a preset engine that is not the current one", kDuck, "https://www.google.com/search?q=garden+tools",
         "garden", {"S:garden tools"}},
        {"www. on either side does not matter", kDuck, "https://www.duckduckgo.com/?q=garden+tools", "garden",
         {"S:garden tools"}},
        {"another path on the engine's host is a page", kDuck, "https://duckduckgo.com/about?q=garden+tools",
         "garden", {"P:|https://duckduckgo.com/about?q=garden+tools"}},
        {"a result page without the term's key is a page", kDuck, "https://duckduckgo.com/?x=garden", "garden",
         {"P:|https://duckduckgo.com/?x=garden"}},
        {"an empty term is a page", kDuck, "https://duckduckgo.com/?q=+&x=garden", "garden",
         {"P:|https://duckduckgo.com/?q=+&x=garden"}},
        {"a term split by tabs and line breaks", kDuck, "https://duckduckgo.com/?q=%09garden%0A%0Dtools%0B", "gar",
         {"S:garden tools"}},
        {"a term split by an ideographic space", kDuck, "https://duckduckgo.com/?q=garden%E3%80%80tools", "gar",
         {"S:garden tools"}},
        {"the first pair with the key counts", kDuck, "https://duckduckgo.com/?q=garden+tools&q=garden+hose",
         "garden", {"S:garden tools"}},
        {"a path engine", path_engine, "https://find.example/s/garden%20tools.html", "garden",
         {"S:garden tools"}},
        {"a path engine's term that is not UTF-8 is a page", path_engine, "https://find.example/s/garden%FF.html",
         "garden", {"P:|https://find.example/s/garden%FF.html"}},
        {"a path engine's path must hold prefix and suffix", path_engine, "https://find.example/s/.htm", "find",
         {"P:|https://find.example/s/.htm"}},
        {"a custom engine's search row uses it", path_engine, "https://duckduckgo.com/?q=garden+tools", "garden",
         {"S:garden tools"}},
    };
    for (const Case& c : cases) {
        const std::vector<Visit> visits = {visit(c.visit, 5)};
        const auto list = compute_suggestions(c.typed, visits, c.engine);
        EXPECT_EQ(rows(list), c.expected) << c.name;
        if (!list.empty() && list[0].kind == SuggestionKind::Search) {
            EXPECT_EQ(list[0].url, *domain::build_search_url(c.engine.template_, list[0].text)) << c.name;
        }
    }
}

TEST(Suggestions, PagesCountTogetherAndRank) {
    std::vector<Visit> visits;
    visits.push_back(visit("https://one.example.net/news", 1, "News once"));
    for (std::uint64_t i = 0; i < 10; ++i) {
        visits.push_back(visit("https://ten.example.net/news", 2 + i, i == 5 ? "Late title" : (i > 5 ? " " : "")));
    }
    // Neither begins with "news": the one visited ten times first, with its latest
    // non-empty title.
    EXPECT_EQ(rows(compute_suggestions("news", visits, kDuck)),
              (Rows{"P:Late title|https://ten.example.net/news", "P:News once|https://one.example.net/news"}));

    // A host that begins with the typed text (after www.) ranks above more visits.
    const std::vector<Visit> exa = {
        visit("https://shop.example.org/exam", 1), visit("https://shop.example.org/exam", 2),
        visit("https://shop.example.org/exam", 3), visit("https://www.example.com/", 4)};
    EXPECT_EQ(rows(compute_suggestions("exa", exa, kDuck)),
              (Rows{"P:|https://www.example.com/", "P:|https://shop.example.org/exam"}));
    // The address after the scheme counts too, in any case.
    const std::vector<Visit> path = {visit("https://b.example/a.example/Path", 9), visit("http://A.example/Path", 1)};
    EXPECT_EQ(rows(compute_suggestions("A.EXAMPLE/path", path, kDuck)),
              (Rows{"P:|http://a.example/Path", "P:|https://b.example/a.example/Path"}));
    // A title of white space alone, even beyond ASCII, keeps the last real one.
    const std::vector<Visit> blank = {visit("https://f.example/news", 1, "\u3000Real"),
                                      visit("https://f.example/news", 2, "\u3000\u00a0")};
    EXPECT_EQ(rows(compute_suggestions("news", blank, kDuck)), (Rows{"P:\u3000Real|https://f.example/news"}));
    // Equal rank: the more recent first.
    const std::vector<Visit> recent = {visit("https://b.example/news", 1), visit("https://c.example/news", 2)};
    EXPECT_EQ(rows(compute_suggestions("news", recent, kDuck)),
              (Rows{"P:|https://c.example/news", "P:|https://b.example/news"}));
    // Every word in the title or the address.
    const std::vector<Visit> words = {visit("https://d.example/kitchen", 1, "Recipes"),
                                      visit("https://e.example/kitchen", 2, "Tools")};
    EXPECT_EQ(rows(compute_suggestions("recipes KITCHEN", words, kDuck)), (Rows{"P:Recipes|https://d.example/kitchen"}));
}

TEST(Suggestions, Limits) {
    std::vector<Visit> visits;
    for (int i = 0; i < 30; ++i) visits.push_back(visit(fmt::format("https://site{}.example/page", i), 100 + i));
    EXPECT_EQ(compute_suggestions("page", visits, kDuck).size(), 8u);

    visits.push_back(visit("https://duckduckgo.com/?q=page+one", 200));
    visits.push_back(visit("https://duckduckgo.com/?q=page+two", 201));
    auto list = compute_suggestions("page", visits, kDuck);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(std::ranges::count(list, SuggestionKind::Search, &Suggestion::kind), 2);
    EXPECT_EQ(list[2].url.text(), "https://site29.example/page");

    for (int i = 0; i < 6; ++i) visits.push_back(visit(fmt::format("https://duckduckgo.com/?q=page+{}", i), 300));
    list = compute_suggestions("page", visits, kDuck);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(std::ranges::count(list, SuggestionKind::Search, &Suggestion::kind), 4);

    // An old page visited often still leads many newer ones; pages of equal rank keep
    // the order in which they were first seen.
    std::vector<Visit> crowd;
    for (int i = 0; i < 3; ++i) crowd.push_back(visit("https://old.example/page", 1 + i));
    for (int i = 0; i < 20; ++i) crowd.push_back(visit(fmt::format("https://new{}.example/page", i), 50));
    const auto ranked = rows(compute_suggestions("page", crowd, kDuck));
    EXPECT_EQ(ranked, (Rows{"P:|https://old.example/page", "P:|https://new0.example/page", "P:|https://new1.example/page",
                            "P:|https://new2.example/page", "P:|https://new3.example/page", "P:|https://new4.example/page",
                            "P:|https://new5.example/page", "P:|https://new6.example/page"}));

    EXPECT_TRUE(compute_suggestions(" \t\u3000", visits, kDuck).empty());
    EXPECT_TRUE(compute_suggestions("", visits, kDuck).empty());
}

TEST(Suggestions, OddAddressesAndEngines) {
    const std::vector<Visit> visits = {visit("about:blank", 1), visit("file:///tmp/garden.txt", 2),
                                       visit("https://ideen.example/", 3, "Gärten"),
                                       visit("https://duckduckgo.com/?q=g%C3%A4rten+ideen", 4)};
    // An engine whose template cannot be parsed is left out; the presets still work.
    const SearchEngine broken{"Broken", "not an address {query}"};
    EXPECT_EQ(rows(compute_suggestions("GÄRTEN", visits, broken)), (Rows{"P:Gärten|https://ideen.example/"}));
    EXPECT_EQ(rows(compute_suggestions("GÄRTEN", visits, kDuck)),
              (Rows{"S:gärten ideen", "P:Gärten|https://ideen.example/"}));
    EXPECT_EQ(rows(compute_suggestions("garden", visits, kDuck)), (Rows{"P:|file:///tmp/garden.txt"}));
}

// The field asks one index key after key: every answer is the one computed afresh, whether
// the text grows (matched against what matched before), shrinks or changes.
TEST(Suggestions, AnIndexAskedKeyAfterKeyAnswersAsAFreshComputation) {
    const std::vector<Visit> visits = {
        visit("https://duckduckgo.com/?q=o", 1),
        visit("https://duckduckgo.com/?q=o+o", 2),
        visit("https://duckduckgo.com/?q=garden+hose", 3),
        visit("https://duckduckgo.com/?q=Gärten", 4),
        visit("https://www.google.com/search?q=garden+tools", 5),
        visit("https://garden.example/tools", 6, "Garden tools"),
        visit("https://garden.example/tools", 7, "  "),
        visit("https://www.orchard.example/", 8, "Old garden"),
        visit("https://news.example/ÄRGER", 9, "Ärger im Garten"),
        visit("https://duckduckgo.com/?q=", 10, "An empty search is a page"),
        visit("https://garden.example/", 11),
    };
    const std::vector<std::vector<std::string>> sessions = {
        {"g", "ga", "gar", "gard", "garden", "garden ", "garden t", "garden to"},
        {"o", "o ", "o o", "o o o"},  // a term equal to the text comes back once more words follow
        {"garden", "garde", "gard", "garden h"},
        {"ä", "är", "ärg", "gä", "gär"},
        {"www.o", "orch", "https://garden", "zz", "zzz", "g"},
        {"  ", "e", "em", "an e"},
    };
    for (const auto& session : sessions) {
        SuggestionIndex index(visits, kDuck);
        for (const std::string& typed : session) {
            EXPECT_EQ(rows(index.suggest(typed, visits)), rows(compute_suggestions(typed, visits, kDuck)))
                << "typed \"" << typed << "\" after the keys before it";
        }
    }
    // Asked about another list, it offers nothing rather than rows of the wrong one.
    SuggestionIndex index(visits, kDuck);
    const std::vector<Visit> other(visits.begin(), visits.begin() + 3);
    EXPECT_TRUE(index.suggest("garden", other).empty());
}

}  // namespace
}  // namespace sf::domain
