#include "sf/updater/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using sf::updater::Version;

Version v(std::string_view text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
    return parsed.value_or(Version{});
}

TEST(Version, ParsesAndWritesBackTheNormalForm) {
    for (const char* text : {"0.0.0", "0.12.3", "1.2.3-beta.1", "1.2.3-beta.1+exp.7", "1.2.3+001.build",
                             "1.0.0-0.3.7", "1.0.0-x-y-z.--", "18446744073709551615.0.0", "1.0.0-alpha+001"}) {
        EXPECT_EQ(v(text).to_string(), text);
    }
    const Version parts = v("1.2.3-rc.1+exp.sha.5114f85");
    EXPECT_EQ(parts.major, 1u);
    EXPECT_EQ(parts.minor, 2u);
    EXPECT_EQ(parts.patch, 3u);
    EXPECT_EQ(parts.pre, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(parts.build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
}

TEST(Version, RefusesAnythingButOneWholeVersion) {
    for (const char* text : {"", " 1.2.3", "1.2.3 ", "1.2.3\n", "V1.2.3", "v1.2.3", "1.2", "1.2.", "1..3", "1.2.3.4",
                             "01.2.3", "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                             "1.2.3+a..b", "1.2.3-a_b", "1.2.3+a+b", "1.2.3-\xC3\xA9", "18446744073709551616.0.0",
                             "-1.2.3", "+1.2.3", "1.2.3-+x", "a.b.c"}) {
        auto parsed = Version::parse(text);
        EXPECT_FALSE(parsed) << '"' << text << "\" parsed as " << (parsed ? parsed->to_string() : "");
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message().empty());
        }
    }
    // Leading zeros are allowed in build metadata and in alphanumeric pre-release parts.
    EXPECT_TRUE(Version::parse("1.2.3-0a+0001"));
}

TEST(Version, OrderTable) {
    // Each row ranks strictly below the next.
    const std::vector<const char*> ascending = {
        "0.12.2",
        "0.12.3-0",
        "0.12.3-2",
        "0.12.3-10",          // numeric identifiers by value
        "0.12.3-alpha",       // numeric below alphanumeric
        "0.12.3-alpha.1",     // a longer list above its prefix
        "0.12.3-alpha.beta",
        "0.12.3-beta",
        "0.12.3-beta.11",
        "0.12.3-rc.1",
        "0.12.3",             // a release above its pre-releases
        "0.12.3+1",           // any build metadata above none
        "0.12.3+01",          // equal value: more leading zeros above
        "0.12.3+2",
        "0.12.3+10",
        "0.12.3+a",           // numeric below alphanumeric
        "0.12.3+a.1",
        "0.12.3+b",
        "0.12.4",
        "0.13.0",
        "1.0.0",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(v("1.2.3-beta+exp"), v("1.2.3-beta+exp"));
    EXPECT_NE(v("1.2.3+exp"), v("1.2.3"));
    EXPECT_NE(v("1.2.3+1"), v("1.2.3+01"));
}

TEST(Version, StripsOnlyLowerCaseV) {
    EXPECT_EQ(sf::updater::strip_v_prefix("v0.13.0"), "0.13.0");
    EXPECT_EQ(sf::updater::strip_v_prefix("vv0.13.0"), "0.13.0");
    EXPECT_EQ(sf::updater::strip_v_prefix("V0.13.0"), "V0.13.0");
    EXPECT_EQ(sf::updater::strip_v_prefix(" v0.13.0"), " v0.13.0");
}

}  // namespace
