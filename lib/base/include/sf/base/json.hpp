#pragma once
// Strict JSON for the program's data files and wire records, and generic JSON values.
//
// Records (files and wire records written from declared structures) are read through a
// positioned document: members in any order, unknown members ignored, a repeated member,
// a missing required member or a wrong type is an error naming what was wrong and the
// line and column where it was found; the positional (array) form is read too. A leading
// byte-order mark and trailing characters are refused, and whole numbers up to 2^64-1 are
// read exactly. Records are written in their declared member order. Big files are read
// straight from the text into their records (from_text_direct), with the same results and
// the same errors as through the document.
//
// Generic values (nlohmann::json, std::map-backed) keep object members in ascending byte
// order; a repeated member keeps its last value.

#include <nlohmann/json.hpp>

#include <array>
#include <concepts>
#include <limits>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace sf::base::json {

using Value = nlohmann::json;

struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
};

// A reading or writing error: the description, which for reading errors ends with
// " at line L column C".
struct Error {
    std::string message;
    const std::string& what() const noexcept { return message; }
};

enum class Kind { Null, Bool, Number, String, Array, Object };
enum class NumberKind { Unsigned, Signed, Float };

struct Node;
struct Member;

// One parsed value with the places the reader reports errors at.
struct Node {
    Kind kind = Kind::Null;
    Position begin;  // just before the value's first character
    Position end;    // just after its last character
    bool boolean = false;
    NumberKind number_kind = NumberKind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    std::string text;  // strings; the literal of numbers
    std::vector<Node> items;
    std::vector<Member> members;  // in document order, repeats kept

    const Node* find(std::string_view key) const noexcept;  // first occurrence
};

struct Member {
    std::string key;
    Position key_end;
    Node value;
};

inline constexpr std::size_t kMaxDepth = 128;

// Each value read costs a node many times the size of its text (two bytes of "0," become
// well over a hundred), so a peer's answer a few megabytes long could make the reader build
// gigabytes. Readers of such text bound the values to what a real answer holds.
struct Limits {
    std::size_t max_values = std::numeric_limits<std::size_t>::max();
};

namespace detail {

// The strict reader's syntax, one step at a time. Both the tree reader (parse) and the
// direct reader (from_text_direct) are made of these steps, so that they refuse the same
// texts with the same errors at the same places, and count values and depth alike.
class Scanner {
public:
    Scanner(std::string_view text, const Limits& limits) : s_(text), values_left_(limits.max_values) {}

    // Before a value: skips white space, notes where the value begins and counts it
    // against the bound. The value's first character, not yet taken.
    std::expected<char, Error> enter();
    // Where the value that enter() found begins.
    Position value_begin() const noexcept { return begin_; }
    // Just after what was read last.
    Position here() const noexcept { return at_; }

    // A value that is neither array nor object, after enter(); sets all of `out` but begin.
    std::optional<Error> scalar(Node& out);
    // The '[' or '{' of a value at `depth`, after enter().
    std::optional<Error> open(std::size_t depth);
    // After the '[' (first_item) or after an item (next_item): whether another item follows.
    std::expected<bool, Error> first_item();
    std::expected<bool, Error> next_item();
    // The same for objects; key() reads a member's key and its colon.
    std::expected<bool, Error> first_member();
    std::optional<Error> key(std::string& out, Position& key_end);
    std::expected<bool, Error> next_member();
    // A whole value at `depth` after enter(): checked, kept as a tree, or only checked.
    std::optional<Error> node(char first, Node& out, std::size_t depth);
    std::optional<Error> skip(char first, std::size_t depth);
    // After the document's value: nothing but white space may follow.
    std::optional<Error> finish();

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    Position at_{1, 0};
    Position begin_{1, 0};
    std::size_t values_left_;
    Node skipped_;  // the scalars skip() reads, its buffers kept from one to the next

    Error fail(std::string_view message) const;
    void bump();
    void skip_ws();
    std::optional<Error> literal(std::string_view word);
    std::optional<unsigned> hex4();
    std::optional<Error> string(std::string& out);
    std::optional<Error> escape(std::string& out);
    std::optional<Error> unicode_escape(std::string& out);
    std::optional<Error> utf8_sequence(std::string& out);
    std::optional<Error> number(Node& out);
    std::optional<Error> number_syntax(bool& is_float);
    std::optional<Error> digits();
    std::optional<Error> number_value(Node& out, bool negative, bool is_float);
};

}  // namespace detail

