#pragma once
// What a failed start of another process reports (the base's error of a process start).

#include "sf/base/process_error.hpp"

namespace sf::process {

using base::ProcessError;

}  // namespace sf::process
