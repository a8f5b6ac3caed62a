#pragma once
// A profile's `settings.toml` and the store on it.
//
// The default profile's file lies in "sailing-fireflies" in the user's configuration
// folder (XDG_CONFIG_HOME when absolute, else ~/.config); every other profile's in its
// profile folder. Written form (our own writer: plain keys first, the table last, arrays
// of two or more entries one entry per line):
//
//   home_page = "https://duckduckgo.com/"
//   updated_at = 0
//   blocker = true
//   blocker_allowlist = [
//       "example.com",
//       "example.org",
//   ]
//
//   [search_engine]
//   name = "DuckDuckGo"
//   template = "https://duckduckgo.com/?q={query}"
//
// Every key is optional on reading (a missing one takes the default's value); unlisted
// keys are skipped; `search_engine` may also be an inline table or an array of name and
// template. A load failure is "{path}: {reader's message}", or "home_page: {UrlError}".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sf/application/stores.hpp"
#include "sf/domain/settings.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::storage {

// XDG_CONFIG_HOME when it is absolute, else <home>/.config; none without a home.
std::optional<std::filesystem::path> resolve_config_dir();

// The settings file of a profile: for "default" in the configuration folder (none when
// there is none: the window then does not start), else in the profile's folder.
std::optional<std::filesystem::path> settings_path(const std::filesystem::path& data_root, std::string_view profile_id);

// The document's text for the settings.
std::expected<std::string, std::string> settings_to_toml(const domain::Settings& settings);
// The settings a document holds, or the reader's message (without the path) or the
// "home_page: ..." error.
struct SettingsReadError {
    std::string message;
    bool names_file = true;  // false for the home page's error, which is shown alone
};
std::expected<domain::Settings, SettingsReadError> settings_from_toml(std::string_view text);

class FileSettingsRepository : public application::SettingsRepository {
public:
    explicit FileSettingsRepository(std::filesystem::path path, StoreContext context = {})
        : path_(std::move(path)), context_(std::move(context)) {}
    // A missing file gives the defaults. One that holds nothing but white space is damaged
    // ("{path}: the file is empty"), like one that does not parse: the writer never leaves
    // it so.
    std::expected<domain::Settings, base::RepositoryError> load() override;
    // Writes the whole document. A file that cannot be parsed is first set aside; a file
    // that cannot be read at all stops the save.
    std::expected<void, base::RepositoryError> save(const domain::Settings& settings) override;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    StoreContext context_;
};

}  // namespace sf::storage
