/*
 * Builds a ProcessError from an OS error number. It keeps the number and its text and sorts the
 * error into NotFound for missing paths, Refused for permission denials and Io for everything
 * else.
 */
#include "sf/base/process_error.hpp"

#include <cerrno>

#include "sf/base/text.hpp"

namespace sf::base {

namespace {

ErrorKind kind_of(int os_error) noexcept {
    switch (os_error) {
        case ENOENT:
        case ENOTDIR: return ErrorKind::NotFound;
        case EACCES:
        case EPERM: return ErrorKind::Refused;
        default: return ErrorKind::Io;
    }
}

}  // namespace

ProcessError::ProcessError(int os_error)
    : kind_(kind_of(os_error)), os_error_(os_error), message_(os_error_text(os_error)) {}

}  // namespace sf::base