// Parses a whole document strictly.
std::expected<Node, Error> parse(std::string_view text, const Limits& limits = {});
// Parses a whole document into a generic value.
std::expected<Value, Error> parse_value(std::string_view text, const Limits& limits = {});
Value to_value(const Node& node);

// Compact text of a generic value (keys in ascending byte order, no white space,
// non-ASCII written as UTF-8, invalid UTF-8 replaced).
std::string dump(const Value& value);
// Indented by two spaces, no final newline.
std::string dump_pretty(const Value& value);

// JSON string literal of UTF-8 text (invalid bytes become U+FFFD).
std::string quote(std::string_view text);

std::string at_position(std::string message, Position p);

// ---------------------------------------------------------------------------------------
// Records.
//
//   struct VisitDto { std::string url; std::string title; std::uint64_t at; };
//   template <> struct sf::base::json::Record<VisitDto> {
//       static constexpr std::string_view name = "VisitDto";
//       static constexpr auto fields = std::make_tuple(
//           field("url", &VisitDto::url),
//           field("title", &VisitDto::title, Default),
//           field("at", &VisitDto::at));
//   };
//
// A std::optional member reads a missing member as empty in the object form.

enum FieldFlags : unsigned {
    Required = 0,
    Default = 1,      // a missing member takes the member's default-constructed value
    SkipIfEmpty = 2,  // written only when not empty / not none / not zero
    // A member added to a record after its positional form was fixed: read and written
    // only in the object form (implies Default), not counted in the positional form.
    ObjectOnly = 4,
};

template <typename C, typename M>
struct Field {
    std::string_view name;
    M C::*member;
    unsigned flags;
};

template <typename C, typename M>
constexpr Field<C, M> field(std::string_view name, M C::*member, unsigned flags = Required) {
    return Field<C, M>{name, member, flags};
}

template <typename T>
struct Record;  // specialised per record type

template <typename T>
concept IsRecord = requires { Record<T>::name; Record<T>::fields; };

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct is_string_map : std::false_type {};
template <typename T, typename C, typename A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

namespace detail {

std::string unexpected_text(const Node& n);
std::string float_display(double value);
Error invalid_type(const Node& n, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected, Position p);
Error missing_field(std::string_view name, Position p);
Error duplicate_field(std::string_view name, Position p);
Error trailing_characters(Position p);
std::string expectation(std::string_view record_name, std::size_t field_count);

std::expected<std::string, Error> read_string(const Node& n);
std::expected<bool, Error> read_bool(const Node& n);
std::expected<std::uint64_t, Error> read_unsigned(const Node& n, std::uint64_t max, std::string_view type_name);
std::expected<std::int64_t, Error> read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view type_name);
std::expected<double, Error> read_float(const Node& n, std::string_view type_name);

template <typename T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

void write_string(std::string& out, std::string_view text);
void write_number(std::string& out, double value);
void newline(std::string& out, int indent, int depth);

}  // namespace detail

template <typename T>
std::expected<T, Error> read(const Node& n);

template <typename T>
std::expected<T, Error> read_record(const Node& n) {
    using R = Record<T>;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(R::fields)>>;
    const std::size_t positional = std::apply([](const auto&... f) { return (std::size_t{0} + ... + ((f.flags & ObjectOnly) ? 0u : 1u)); }, R::fields);
    T out{};
    if (n.kind == Kind::Object) {
        std::array<bool, count> seen{};
        for (const Member& m : n.members) {
            std::optional<Error> failure;
            std::size_t index = 0;
            std::apply(
                [&](const auto&... f) {
                    (([&] {
                         if (!failure && m.key == f.name) {
                             if (seen[index]) {
                                 failure = detail::duplicate_field(f.name, m.key_end);
                             } else {
                                 seen[index] = true;
                                 using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                                 auto v = read<M>(m.value);
                                 if (!v) failure = std::move(v.error());
                                 else out.*(f.member) = std::move(*v);
                             }
                         }
                         ++index;
                     }()),
                     ...);
                },
                R::fields);
            if (failure) return std::unexpected(std::move(*failure));
        }
        std::optional<Error> failure;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                     if (!failure && !seen[index] && !(f.flags & (Default | ObjectOnly)) && !is_optional<M>::value) {
                         failure = detail::missing_field(f.name, n.end);
                     }
                     ++index;
                 }()),
                 ...);
            },
            R::fields);
        if (failure) return std::unexpected(std::move(*failure));
        return out;
    }
    if (n.kind == Kind::Array) {
        std::optional<Error> failure;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     if (failure || (f.flags & ObjectOnly)) return;
                     using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                     if (index < n.items.size()) {
                         auto v = read<M>(n.items[index]);
                         if (!v) failure = std::move(v.error());
                         else out.*(f.member) = std::move(*v);
                     } else if (!(f.flags & Default)) {
                         failure = detail::invalid_length(index, detail::expectation(R::name, positional), n.end);
                     }
                     ++index;
                 }()),
                 ...);
            },
            R::fields);
        if (failure) return std::unexpected(std::move(*failure));
        if (n.items.size() > positional) {
            Position p = n.items[positional].begin;
            ++p.column;  // at the first character of the extra element
            return std::unexpected(detail::trailing_characters(p));
        }
        return out;
    }
    return std::unexpected(detail::invalid_type(n, "struct " + std::string(R::name)));
}

