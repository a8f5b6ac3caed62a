#pragma once
// The error values shared by the stores, the web engine and the browser operations.

#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "sf/base/display_formatter.hpp"

namespace sf::base {

// What kind of failure an error is, for callers that act on it; the message stays the
// text shown, and kinds never change it.
enum class ErrorKind {
    NotFound,     // what the operation needs is not there
    Damaged,      // it is there but cannot be read as its format
    Io,           // the system failed or denied a read, write, lock or folder change
    Refused,      // not allowed as things stand (a private window, an open profile, a
                  // record the file format cannot hold)
    Unavailable,  // the web engine, or what it needs from the system, cannot be had
};

// What every store operation reports: its kind and one message text, displayed as it is.
class RepositoryError {
public:
    RepositoryError() = default;
    RepositoryError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // A failure of the system's reading or writing, the kind nearly every store failure has.
    explicit RepositoryError(std::string message) : message_(std::move(message)) {}
    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    std::string display() const { return message_; }
    std::string debug() const;
    bool operator==(const RepositoryError&) const = default;

private:
    ErrorKind kind_ = ErrorKind::Io;
    std::string message_;
};

// What a failing web-engine operation reports.
class EngineError {
public:
    EngineError() = default;
    EngineError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // A failure of the engine or of the system under it.
    explicit EngineError(std::string message) : message_(std::move(message)) {}
    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    std::string display() const { return message_; }
    std::string debug() const;
    bool operator==(const EngineError&) const = default;

private:
    ErrorKind kind_ = ErrorKind::Unavailable;
    std::string message_;
};

// Joins the two for browser operations that first ask the engine and then a store.
class AppError {
public:
    AppError(EngineError e) : value_(std::in_place_index<0>, std::move(e)) {}      // NOLINT(google-explicit-constructor)
    AppError(RepositoryError e) : value_(std::in_place_index<1>, std::move(e)) {}  // NOLINT(google-explicit-constructor)

    bool is_engine() const noexcept { return value_.index() == 0; }
    bool is_storage() const noexcept { return value_.index() == 1; }
    const EngineError* engine() const noexcept { return std::get_if<0>(&value_); }
    const RepositoryError* storage() const noexcept { return std::get_if<1>(&value_); }

    // "web engine: {}" or "storage: {}".
    std::string display() const;
    std::string debug() const;
    bool operator==(const AppError&) const = default;

private:
    std::variant<EngineError, RepositoryError> value_;
};

// Rust-style debug quoting used by the debug forms: the text in double quotes with
// quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace sf::base

template <>
struct fmt::formatter<sf::base::RepositoryError> : sf::base::DisplayFormatter<sf::base::RepositoryError> {};
template <>
struct fmt::formatter<sf::base::EngineError> : sf::base::DisplayFormatter<sf::base::EngineError> {};
template <>
struct fmt::formatter<sf::base::AppError> : sf::base::DisplayFormatter<sf::base::AppError> {};
