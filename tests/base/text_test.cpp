/*
 * Tests the text helpers: trimming and splitting on White_Space, case mapping that ignores the
 * locale, UTF-8 checks and lossy repair, English errno text, strict number parsing and control
 * escaping. Two tests change the process locale and set it back to C at their end.
 */
#include "sf/base/text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cerrno>

using namespace sf::base;

TEST(Text, TrimUsesTheWhiteSpaceProperty) {
    struct Case {
        std::string in, out;
    };
    // Trimming stops at the first character that is not White_Space, so an undecodable byte ends
    // it just as a letter would.
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u0085next line\u0085", "next line"},
        {"\u3000ideographic\u3000", "ideographic"},
        {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205fz\u205f", "z"},
        {"\u200bzero width is not white space\u200b", "\u200bzero width is not white space\u200b"},
        {"\ufeffbom\ufeff", "\ufeffbom\ufeff"},
        {"", ""},
        {" \u3000 ", ""},
        {"\xff  ", "\xff"},  // an invalid byte is not white space and is kept
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
    EXPECT_TRUE(contains_white_space("a\u2003b"));
    EXPECT_FALSE(contains_white_space("a\u200bb"));
    // A run of mixed separators, tab and ideographic space included, splits once, and runs at
    // either end give no empty pieces.
    EXPECT_EQ(split_white_space("  red\u3000apples \t pie "), (std::vector<std::string_view>{"red", "apples", "pie"}));
}

TEST(Text, CaseMappingIgnoresTheProcessLocale) {
    // A Turkish locale must not turn I into dotless ı or İ into i.
    const char* turkish = std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(unicode_lower("TITLE I"), "title i");
    // Full lowercasing of İ gives i followed by a combining dot above, so the result is one code
    // point longer.
    EXPECT_EQ(unicode_lower("\u0130stanbul"), "i\u0307stanbul");
    EXPECT_EQ(unicode_upper("istanbul"), "ISTANBUL");
    // Only the last Σ becomes ς and the others become σ, so lowering looks at where a letter
    // stands in the word.
    EXPECT_EQ(unicode_lower("ΣΊΣΥΦΟΣ"), "σίσυφος");  // final sigma
    EXPECT_EQ(unicode_lower("Straße"), "straße");
    // Uppercasing ß expands it to SS, so the output can be longer than the input.
    EXPECT_EQ(unicode_upper("straße"), "STRASSE");
    EXPECT_EQ(unicode_lower("\U0001D400"), "\U0001D400");  // outside the BMP, no case
    EXPECT_EQ(unicode_lower("\U00010400"), "\U00010428");  // Deseret has case
    // Only A to Z change, and the two-byte À is left as it is.
    EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
    if (turkish) std::setlocale(LC_ALL, "C");
}

TEST(Text, Utf8ValidationAndLossyDecoding) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    // A prefix that is cut off but valid so far gives one U+FFFD, and any other bad byte gives its
    // own, so the overlong, surrogate and above-U+10FFFF cases give two, three and four.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xef\xbf\xbd", true, "\xef\xbf\xbd"},
        {"a\xff" "b", false, "a\xef\xbf\xbd" "b"},
        {"\xc0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd"},           // overlong
        {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xe2\x82", false, "\xef\xbf\xbd"},                        // truncated: one replacement
        {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
    }
    // On bad input, require_utf8 gives an error with a fixed message instead of a repaired string.
    EXPECT_EQ(require_utf8("\xff").error(), "stream did not contain valid UTF-8");
    // The count is in code points, not bytes: one, two and four bytes make 7 bytes and a count of
    // 3.
    EXPECT_EQ(count_code_points("a\u00e9\U0001F600"), 3u);
}

TEST(Text, OsErrorTextIsEnglishWithTheNumber) {
    // Selecting the user's locale shows that the text stays English whatever the environment asks
    // for.
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    std::setlocale(LC_ALL, "C");
}

TEST(Text, WholeNumbers) {
    EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
    // One more than the largest value is rejected, not wrapped around.
    EXPECT_FALSE(parse_u64("18446744073709551616"));
    // Only plain digits are accepted: no sign, no leading space and no empty text.
    EXPECT_FALSE(parse_u64("+1"));
    EXPECT_FALSE(parse_u64("-1"));
    EXPECT_FALSE(parse_u64(" 1"));
    EXPECT_FALSE(parse_u64(""));
    EXPECT_EQ(parse_i64("-5"), -5);
}

TEST(Text, EscapeControlsLeavesNoControlBehind) {
    struct Case {
        std::string_view text;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"Plain name 1.0", "Plain name 1.0"},
        {"B\xC3\xBC" "cher \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\xA5", "B\xC3\xBC" "cher \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\xA5"},
        {"forged\n[2026-01-01T00:00:00Z error x] line\r", "forged\\n[2026-01-01T00:00:00Z error x] line\\r"},
        {"tab\there", "tab\\there"},
        {std::string_view("nul\0bel\a esc\x1b[31mred del\x7f", 25), "nul\\u{0}bel\\u{7} esc\\u{1b}[31mred del\\u{7f}"},
        // C1 controls: U+0085 (NEL), U+009B (CSI).
        {"c1 \xC2\x85 \xC2\x9B" "2J", "c1 \\u{85} \\u{9b}2J"},
        // Bidi controls and the line and paragraph separators.
        {"evil\xE2\x80\xAEtxt.exe", "evil\\u{202e}txt.exe"},
        {"\xD8\x9C \xE2\x80\x8E \xE2\x80\x8F \xE2\x80\xAA \xE2\x81\xA6 \xE2\x81\xA9 \xE2\x80\xA8 \xE2\x80\xA9",
         "\\u{61c} \\u{200e} \\u{200f} \\u{202a} \\u{2066} \\u{2069} \\u{2028} \\u{2029}"},
        // Neighbours of the ranges stay.
        {"\xC2\xA0 \xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA", "\xC2\xA0 \xE2\x80\x8D \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA"},
        // Bytes that are not UTF-8, one escape per byte; a real U+FFFD stays.
        {"raw \x9b\xff \xE2\x80 end \xEF\xBF\xBD", "raw \\x{9b}\\x{ff} \\x{e2}\\x{80} end \xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string escaped = escape_controls(c.text);
        EXPECT_EQ(escaped, c.escaped) << c.escaped;
        // The escapes are printable ASCII, so a second pass finds nothing to change.
        EXPECT_EQ(escape_controls(escaped), escaped) << "escaping twice changes nothing";
    }
}
