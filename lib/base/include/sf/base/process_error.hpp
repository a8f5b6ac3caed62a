#pragma once
// What a failed start of another process reports: the system's error number, a kind for
// callers that act on it, and the system's text ("No such file or directory (os error 2)")
// that is shown and logged.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "sf/base/display_formatter.hpp"
#include "sf/base/errors.hpp"

namespace sf::base {

class ProcessError {
public:
    // From the system's error number: NotFound when the program (or a folder on its path)
    // is not there, Refused when it may not be run, Io otherwise.
    explicit ProcessError(int os_error);

    ErrorKind kind() const noexcept { return kind_; }
    int os_error() const noexcept { return os_error_; }
    const std::string& message() const noexcept { return message_; }
    std::string display() const { return message_; }
    bool operator==(const ProcessError&) const = default;

private:
    ErrorKind kind_;
    int os_error_;
    std::string message_;
};

}  // namespace sf::base

template <>
struct fmt::formatter<sf::base::ProcessError> : sf::base::DisplayFormatter<sf::base::ProcessError> {};
