#include "sf/updater/config.hpp"

namespace sf::updater {

UpdaterConfig default_config() {
    UpdaterConfig config;
    config.version = SF_UPDATER_VERSION;
    config.feed_url = SF_UPDATER_FEED_URL;
    return config;
}

}  // namespace sf::updater
