#pragma once
// The per-extension state file `extension-state/{id}.json`: which static rulesets are on,
// the dynamic and session network rules, and the registered content scripts. The caller
// always names the state folder.
//
// Reading never fails (anything unreadable is the default state); a write replaces the
// whole file atomically, so a reader on another thread sees the old or the new file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/errors.hpp"
#include "sf/base/json.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::extensions {

struct ExtensionState {
    // None: each ruleset's own `enabled` decides; present and empty: no static ruleset is on.
    std::optional<std::vector<std::string>> enabled_rulesets;
    std::vector<base::json::Value> dynamic_rules;
    std::vector<base::json::Value> session_rules;
    std::vector<base::json::Value> content_scripts;
    // Optional host permissions (the manifest's own texts) granted through
    // permissions.request; written only when there are some.
    std::vector<std::string> granted_origins;

    bool operator==(const ExtensionState&) const = default;
};

// The state folder's name in the profile's (or private window's) data folder.
using domain::kExtensionStateFolder;

// {state folder}/{id}.json; the id is used as given.
std::filesystem::path extension_state_path(const std::filesystem::path& state_folder, std::string_view id);

// The state, or the default state when the file is missing, unreadable, not UTF-8 or not
// a valid state.
ExtensionState load_extension_state(const std::filesystem::path& state_folder, std::string_view id);

// Creates the folder when needed (an error is the system's text alone), then writes the
// compact JSON atomically (an error is "{path}: {cause}"). A file there that is not a valid
// state is first set aside as damaged (sf/storage/damaged_files.hpp, the notice through
// `context`); when that copy fails nothing is written. Every failure is Io.
std::expected<void, base::RepositoryError> write_extension_state(const std::filesystem::path& state_folder,
                                                                  std::string_view id, const ExtensionState& state,
                                                                  const storage::StoreContext& context = {});

// Deletes the state file of a removed extension, so that installing it again starts from
// the default state; a missing file counts as deleted, any other failure is
// "{path}: {cause}".
std::expected<void, base::RepositoryError> remove_extension_state(const std::filesystem::path& state_folder,
                                                                   std::string_view id);

// Empties the session rules of every state file named by an extension id; called once at
// every window start. Failures are not reported. With `context.set_aside_on_load` (a window
// that writes the profile) a state file that is not a valid state, or a folder in its
// place, is set aside first and told; one that cannot be read is told and left as it is.
void drop_session_rules(const std::filesystem::path& state_folder, const storage::StoreContext& context = {});

// The compact text a state is written as.
std::string extension_state_text(const ExtensionState& state);

}  // namespace sf::extensions