template <typename T>
std::expected<T, Error> read(const Node& n) {
    if constexpr (std::is_same_v<T, std::string>) {
        return detail::read_string(n);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::read_bool(n);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        auto v = detail::read_unsigned(n, std::numeric_limits<T>::max(), detail::int_name<T>());
        if (!v) return std::unexpected(v.error());
        return static_cast<T>(*v);
    } else if constexpr (std::is_integral_v<T>) {
        auto v = detail::read_signed(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::int_name<T>());
        if (!v) return std::unexpected(v.error());
        return static_cast<T>(*v);
    } else if constexpr (std::is_floating_point_v<T>) {
        auto v = detail::read_float(n, std::is_same_v<T, float> ? "f32" : "f64");
        if (!v) return std::unexpected(v.error());
        return static_cast<T>(*v);
    } else if constexpr (is_optional<T>::value) {
        if (n.kind == Kind::Null) return T{};
        auto v = read<typename T::value_type>(n);
        if (!v) return std::unexpected(v.error());
        return T{std::move(*v)};
    } else if constexpr (is_vector<T>::value) {
        if (n.kind != Kind::Array) return std::unexpected(detail::invalid_type(n, "a sequence"));
        T out;
        out.reserve(n.items.size());
        for (const Node& item : n.items) {
            auto v = read<typename T::value_type>(item);
            if (!v) return std::unexpected(v.error());
            out.push_back(std::move(*v));
        }
        return out;
    } else if constexpr (is_string_map<T>::value) {
        if (n.kind != Kind::Object) return std::unexpected(detail::invalid_type(n, "a map"));
        T out;
        for (const Member& m : n.members) {
            auto v = read<typename T::mapped_type>(m.value);
            if (!v) return std::unexpected(v.error());
            out.insert_or_assign(m.key, std::move(*v));
        }
        return out;
    } else if constexpr (std::is_same_v<T, Value>) {
        return to_value(n);
    } else {
        static_assert(IsRecord<T>, "no JSON reading for this type");
        return read_record<T>(n);
    }
}

// Parses a whole document and reads it as T.
template <typename T>
std::expected<T, Error> from_text(std::string_view text, const Limits& limits = {}) {
    auto doc = parse(text, limits);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return read<T>(*doc);
}

// ---------------------------------------------------------------------------------------
// Reading straight from the text.
//
// from_text_direct<T> gives what from_text<T> gives, value or error, without building the
// document: records, sequences, maps, optionals and scalars are read into their place as
// the text is scanned, and only generic values (Value) are built as a tree of their own.
// The tree reader parses the whole text before it reads the record, so a syntax error
// anywhere wins over a record's error; here the first record error is kept while the rest
// of the text is still checked, and given only when the text is sound.

namespace detail {

struct DirectReader {
    DirectReader(std::string_view text, const Limits& limits) : scanner(text, limits) {}

    Scanner scanner;
    std::optional<Error> mismatch;  // the first error of the record, the text aside
    Node scalar;                    // the last scalar read, its buffers kept
    std::string key;                // the last key read

