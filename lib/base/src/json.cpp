/*
 * Parses JSON text into a tree of Node values by recursive descent, recording where each value
 * begins and ends so that later errors can point at a line and column. parse runs a Parser over a
 * string_view that must outlive the call, and every byte it consumes goes through bump, which
 * keeps pos_ and the position in step. The grammar is strict: no trailing commas, no leading
 * zeros, nesting capped at kMaxDepth, and strings checked as UTF-8. The detail helpers read typed
 * values out of Nodes and word mismatches as positioned Errors, while to_value, dump and the write
 * helpers convert or print.
 */
#include "sf/base/json.hpp"

#include "sf/base/errors.hpp"
#include "sf/base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace sf::base::json {

std::string at_position(std::string message, Position p) {
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

// A linear scan that returns the first member with the key. The parser keeps repeated keys, so
// later duplicates are never returned here, and a node the parser did not fill as an object has no
// members and gives nullptr.
const Node* Node::find(std::string_view key) const noexcept {
    for (const Member& m : members) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Exactly one value with optional surrounding whitespace. Empty or all-blank input fails
    // inside value with "EOF while parsing a value" at column 0 of the last line.
    std::expected<Node, Error> document() {
        Node root;
        if (auto e = value(root, 0)) return std::unexpected(std::move(*e));
        skip_ws();
        if (pos_ < s_.size()) {
            // Consumed so that the reported column is that of the first extra byte.
            bump();
            return std::unexpected(fail("trailing characters"));
        }
        return root;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    Position at_{1, 0};

    Error fail(std::string_view message) const { return Error{at_position(std::string(message), at_)}; }

    // Precondition: pos_ < s_.size(). A newline resets the column to 0, so the next byte is column
    // 1, while '\r' counts as an ordinary column.
    void bump() {
        if (s_[pos_] == '\n') {
            ++at_.line;
            at_.column = 0;
        } else {
            ++at_.column;
        }
        ++pos_;
    }

    // Only the four whitespace bytes JSON allows are skipped; anything else, such as a form feed,
    // stops the skip and is then rejected by the caller.
    void skip_ws() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            bump();
        }
    }

    // value picks the word by its first byte, so the check restarts at that byte. Nothing after
    // the word is checked here: "nullx" passes this point and fails later as trailing characters
    // or a missing `,`.
    std::optional<Error> literal(std::string_view word) {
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

    std::optional<Error> value(Node& out, std::size_t depth) {
        skip_ws();
        // Taken after leading whitespace, so begin is the position just before the value's first
        // byte.
        out.begin = at_;
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        const char c = s_[pos_];
        std::optional<Error> e;
        switch (c) {
            case 'n': out.kind = Kind::Null; e = literal("null"); break;
            case 't': out.kind = Kind::Bool; out.boolean = true; e = literal("true"); break;
            case 'f': out.kind = Kind::Bool; out.boolean = false; e = literal("false"); break;
            case '"':
                out.kind = Kind::String;
                bump();
                e = string(out.text);
                break;
            case '[':
                // Root containers are opened at depth 0 and their children are parsed at depth +
                // 1, so at most kMaxDepth arrays or objects can be nested.
                if (depth >= kMaxDepth) {
                    bump();
                    return fail("recursion limit exceeded");
                }
                out.kind = Kind::Array;
                bump();
                e = array(out, depth + 1);
                break;
            case '{':
                if (depth >= kMaxDepth) {
                    bump();
                    return fail("recursion limit exceeded");
                }
                out.kind = Kind::Object;
                bump();
                e = object(out, depth + 1);
                break;
            default:
                // Only a minus sign or a digit can start a number, so ".5" and "+1" are rejected
                // here with "expected value".
                if (c == '-' || (c >= '0' && c <= '9')) {
                    out.kind = Kind::Number;
                    e = number(out);
                } else {
                    bump();
                    return fail("expected value");
                }
        }
        // Set even when e holds an error, but callers drop the whole node on failure.
        out.end = at_;
        return e;
    }

    // Entered just after '['. An empty "[ ]" is handled before the loop, so the loop never has to
    // tell an empty array from a missing element.
    std::optional<Error> array(Node& out, std::size_t depth) {
        skip_ws();
        if (pos_ >= s_.size()) return fail("EOF while parsing a list");
        if (s_[pos_] == ']') {
            bump();
            return std::nullopt;
        }
        while (true) {
            // The item is created first and then parsed in place, so a deep subtree is never
            // copied into the vector.
            out.items.emplace_back();
            if (auto e = value(out.items.back(), depth)) return e;
            skip_ws();
            if (pos_ >= s_.size()) return fail("EOF while parsing a list");
            const char c = s_[pos_];
            bump();
            if (c == ']') return std::nullopt;
            if (c != ',') return fail("expected `,` or `]`");
            skip_ws();
            // "[1, ]" is rejected here rather than passed to value, which gives the clearer
            // message "trailing comma".
            if (pos_ < s_.size() && s_[pos_] == ']') {
                bump();
                return fail("trailing comma");
            }
        }
    }

    // Entered just after '{'. Repeated keys are all kept in order. key_end records the position
    // right after the key's closing quote.
    std::optional<Error> object(Node& out, std::size_t depth) {
        skip_ws();
        if (pos_ >= s_.size()) return fail("EOF while parsing an object");
        if (s_[pos_] == '}') {
            bump();
            return std::nullopt;
        }
        while (true) {
            skip_ws();
            if (pos_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[pos_] != '"') {
                bump();
                return fail("key must be a string");
            }
            bump();
            Member m;
            if (auto e = string(m.key)) return e;
            m.key_end = at_;
            skip_ws();
            if (pos_ >= s_.size()) return fail("EOF while parsing an object");
            if (s_[pos_] != ':') {
                bump();
                return fail("expected `:`");
            }
            bump();
            // The member is stored before its value is parsed, so the value is built in place
            // inside members.
            out.members.push_back(std::move(m));
            if (auto e = value(out.members.back().value, depth)) return e;
            skip_ws();
            if (pos_ >= s_.size()) return fail("EOF while parsing an object");
            const char c = s_[pos_];
            bump();
            if (c == '}') return std::nullopt;
            if (c != ',') return fail("expected `,` or `}`");
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == '}') {
                bump();
                return fail("trailing comma");
            }
        }
    }

    // Reads exactly four hex digits of either case, consuming each one, so "00e9" gives 0xE9. It
    // gives nullopt on a non-hex byte (already consumed) or when the text ends early.
    std::optional<unsigned> hex4() {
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
    std::optional<Error> string(std::string& out) {
        while (true) {
            // A run of plain ASCII is taken whole: the data files are mostly addresses and
            // titles, and a byte at a time made reading a big file slow. No line break can
            // be in it (a control character), so only the column moves.
            std::size_t run = pos_;
            while (run < s_.size()) {
                const unsigned char b = static_cast<unsigned char>(s_[run]);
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
            if (c < 0x20) {
                bump();
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                bump();
                if (pos_ >= s_.size()) return fail("EOF while parsing a string");
                const char e = s_[pos_];
                bump();
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        auto hi = hex4();
                        // Tells a string cut off in the middle of the four digits apart from a bad
                        // digit, since hex4 reports both as nullopt.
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
                        break;
                    }
                    default:
                        return fail("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                bump();
                continue;
            }
            // A multi-byte sequence must be valid UTF-8.
            std::size_t next = pos_;
            // Decodes one code point from the current byte and moves next past it. A result of
            // U+FFFD is treated as a decoding failure unless the bytes really are EF BF BD, the
            // UTF-8 encoding of U+FFFD itself.
            const char32_t cp = next_code_point(s_, next);
            const bool genuine_replacement = next - pos_ == 3 && c == 0xEF &&
                                             static_cast<unsigned char>(s_[pos_ + 1]) == 0xBF &&
                                             static_cast<unsigned char>(s_[pos_ + 2]) == 0xBD;
            if (cp == 0xFFFD && !genuine_replacement) {
                while (pos_ < next) bump();
                return fail("invalid unicode code point");
            }
            // The original bytes are copied rather than re-encoded from cp, which is the same text
            // for valid UTF-8 and avoids a second encoding step.
            out.append(s_.substr(pos_, next - pos_));
            while (pos_ < next) bump();
        }
    }

    // Follows the JSON number grammar: an optional '-', then either a single 0 or a run starting
    // with 1-9, then an optional fraction and an optional exponent, each of which needs at least
    // one digit. "01", "1." and "1e" all fail. out.text keeps the exact spelling in every case.
    std::optional<Error> number(Node& out) {
        const std::size_t start = pos_;
        bool negative = false;
        if (s_[pos_] == '-') {
            negative = true;
            bump();
        }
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
        bool is_float = false;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            is_float = true;
            bump();
            if (pos_ >= s_.size()) return fail("EOF while parsing a value");
            if (s_[pos_] < '0' || s_[pos_] > '9') {
                bump();
                return fail("invalid number");
            }
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') bump();
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            is_float = true;
            bump();
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) bump();
            if (pos_ >= s_.size()) return fail("EOF while parsing a value");
            if (s_[pos_] < '0' || s_[pos_] > '9') {
                bump();
                return fail("invalid number");
            }
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') bump();
        }
        out.text = std::string(s_.substr(start, pos_ - start));
        const char* first = out.text.data();
        const char* last = first + out.text.size();
        // Integers go to the widest fitting type: non-negative ones to uint64 and negative ones to
        // int64. A value that does not fit, such as 18446744073709551616, falls through and is
        // read as a double.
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
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves the value alone: tell underflow (reads as zero) from overflow
            // by the exponent's sign.
            const auto e = out.text.find_first_of("eE");
            // For example "-1e-400" becomes -0.0, while "1e400" and "1e+400" fail.
            const bool underflow = e != std::string::npos && out.text[e + 1] == '-';
            if (!underflow) return fail("number out of range");
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return fail("invalid number");
        }
        out.number_kind = NumberKind::Float;
        out.f = d;
        return std::nullopt;
    }
};

}  // namespace

