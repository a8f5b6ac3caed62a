/*
 * Builds the default updater settings from build-time values, letting a non-empty, valid UTF-8
 * SF_UPDATE_FEED environment value replace the feed address.
 */
#include "sf/updater/config.hpp"

#include <cstdlib>

#include "sf/base/text.hpp"

namespace sf::updater {

std::string feed_url_from(const char* configured) {
    if (configured && *configured && base::is_valid_utf8(configured)) return configured;
    return SF_UPDATER_FEED_URL;
}

UpdaterConfig default_config() {
    UpdaterConfig config;
    config.version = SF_UPDATER_VERSION;
    config.feed_url = feed_url_from(std::getenv("SF_UPDATE_FEED"));
    return config;
}

}  // namespace sf::updater
