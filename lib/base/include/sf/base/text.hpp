#pragma once
// Text helpers whose results never depend on the process locale.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::base {

// The 25 code points with the Unicode White_Space property (not isspace, which misses
// U+0085, U+3000 and friends, nor g_unichar_isspace, which misses U+000B and U+0085).
bool is_white_space(char32_t c) noexcept;

// Removes White_Space code points from both ends (or one end) of UTF-8 text.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
// Whether the text holds any White_Space code point.
bool contains_white_space(std::string_view text) noexcept;
// Splits at runs of White_Space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

// ASCII-only case mapping: bytes outside A-Z / a-z are left alone.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// Full Unicode case mapping with the language-neutral rules (no Turkish or Lithuanian
// tailoring, whatever LC_CTYPE says). Invalid UTF-8 is read lossily first.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// UTF-8 validation.
bool is_valid_utf8(std::string_view bytes) noexcept;
// The error text of text files that are not UTF-8.
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";
std::expected<std::string, std::string> require_utf8(std::string bytes);
// Replaces each maximal invalid subsequence with U+FFFD (the WHATWG / Unicode practice).
std::string lossy_utf8(std::string_view bytes);

// Decodes one code point at `pos` of valid UTF-8 and advances `pos`; U+FFFD and one
// byte for an invalid sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;
void append_utf8(std::string& out, char32_t c);
std::size_t count_code_points(std::string_view text) noexcept;

// Text that came from outside (a manifest, a server's answer, a page, a file name), made
// safe for a terminal, a log line or a message: C0 controls, DEL, C1 controls, the bidi
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and the line and
// paragraph separators U+2028/U+2029 become "\n", "\r", "\t" or "\u{hex}", and each
// byte of a sequence that is not UTF-8 becomes "\x{hex}". Everything else, other
// non-ASCII text included, stays as it is; the result holds no control, and escaping it
// again changes nothing.
std::string escape_controls(std::string_view text);

// "{text} (os error {n})" with the C library's English text, whatever the locale.
std::string os_error_text(int error_number);

bool starts_with(std::string_view text, std::string_view prefix) noexcept;
bool ends_with(std::string_view text, std::string_view suffix) noexcept;
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Parses a whole decimal unsigned number (no sign, no spaces); none on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept;
std::optional<std::int64_t> parse_i64(std::string_view text) noexcept;

// For a well-formed decimal number (optional sign, digits with an optional point and
// exponent) that even a double cannot hold: whether it is tiny rather than huge. The
// exponent's sign alone does not tell ("0.000...1e5" is tiny, "999...9e-10" huge): the place
// of the first significant digit, moved by the exponent, does.
bool decimal_below_one(std::string_view text) noexcept;

}  // namespace sf::base