// Each call builds a fresh Parser, so calls share no state.
std::expected<Node, Error> parse(std::string_view text) { return Parser(text).document(); }

// Converts a Node tree into a Value and drops all positions. Objects are filled by operator[]
// assignment, so with a repeated key the last value stays, whereas Node::find returns the first.
Value to_value(const Node& n) {
    switch (n.kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return n.boolean;
        case Kind::Number:
            switch (n.number_kind) {
                case NumberKind::Unsigned: return n.u;
                case NumberKind::Signed: return n.i;
                case NumberKind::Float: return n.f;
            }
            // A number node whose number_kind matches none of the three cases comes out as null.
            return nullptr;
        case Kind::String: return n.text;
        case Kind::Array: {
            Value out = Value::array();
            for (const Node& item : n.items) out.push_back(to_value(item));
            return out;
        }
        case Kind::Object: {
            Value out = Value::object();
            for (const Member& m : n.members) out[m.key] = to_value(m.value);
            return out;
        }
    }
    return nullptr;
}

// A parse error is passed on unchanged. to_value runs only on a complete tree.
std::expected<Value, Error> parse_value(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return to_value(*doc);
}

// error_handler_t::replace turns invalid UTF-8 in strings into U+FFFD instead of throwing. An
// indent of -1 prints everything on one line.
std::string dump(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string dump_pretty(const Value& value) { return value.dump(2, ' ', false, Value::error_handler_t::replace); }

// Quotes and escapes with the same rules as write_string, including its repair of invalid UTF-8.
std::string quote(std::string_view text) {
    std::string out;
    detail::write_string(out, text);
    return out;
}

namespace detail {

// Worked example: 1.5e-7 prints as "1.5e-07", giving digits "15", point 1 - 7 = -6, and so
// "0.00000015". 1e20 prints as "1e+20", giving digits "1", point 21, and so "1" followed by 20
// zeros and ".0".
std::string float_display(double value) {
    // Positional notation, never an exponent, with at least one decimal ("1e20" reads
    // "100000000000000000000.0"), from the shortest digits that round-trip.
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    std::string shortest = fmt::format("{}", value);
    const auto e = shortest.find('e');
    if (e == std::string::npos) {
        if (shortest.find('.') == std::string::npos) shortest += ".0";
        return shortest;
    }
    // stoi accepts the '+' or '-' that fmt puts after the 'e'.
    const int exponent = std::stoi(shortest.substr(e + 1));
    std::string mantissa = shortest.substr(0, e);
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    int point = 0;  // digits before the decimal point in the mantissa
    for (char c : mantissa) {
        if (c == '.') {
            point = static_cast<int>(digits.size());
            continue;
        }
        digits += c;
    }
    if (mantissa.find('.') == std::string::npos) point = static_cast<int>(digits.size());
    point += exponent;
    std::string out = negative ? "-" : "";
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// The noun phrase used for the found value in "invalid type" messages. Numbers keep their parsed
// kind, and floats use float_display so that no exponent appears.
std::string unexpected_text(const Node& n) {
    switch (n.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
        case Kind::Number:
            switch (n.number_kind) {
                case NumberKind::Unsigned: return fmt::format("integer `{}`", n.u);
                case NumberKind::Signed: return fmt::format("integer `{}`", n.i);
                case NumberKind::Float: return fmt::format("floating point `{}`", float_display(n.f));
            }
            return "number";
        case Kind::String: return "string " + debug_quote(n.text);
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

Error invalid_type(const Node& n, std::string_view expected) {
    const Position p = (n.kind == Kind::Array || n.kind == Kind::Object) ? n.begin : n.end;
    return Error{at_position(fmt::format("invalid type: {}, expected {}", unexpected_text(n), expected), p)};
}

Error invalid_length(std::size_t length, std::string_view expected, Position p) {
    return Error{at_position(fmt::format("invalid length {}, expected {}", length, expected), p)};
}

Error missing_field(std::string_view name, Position p) {
    return Error{at_position(fmt::format("missing field `{}`", name), p)};
}

Error duplicate_field(std::string_view name, Position p) {
    return Error{at_position(fmt::format("duplicate field `{}`", name), p)};
}

Error trailing_characters(Position p) { return Error{at_position("trailing characters", p)}; }

// ("Point", 1) gives "struct Point with 1 element", and any other count takes the plural.
std::string expectation(std::string_view record_name, std::size_t field_count) {
    return fmt::format("struct {} with {} element{}", record_name, field_count, field_count == 1 ? "" : "s");
}

std::expected<std::string, Error> read_string(const Node& n) {
    if (n.kind != Kind::String) return std::unexpected(invalid_type(n, "a string"));
    return n.text;
}

std::expected<bool, Error> read_bool(const Node& n) {
    if (n.kind != Kind::Bool) return std::unexpected(invalid_type(n, "a boolean"));
    return n.boolean;
}

// Only a non-negative integer literal passes. "3.0" and "-1" are rejected, and max narrows the
// range, so with max 255 the literal 256 fails with the same invalid-type message.
std::expected<std::uint64_t, Error> read_unsigned(const Node& n, std::uint64_t max, std::string_view type_name) {
    if (n.kind != Kind::Number || n.number_kind != NumberKind::Unsigned || n.u > max) {
        return std::unexpected(invalid_type(n, type_name));
    }
    return n.u;
}

// The parser gives the Signed kind only to negative literals, so the second check is what admits
// positive integers up to max.
std::expected<std::int64_t, Error> read_signed(const Node& n, std::int64_t min, std::int64_t max,
                                               std::string_view type_name) {
    if (n.kind == Kind::Number && n.number_kind == NumberKind::Signed && n.i >= min && n.i <= max) return n.i;
    if (n.kind == Kind::Number && n.number_kind == NumberKind::Unsigned &&
        n.u <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>(n.u);
    }
    return std::unexpected(invalid_type(n, type_name));
}

// Any number kind is accepted. Integers above 2^53 may round when converted to double.
std::expected<double, Error> read_float(const Node& n, std::string_view type_name) {
    if (n.kind != Kind::Number) return std::unexpected(invalid_type(n, type_name));
    switch (n.number_kind) {
        case NumberKind::Unsigned: return static_cast<double>(n.u);
        case NumberKind::Signed: return static_cast<double>(n.i);
        case NumberKind::Float: return n.f;
    }
    return n.f;
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::string clean = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
    // clean is empty exactly when the input was valid, so the original view is used without
    // copying it.
    const std::string_view t = clean.empty() ? text : std::string_view(clean);
    out += '"';
    for (const char ch : t) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// Non-finite values become null. Whole numbers below 1e17 in magnitude keep one decimal (3 gives
// "3.0", -0.0 gives "-0.0"), and all others use fmt's shortest round-trip form, such as "0.1" or
// "1e+20".
void write_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == std::floor(value) && std::fabs(value) < 1e17) {
        out += fmt::format("{:.1f}", value);
        return;
    }
    out += fmt::format("{}", value);
}

// Adds nothing in compact mode (indent <= 0). Otherwise it starts a new line indented by indent ×
// depth spaces, so indent 2 at depth 3 gives six spaces.
void newline(std::string& out, int indent, int depth) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

}  // namespace detail
}  // namespace sf::base::json
