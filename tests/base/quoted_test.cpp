#include "sf/base/quoted.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using sf::base::append_quoted;
using sf::base::QuotedSyntax;

namespace {

std::string quoted(std::string_view text, QuotedSyntax syntax) {
    std::string out = "x=";  // appended after what is there
    append_quoted(out, text, syntax);
    return out;
}

}  // namespace

// Settings files and JSON files written before the two writers shared this loop read the
// same bytes back: the two syntaxes part only on the case of hex digits and on DEL.
TEST(Quoted, JsonAndTomlAgreeButOnHexCaseAndDelete) {
    struct Case {
        std::string_view text, json, toml;
    };
    const Case cases[] = {
        {"", R"(x="")", R"(x="")"},
        {"plain / text", R"(x="plain / text")", R"(x="plain / text")"},
        {"say \"hi\" \\ there", R"(x="say \"hi\" \\ there")", R"(x="say \"hi\" \\ there")"},
        {"\b\t\n\f\r", R"(x="\b\t\n\f\r")", R"(x="\b\t\n\f\r")"},
        {std::string_view("\0\x01\x1b\x1f", 4), R"(x="\u0000\u0001\u001b\u001f")", R"(x="\u0000\u0001\u001B\u001F")"},
        {"\x7f", "x=\"\x7f\"", R"(x="\u007F")"},
        {"\u00e9\u4e2d\U0001F600", "x=\"\u00e9\u4e2d\U0001F600\"", "x=\"\u00e9\u4e2d\U0001F600\""},
        {"bad\xff", "x=\"bad\xef\xbf\xbd\"", "x=\"bad\xef\xbf\xbd\""},
        {"\xc3(\x1f", "x=\"\xef\xbf\xbd(\\u001f\"", "x=\"\xef\xbf\xbd(\\u001F\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.text, QuotedSyntax::Json), c.json) << c.json;
        EXPECT_EQ(quoted(c.text, QuotedSyntax::Toml), c.toml) << c.toml;
    }
}