    void refuse(Error e) {
        if (!mismatch) mismatch = std::move(e);
    }
};

template <typename T>
std::optional<Error> read_direct(DirectReader& r, char first, T& out, std::size_t depth);

// A value at `depth` into `out`; the error returned is the text's.
template <typename T>
std::optional<Error> read_direct(DirectReader& r, T& out, std::size_t depth) {
    auto first = r.scanner.enter();
    if (!first) return std::move(first.error());
    return read_direct(r, *first, out, depth);
}

// A value of a shape T is never read from, read as a tree to give the tree reader's error.
template <typename T>
std::optional<Error> refuse_shape(DirectReader& r, char first, std::size_t depth) {
    if (first == '[' || first == '{') {
        Node shape;
        shape.kind = first == '[' ? Kind::Array : Kind::Object;
        shape.begin = r.scanner.value_begin();
        r.refuse(read<T>(shape).error());
        return r.scanner.skip(first, depth);
    }
    if (auto e = r.scanner.scalar(r.scalar)) return e;
    r.refuse(read<T>(r.scalar).error());
    return std::nullopt;
}

template <typename T>
std::optional<Error> read_record_direct(DirectReader& r, char first, T& out, std::size_t depth) {
    using R = Record<T>;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(R::fields)>>;
    const std::size_t positional = std::apply([](const auto&... f) { return (std::size_t{0} + ... + ((f.flags & ObjectOnly) ? 0u : 1u)); }, R::fields);
    if (first == '{') {
        if (auto e = r.scanner.open(depth)) return e;
        std::array<bool, count> seen{};
        auto more = r.scanner.first_member();
        while (more && *more) {
            Position key_end;
            if (auto e = r.scanner.key(r.key, key_end)) return e;
            auto value_first = r.scanner.enter();
            if (!value_first) return std::move(value_first.error());
            std::optional<Error> syntax;
            bool known = false;
            std::size_t index = 0;
            std::apply(
                [&](const auto&... f) {
                    (([&] {
                         if (!known && r.key == f.name) {
                             known = true;
                             if (seen[index]) r.refuse(duplicate_field(f.name, key_end));
                             seen[index] = true;
                             syntax = read_direct(r, *value_first, out.*(f.member), depth + 1);
                         }
                         ++index;
                     }()),
                     ...);
                },
                R::fields);
            if (!known) syntax = r.scanner.skip(*value_first, depth + 1);
            if (syntax) return syntax;
            more = r.scanner.next_member();
        }
        if (!more) return std::move(more.error());
        if (r.mismatch) return std::nullopt;
        const Position end = r.scanner.here();
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                     if (!seen[index] && !(f.flags & (Default | ObjectOnly)) && !is_optional<M>::value) {
                         r.refuse(missing_field(f.name, end));
                     }
                     ++index;
                 }()),
                 ...);
            },
            R::fields);
        return std::nullopt;
    }
    if (first == '[') {
        if (auto e = r.scanner.open(depth)) return e;
        std::size_t items = 0;
        auto more = r.scanner.first_item();
        while (more && *more) {
            auto item_first = r.scanner.enter();
            if (!item_first) return std::move(item_first.error());
            std::optional<Error> syntax;
            if (items < positional) {
                std::size_t index = 0;
                std::apply(
                    [&](const auto&... f) {
                        (([&] {
                             if (f.flags & ObjectOnly) return;
                             if (index == items) syntax = read_direct(r, *item_first, out.*(f.member), depth + 1);
                             ++index;
                         }()),
                         ...);
                    },
                    R::fields);
            } else {
                if (items == positional) {
                    Position p = r.scanner.value_begin();
                    ++p.column;  // at the first character of the extra element
                    r.refuse(trailing_characters(p));
                }
                syntax = r.scanner.skip(*item_first, depth + 1);
            }
            if (syntax) return syntax;
            ++items;
            more = r.scanner.next_item();
        }
        if (!more) return std::move(more.error());
        if (r.mismatch || items >= positional) return std::nullopt;
        const Position end = r.scanner.here();
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     if (f.flags & ObjectOnly) return;
                     if (index >= items && !(f.flags & Default)) {
                         r.refuse(invalid_length(index, expectation(R::name, positional), end));
                     }
                     ++index;
                 }()),
                 ...);
            },
            R::fields);
        return std::nullopt;
    }
    return refuse_shape<T>(r, first, depth);
}

