// The strict reader's syntax, step by step, and the document of nodes built with it that
// keep their positions, with the error texts (and positions) the stored files' readers report.
#include "sf/base/json.hpp"

#include "sf/base/text.hpp"

#include <charconv>
#include <cmath>

namespace sf::base::json {

namespace detail {

// The error carries the current position. Most callers bump past the offending byte first. Because
// the column counts bytes consumed on the line, it then names that byte.
Error Scanner::fail(std::string_view message) const { return Error{at_position(std::string(message), at_)}; }

// Columns count bytes, not code points. A newline resets the column to 0, so the next byte
// consumed is column 1.
void Scanner::bump() {
    if (s_[pos_] == '\n') {
        ++at_.line;
        at_.column = 0;
    } else {
        ++at_.column;
    }
    ++pos_;
}

// Only the four JSON whitespace bytes are skipped; other Unicode spaces stop the skip.
void Scanner::skip_ws() {
    while (pos_ < s_.size()) {
        const char c = s_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        bump();
    }
}

// Checks the word byte by byte and consumes a mismatching byte so the error points at it: "nul" at
// the end is an EOF error, and "nulx" is "expected ident" at the x. Bytes after a complete word,
// as in "nullx", are left for the caller's separator or trailing check.
std::optional<Error> Scanner::literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        if (s_[pos_] != expected) {
            bump();
            return fail("expected ident");
        }
        bump();
    }
    return std::nullopt;
}

// Starts a value. It records begin_ at the value's first byte and charges the value against the
// remaining count, failing with "too many values" once that count is used up. The first byte is
// returned unconsumed so node or skip can dispatch on it. End of input is tested before the count,
// so empty input reports EOF.
std::expected<char, Error> Scanner::enter() {
    skip_ws();
    begin_ = at_;
    if (pos_ >= s_.size()) return std::unexpected(fail("EOF while parsing a value"));
    if (values_left_ == 0) return std::unexpected(fail("too many values"));
    --values_left_;
    return s_[pos_];
}

// The kind is set before the literal, string or number is read. The opening quote is consumed here
// because string starts after it. Any other first byte, such as a ']' where a value is due, is
// consumed and refused.
std::optional<Error> Scanner::scalar(Node& out) {
    const char c = s_[pos_];
    std::optional<Error> e;
    switch (c) {
        case 'n': out.kind = Kind::Null; e = literal("null"); break;
        case 't': out.kind = Kind::Bool; out.boolean = true; e = literal("true"); break;
        case 'f': out.kind = Kind::Bool; out.boolean = false; e = literal("false"); break;
        case '"':
            out.kind = Kind::String;
            out.text.clear();
            bump();
            e = string(out.text);
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                out.kind = Kind::Number;
                e = number(out);
            } else {
                bump();
                return fail("expected value");
            }
    }
    out.end = at_;
    return e;
}

// Consumes the bracket, then refuses a container whose depth reaches kMaxDepth. The root's depth
// is 0, so at most kMaxDepth levels of nesting pass. Scalars inside the deepest container are not
// checked.
std::optional<Error> Scanner::open(std::size_t depth) {
    bump();
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    return std::nullopt;
}

std::expected<bool, Error> Scanner::first_item() {
    skip_ws();
    if (pos_ >= s_.size()) return std::unexpected(fail("EOF while parsing a list"));
    if (s_[pos_] == ']') {
        bump();
        return false;
    }
    return true;
}

// Runs after an element. A ']' ends the array and a ',' continues it. A ']' straight after the
// comma is consumed and refused, so "[1,]" fails. Any other byte after the comma is left for enter
// to judge.
std::expected<bool, Error> Scanner::next_item() {
    skip_ws();
    if (pos_ >= s_.size()) return std::unexpected(fail("EOF while parsing a list"));
    const char c = s_[pos_];
    bump();
    if (c == ']') return false;
    if (c != ',') return std::unexpected(fail("expected `,` or `]`"));
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
        bump();
        return std::unexpected(fail("trailing comma"));
    }
    return true;
}

std::expected<bool, Error> Scanner::first_member() {
    skip_ws();
    if (pos_ >= s_.size()) return std::unexpected(fail("EOF while parsing an object"));
    if (s_[pos_] == '}') {
        bump();
        return false;
    }
    return true;
}

// Reads a quoted key and its colon. key_end is taken right after the closing quote, before any
// whitespace, so it points at the key rather than at the colon.
std::optional<Error> Scanner::key(std::string& out, Position& key_end) {
    skip_ws();
    if (pos_ >= s_.size()) return fail("EOF while parsing an object");
    if (s_[pos_] != '"') {
        bump();
        return fail("key must be a string");
    }
    bump();
    out.clear();
    if (auto e = string(out)) return e;
    key_end = at_;
    skip_ws();
    if (pos_ >= s_.size()) return fail("EOF while parsing an object");
    if (s_[pos_] != ':') {
        bump();
        return fail("expected `:`");
    }
    bump();
    return std::nullopt;
}

