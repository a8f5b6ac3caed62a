// The document: finding members, the conversion to a plain value, and the typed reads
// with their error texts.
#include "sf/base/json.hpp"

#include "sf/base/errors.hpp"

#include <fmt/format.h>

namespace sf::base::json {

std::string at_position(std::string message, Position p) {
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

// Linear scan in document order. The reader keeps repeated keys, so with two members named "a"
// this returns the first one. It returns nullptr when no member matches.
const Node* Node::find(std::string_view key) const noexcept {
    for (const Member& m : members) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

// Recursive copy into a plain Value. It drops positions and a number's source text but keeps the
// unsigned, signed or floating field that was stored. Object members are assigned by key, so a
// repeated key ends with its last value: {"a":1,"a":2} gives a = 2 here, while find returns the 1.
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

// A parse error passes through unchanged. Conversion runs only on a complete document.
std::expected<Value, Error> parse_value(std::string_view text, const Limits& limits) {
    auto doc = parse(text, limits);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return to_value(*doc);
}

namespace detail {

// Describes the node that was found, for the invalid-type texts. For example, -5 reads "integer
// `-5`", 1e20 reads "floating point `100000000000000000000.0`" through float_display, and any
// array is just "sequence".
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
    // Containers are reported at their opening bracket, scalars just past their last character.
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

// Builds the expected text for a field count, singular only for one: ("Point", 1) gives "struct
// Point with 1 element", and ("Point", 3) gives "struct Point with 3 elements".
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

// Only the Unsigned kind passes, so a negative integer or a float such as 3.0 is a type error. A
// value above max is reported the same way, as an invalid type with type_name as the expectation.
std::expected<std::uint64_t, Error> read_unsigned(const Node& n, std::uint64_t max, std::string_view type_name) {
    if (n.kind != Kind::Number || n.number_kind != NumberKind::Unsigned || n.u > max) {
        return std::unexpected(invalid_type(n, type_name));
    }
    return n.u;
}

std::expected<std::int64_t, Error> read_signed(const Node& n, std::int64_t min, std::int64_t max,
                                               std::string_view type_name) {
    // The reader stores an integer literal without a minus sign as Unsigned when it fits 64 bits.
    // The second test accepts those up to max: "7" read into a signed type takes that path, while
    // "-7" takes the first. Floats never pass.
    if (n.kind == Kind::Number && n.number_kind == NumberKind::Signed && n.i >= min && n.i <= max) return n.i;
    if (n.kind == Kind::Number && n.number_kind == NumberKind::Unsigned &&
        n.u <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>(n.u);
    }
    return std::unexpected(invalid_type(n, type_name));
}

// Any number kind is accepted. Integers are converted, so those above 2^53 may round:
// 9007199254740993 becomes 9007199254740992.
std::expected<double, Error> read_float(const Node& n, std::string_view type_name) {
    if (n.kind != Kind::Number) return std::unexpected(invalid_type(n, type_name));
    switch (n.number_kind) {
        case NumberKind::Unsigned: return static_cast<double>(n.u);
        case NumberKind::Signed: return static_cast<double>(n.i);
        case NumberKind::Float: return n.f;
    }
    return n.f;
}

}  // namespace detail
}  // namespace sf::base::json