template <typename T>
std::optional<Error> read_direct(DirectReader& r, char first, T& out, std::size_t depth) {
    if (r.mismatch) return r.scanner.skip(first, depth);
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        if (first == '[' || first == '{') return refuse_shape<T>(r, first, depth);
        if (auto e = r.scanner.scalar(r.scalar)) return e;
        if constexpr (std::is_same_v<T, std::string>) {
            if (r.scalar.kind == Kind::String) {
                out = std::move(r.scalar.text);
                return std::nullopt;
            }
        }
        auto v = read<T>(r.scalar);
        if (!v) r.refuse(std::move(v.error()));
        else out = std::move(*v);
        return std::nullopt;
    } else if constexpr (is_optional<T>::value) {
        if (first == 'n') {
            if (auto e = r.scanner.scalar(r.scalar)) return e;
            out.reset();  // "n" begins no other value
            return std::nullopt;
        }
        typename T::value_type v{};
        if (auto e = read_direct(r, first, v, depth)) return e;
        out = std::move(v);
        return std::nullopt;
    } else if constexpr (is_vector<T>::value) {
        if (first != '[') return refuse_shape<T>(r, first, depth);
        if (auto e = r.scanner.open(depth)) return e;
        auto more = r.scanner.first_item();
        while (more && *more) {
            auto item_first = r.scanner.enter();
            if (!item_first) return std::move(item_first.error());
            std::optional<Error> syntax;
            if (r.mismatch) {
                syntax = r.scanner.skip(*item_first, depth + 1);
            } else {
                out.emplace_back();
                syntax = read_direct(r, *item_first, out.back(), depth + 1);
            }
            if (syntax) return syntax;
            more = r.scanner.next_item();
        }
        if (!more) return std::move(more.error());
        return std::nullopt;
    } else if constexpr (is_string_map<T>::value) {
        if (first != '{') return refuse_shape<T>(r, first, depth);
        if (auto e = r.scanner.open(depth)) return e;
        auto more = r.scanner.first_member();
        while (more && *more) {
            std::string key;
            Position key_end;
            if (auto e = r.scanner.key(key, key_end)) return e;
            typename T::mapped_type v{};
            if (auto e = read_direct(r, v, depth + 1)) return e;
            if (!r.mismatch) out.insert_or_assign(std::move(key), std::move(v));
            more = r.scanner.next_member();
        }
        if (!more) return std::move(more.error());
        return std::nullopt;
    } else if constexpr (IsRecord<T>) {
        return read_record_direct(r, first, out, depth);
    } else {
        // Generic values are trees anyway.
        Node n;
        if (auto e = r.scanner.node(first, n, depth)) return e;
        auto v = read<T>(n);
        if (!v) r.refuse(std::move(v.error()));
        else out = std::move(*v);
        return std::nullopt;
    }
}

}  // namespace detail

template <typename T>
std::expected<T, Error> from_text_direct(std::string_view text, const Limits& limits = {}) {
    detail::DirectReader r(text, limits);
    T out{};
    if (auto e = detail::read_direct(r, out, 0)) return std::unexpected(std::move(*e));
    if (auto e = r.scanner.finish()) return std::unexpected(std::move(*e));
    if (r.mismatch) return std::unexpected(std::move(*r.mismatch));
    return out;
}

// Writing. indent 0: compact; otherwise pretty with that many spaces per level.
template <typename T>
void write(std::string& out, const T& value, int indent = 0, int depth = 0);

template <typename T>
bool is_empty_for_skip(const T& v) {
    if constexpr (is_optional<T>::value) return !v.has_value();
    else if constexpr (requires { v.empty(); }) return v.empty();
    else if constexpr (std::is_arithmetic_v<T>) return v == T{};
    else return false;
}

template <typename T>
void write(std::string& out, const T& value, int indent, int depth) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        detail::write_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        detail::write_number(out, static_cast<double>(value));
    } else if constexpr (is_optional<T>::value) {
        if (value) write(out, *value, indent, depth);
        else out += "null";
    } else if constexpr (is_vector<T>::value) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            detail::newline(out, indent, depth + 1);
            write(out, item, indent, depth + 1);
        }
        detail::newline(out, indent, depth);
        out += ']';
    } else if constexpr (is_string_map<T>::value) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [k, v] : value) {
            if (!first) out += ',';
            first = false;
            detail::newline(out, indent, depth + 1);
            detail::write_string(out, k);
            out += indent ? ": " : ":";
            write(out, v, indent, depth + 1);
        }
        detail::newline(out, indent, depth);
        out += '}';
    } else if constexpr (std::is_same_v<T, Value>) {
        out += indent ? value.dump(indent, ' ', false, Value::error_handler_t::replace) : dump(value);
    } else {
        static_assert(IsRecord<T>, "no JSON writing for this type");
        out += '{';
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     const auto& member = value.*(f.member);
                     if ((f.flags & (SkipIfEmpty | ObjectOnly)) && is_empty_for_skip(member)) return;
                     if (!first) out += ',';
                     first = false;
                     detail::newline(out, indent, depth + 1);
                     detail::write_string(out, f.name);
                     out += indent ? ": " : ":";
                     write(out, member, indent, depth + 1);
                 }()),
                 ...);
            },
            Record<T>::fields);
        if (!first) detail::newline(out, indent, depth);
        out += '}';
    }
}

template <typename T>
std::string to_text(const T& value) {
    std::string out;
    write(out, value, 0, 0);
    return out;
}

template <typename T>
std::string to_pretty_text(const T& value) {
    std::string out;
    write(out, value, 2, 0);
    return out;
}

}  // namespace sf::base::json