std::expected<bool, Error> Scanner::next_member() {
    skip_ws();
    if (pos_ >= s_.size()) return std::unexpected(fail("EOF while parsing an object"));
    const char c = s_[pos_];
    bump();
    if (c == '}') return false;
    if (c != ',') return std::unexpected(fail("expected `,` or `}`"));
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
        bump();
        return std::unexpected(fail("trailing comma"));
    }
    return true;
}

// Recursive descent that builds the tree. Each element is added first and then filled in place
// through back(). Nothing else is appended to that vector until the recursion returns, so the
// reference stays valid. A member's key is read into a local first, so a bad key leaves no
// half-built member. Errors from first_item or next_item arrive in more, which ends the loop and
// is returned after it.
std::optional<Error> Scanner::node(char first, Node& out, std::size_t depth) {
    out.begin = begin_;
    if (first == '[') {
        out.kind = Kind::Array;
        if (auto e = open(depth)) return e;
        auto more = first_item();
        while (more && *more) {
            auto c = enter();
            if (!c) return std::move(c.error());
            out.items.emplace_back();
            if (auto e = node(*c, out.items.back(), depth + 1)) return e;
            more = next_item();
        }
        if (!more) return std::move(more.error());
        out.end = at_;
        return std::nullopt;
    }
    if (first == '{') {
        out.kind = Kind::Object;
        if (auto e = open(depth)) return e;
        auto more = first_member();
        while (more && *more) {
            Member m;
            if (auto e = key(m.key, m.key_end)) return e;
            auto c = enter();
            if (!c) return std::move(c.error());
            out.members.push_back(std::move(m));
            if (auto e = node(*c, out.members.back().value, depth + 1)) return e;
            more = next_member();
        }
        if (!more) return std::move(more.error());
        out.end = at_;
        return std::nullopt;
    }
    return scalar(out);
}

// Uses the same grammar and the same depth and value limits as node, but keeps nothing. Scalars
// are parsed into the scratch node skipped_, and keys into its text.
std::optional<Error> Scanner::skip(char first, std::size_t depth) {
    if (first != '[' && first != '{') return scalar(skipped_);
    if (auto e = open(depth)) return e;
    const bool array = first == '[';
    auto more = array ? first_item() : first_member();
    while (more && *more) {
        if (!array) {
            Position key_end;
            if (auto e = key(skipped_.text, key_end)) return e;
        }
        auto c = enter();
        if (!c) return std::move(c.error());
        if (auto e = skip(*c, depth + 1)) return e;
        more = array ? next_item() : next_member();
    }
    if (!more) return std::move(more.error());
    return std::nullopt;
}

// Only whitespace may follow the root value. The first other byte is consumed and reported.
std::optional<Error> Scanner::finish() {
    skip_ws();
    if (pos_ < s_.size()) {
        bump();
        return fail("trailing characters");
    }
    return std::nullopt;
}

// Reads four hex digits of either case: "00E9" gives 0xE9. It returns nullopt at the end of input
// or on a non-hex byte, and that byte is consumed.
std::optional<unsigned> Scanner::hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= s_.size()) return std::nullopt;
        const char c = s_[pos_];
        bump();
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return v;
}

// After the opening quote.
std::optional<Error> Scanner::string(std::string& out) {
    while (true) {
        // A run of plain ASCII is taken whole: the data files are mostly addresses and
        // titles, and a byte at a time made reading a big file slow. No line break can
        // be in it (a control character), so only the column moves.
        std::size_t run = pos_;
        while (run < s_.size()) {
            const unsigned char b = static_cast<unsigned char>(s_[run]);
            // The run stops at control bytes, bytes of 0x80 and up, the quote and the backslash,
            // which are the cases handled one at a time below.
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++run;
        }
        if (run > pos_) {
            out.append(s_.substr(pos_, run - pos_));
            at_.column += static_cast<std::uint32_t>(run - pos_);
            pos_ = run;
        }
        if (pos_ >= s_.size()) return fail("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') {
            bump();
            return std::nullopt;
        }
        // Raw control bytes, tab and newline included, must be escaped inside a string.
        if (c < 0x20) {
            bump();
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c == '\\') {
            bump();
            if (auto e = escape(out)) return e;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            bump();
        } else if (auto e = utf8_sequence(out)) {
            return e;
        }
    }
}

// After the backslash.
std::optional<Error> Scanner::escape(std::string& out) {
    // The escaped byte is consumed before the switch, so an unknown escape such as \x is reported
    // at its letter.
    if (pos_ >= s_.size()) return fail("EOF while parsing a string");
    const char e = s_[pos_];
    bump();
    switch (e) {
        case '"': out += '"'; return std::nullopt;
        case '\\': out += '\\'; return std::nullopt;
        case '/': out += '/'; return std::nullopt;
        case 'b': out += '\b'; return std::nullopt;
        case 'f': out += '\f'; return std::nullopt;
        case 'n': out += '\n'; return std::nullopt;
        case 'r': out += '\r'; return std::nullopt;
        case 't': out += '\t'; return std::nullopt;
        case 'u': return unicode_escape(out);
        default: return fail("invalid escape");
    }
}

