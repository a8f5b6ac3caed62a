#pragma once
// The address field's state and rules as the chrome names them; they live in the core.

#include "sf/application/address_field.hpp"

namespace sf::app::chrome {

using application::AddressFieldState;
using application::truncate_chars;

}  // namespace sf::app::chrome
