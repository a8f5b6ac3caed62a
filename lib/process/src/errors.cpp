/*
 * Builds a process start error from an operating-system error number, keeping the number, its kind
 * and its text.
 */
#include "sf/process/errors.hpp"

#include <cerrno>

#include "sf/base/text.hpp"

namespace sf::process {

namespace {

// ENOENT and ENOTDIR map to NotFound, EACCES and EPERM to Refused, and every other number, zero
// included, to Io.
base::ErrorKind kind_of(int os_error) noexcept {
    switch (os_error) {
        case ENOENT:
        case ENOTDIR: return base::ErrorKind::NotFound;
        case EACCES:
        case EPERM: return base::ErrorKind::Refused;
        default: return base::ErrorKind::Io;
    }
}

}  // namespace

ProcessError::ProcessError(int os_error)
    : kind_(kind_of(os_error)), os_error_(os_error), message_(base::os_error_text(os_error)) {}

}  // namespace sf::process