// The code point of a "u" escape: four hex digits, and a second escape after a leading
// surrogate.
std::optional<Error> Scanner::unicode_escape(std::string& out) {
    auto hi = hex4();
    if (!hi) return fail(pos_ >= s_.size() ? "EOF while parsing a string" : "invalid escape");
    char32_t cp = *hi;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
            return fail("unexpected end of hex escape");
        }
        bump();
        bump();
        auto lo = hex4();
        if (!lo) return fail("invalid escape");
        if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
    }
    append_utf8(out, cp);
    return std::nullopt;
}

// A multi-byte sequence, which must be valid UTF-8.
std::optional<Error> Scanner::utf8_sequence(std::string& out) {
    // next_code_point returns U+FFFD both for malformed bytes and for a real encoded U+FFFD, so
    // the three bytes EF BF BD are checked to tell the two apart. On failure the maximal invalid
    // subpart is consumed, which places the error after it.
    const unsigned char c = static_cast<unsigned char>(s_[pos_]);
    std::size_t next = pos_;
    const char32_t cp = next_code_point(s_, next);
    const bool genuine_replacement = next - pos_ == 3 && c == 0xEF &&
                                     static_cast<unsigned char>(s_[pos_ + 1]) == 0xBF &&
                                     static_cast<unsigned char>(s_[pos_ + 2]) == 0xBD;
    if (cp == 0xFFFD && !genuine_replacement) {
        while (pos_ < next) bump();
        return fail("invalid unicode code point");
    }
    out.append(s_.substr(pos_, next - pos_));
    while (pos_ < next) bump();
    return std::nullopt;
}

// The literal's text is kept in out.text for integers and floats alike, and the value is derived
// from that text.
std::optional<Error> Scanner::number(Node& out) {
    const std::size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    bool is_float = false;
    if (auto e = number_syntax(is_float)) return e;
    out.text.assign(s_.substr(start, pos_ - start));
    return number_value(out, negative, is_float);
}

// Scans the number's characters: sign, integer part, fraction, exponent.
std::optional<Error> Scanner::number_syntax(bool& is_float) {
    // Follows the JSON number grammar. A leading 0 may not be followed by a digit, so "01" fails
    // at the 1. A lone "-" at the end is an EOF error. A fraction or exponent needs at least one
    // digit, so "1." and "1e" fail. Scanning stops at the first byte outside the number and leaves
    // it for the caller.
    if (s_[pos_] == '-') bump();
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    if (s_[pos_] == '0') {
        bump();
        if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            bump();
            return fail("invalid number");
        }
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') bump();
    } else {
        bump();
        return fail("invalid number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
        is_float = true;
        bump();
        if (auto e = digits()) return e;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        is_float = true;
        bump();
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) bump();
        if (auto e = digits()) return e;
    }
    return std::nullopt;
}

// At least one digit.
std::optional<Error> Scanner::digits() {
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    if (s_[pos_] < '0' || s_[pos_] > '9') {
        bump();
        return fail("invalid number");
    }
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') bump();
    return std::nullopt;
}

// The number's value from its text: an integer when it has neither fraction nor
// exponent and fits, else a finite double.
std::optional<Error> Scanner::number_value(Node& out, bool negative, bool is_float) {
    const char* first = out.text.data();
    const char* last = first + out.text.size();
    // A plain integer tries the 64-bit type of its sign, and "-0" gives Signed 0. One that does
    // not fit, such as 18446744073709551616, falls through to the double below.
    if (!is_float) {
        if (!negative) {
            std::uint64_t u = 0;
            if (std::from_chars(first, last, u).ec == std::errc()) {
                out.number_kind = NumberKind::Unsigned;
                out.u = u;
                return std::nullopt;
            }
        } else {
            std::int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc()) {
                out.number_kind = NumberKind::Signed;
                out.i = i;
                return std::nullopt;
            }
        }
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    // For example, "1e-400" gives 0.0, "-1e-400" gives -0.0, and "1e400" fails.
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: a number too small for a double reads as
        // zero, one too big is refused.
        if (!decimal_below_one(out.text)) return fail("number out of range");
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
        return fail("invalid number");
    }
    out.number_kind = NumberKind::Float;
    out.f = d;
    return std::nullopt;
}

}  // namespace detail

// Reads one root value and builds it, then requires that only whitespace remains. The first error
// from any step is returned unchanged.
std::expected<Node, Error> parse(std::string_view text, const Limits& limits) {
    detail::Scanner scanner(text, limits);
    Node root;
    auto first = scanner.enter();
    if (!first) return std::unexpected(std::move(first.error()));
    if (auto e = scanner.node(*first, root, 0)) return std::unexpected(std::move(*e));
    if (auto e = scanner.finish()) return std::unexpected(std::move(*e));
    return root;
}

}  // namespace sf::base::json
