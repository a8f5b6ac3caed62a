#include <fmt/format.h>

#include "sf/base/log.hpp"

int main() {
    sf::base::log::init_from_env();
    fmt::print("Sailing Fireflies {}\n", SF_VERSION);
    return 0;
}
