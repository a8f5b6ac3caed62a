#pragma once
// What a failed install or removal of an extension or user script reports: a kind the
// window can act on and the text its install line shows.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "sf/base/display_formatter.hpp"

namespace sf::application {

enum class InstallErrorKind {
    Refused,   // not installed as things stand: not an id or address the installer takes,
               // another install of the id running, a signature that does not hold or is
               // not the package's own, a package of another id, past the unpack limits
    Damaged,   // what came cannot be read as what it should be: a cut or corrupt package,
               // a manifest or script that does not read
    Download,  // the package or script could not be fetched
    NotFound,  // what was asked for is not there: no such file or folder, a folder without
               // a manifest, an id the store does not know
    Io,        // the system failed to read, write, copy, lock or delete files
};

class InstallError {
public:
    InstallError() = default;
    InstallError(InstallErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    InstallErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    std::string display() const { return message_; }
    // The same failure under a longer text ("Chrome Web Store: " and the like).
    InstallError prefixed(std::string_view prefix) const {
        InstallError e = *this;
        e.message_.insert(0, prefix);
        return e;
    }
    bool operator==(const InstallError&) const = default;

private:
    InstallErrorKind kind_ = InstallErrorKind::Io;
    std::string message_;
};

}  // namespace sf::application

template <>
struct fmt::formatter<sf::application::InstallError> : sf::base::DisplayFormatter<sf::application::InstallError> {};
