#pragma once
// The fixed description of the running program that the updater works from, plus the
// seams (time limits, the executable's path) that tests shorten or point elsewhere.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "sf/updater/fetch.hpp"

namespace sf::updater {

// Name of the program in the user agent, the asset names and the staging prefix.
inline constexpr std::string_view kAppName = "sailingFireflies";

struct UpdaterConfig {
    std::string name{kAppName};
    std::string version;  // the running version, a semantic version
    std::string feed_url;

    HttpLimits check_limits{.connect_timeout = std::chrono::seconds(10),
                            .header_timeout = std::chrono::milliseconds(0),
                            .total_timeout = std::chrono::seconds(30),
                            .max_body = 10'485'760};
    HttpLimits install_limits{.connect_timeout = std::chrono::seconds(10),
                              .header_timeout = std::chrono::seconds(60),
                              .total_timeout = std::chrono::seconds(600),
                              .max_body = 268'435'456};

    // The program file that an install replaces; none means the path recorded at start
    // (program_path()).
    std::optional<std::filesystem::path> executable;

    // How the feed and the assets are fetched; empty means the program's HTTP layer
    // (http_fetcher()).
    Fetcher fetch;

    // "{name}-update": the prefix of every temporary file and staging folder.
    std::string staging_prefix() const { return name + "-update"; }
    // "{name}/{version}".
    std::string user_agent() const { return name + "/" + version; }
};

// The release feed: `configured` (the SF_UPDATE_FEED variable) when it is set and valid
// UTF-8, else the feed chosen at build time. The HTTP layer fetches plain http only from
// this computer, so a test's local feed is the only plain-http feed that can answer.
std::string feed_url_from(const char* configured);

// The config of this build: the app name, the version the program was built as and the
// release feed (feed_url_from the environment).
UpdaterConfig default_config();

}  // namespace sf::updater
