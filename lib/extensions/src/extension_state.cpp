/*
 * Keeps each extension's state as a JSON file in a state folder, named after the extension id, and
 * the Record specialisation above maps the state's fields to JSON member names. Loading gives a
 * default state whenever the file is absent or does not parse. Writing creates the folder, sets
 * aside an existing file that fails to parse, then replaces the file. drop_session_rules lists the
 * folder, keeps only names that are a parsable extension id followed by ".json", and rewrites
 * every state whose session rules are not empty with those rules cleared.
 */
#include "sf/extensions/extension_state.hpp"

#include "extension_files.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/storage/damaged_files.hpp"
#include "sf/base/files.hpp"

template <>
struct sf::base::json::Record<sf::extensions::ExtensionState> {
    using State = sf::extensions::ExtensionState;
    static constexpr std::string_view name = "ExtensionState";
    // enabled_rulesets is an optional: hub_dnr treats a missing list as "each ruleset's own
    // enabled flag", so no list and an empty list differ.
    static constexpr auto fields = std::make_tuple(field("enabledRulesets", &State::enabled_rulesets),
                                                   field("dynamicRules", &State::dynamic_rules, Default),
                                                   field("sessionRules", &State::session_rules, Default),
                                                   field("contentScripts", &State::content_scripts, Default),
                                                   field("grantedOrigins", &State::granted_origins,
                                                         Default | SkipIfEmpty));
};

namespace sf::extensions {

namespace fs = std::filesystem;

fs::path extension_state_path(const fs::path& state_folder, std::string_view id) {
    // Id "abc" gives state_folder/"abc.json"; drop_session_rules recovers ids by stripping the
    // same suffix.
    return state_folder / (std::string(id) + ".json");
}

// A missing file and a damaged file both give a default-constructed state, so callers cannot tell
// them apart.
ExtensionState load_extension_state(const fs::path& state_folder, std::string_view id) {
    auto text = detail::read_file_text(extension_state_path(state_folder, id));
    if (!text) return {};
    auto state = base::json::from_text<ExtensionState>(*text);
    if (!state) return {};
    return std::move(*state);
}

std::string extension_state_text(const ExtensionState& state) { return base::json::to_text(state); }

std::expected<void, base::RepositoryError> write_extension_state(const fs::path& state_folder, std::string_view id,
                                                                  const ExtensionState& state,
                                                                  const storage::StoreContext& context) {
    // The folder must exist before the damage check and the write below can work.
    if (const std::error_code error = base::create_private_folders(state_folder)) {
        return std::unexpected(base::RepositoryError(base::describe_io_error(error)));
    }
    const fs::path path = extension_state_path(state_folder, id);
    // A state file that read as the default state still holds the extension's rules.
    const auto problem = [&](std::string_view bytes) -> std::optional<std::string> {
        // Gives nothing for a file that is valid UTF-8 and parses; otherwise gives a message
        // naming the path, for set_aside_if_damaged to record.
        if (!base::is_valid_utf8(bytes)) return base::format_io_error(path, base::kInvalidUtf8Message);
        auto stored = base::json::from_text<ExtensionState>(bytes);
        if (stored) return std::nullopt;
        return base::format_json_error(path, stored.error());
    };
    // When setting the damaged file aside fails, the write is not attempted, so those bytes stay
    // in place.
    if (auto kept = storage::set_aside_if_damaged(path, problem, context); !kept) return std::unexpected(std::move(kept.error()));
    return base::write_atomically(path, extension_state_text(state));
}

std::expected<void, base::RepositoryError> remove_extension_state(const fs::path& state_folder, std::string_view id) {
    const fs::path path = extension_state_path(state_folder, id);
    std::error_code error;
    fs::remove(path, error);
    // A file that is already gone counts as removed, so removing twice succeeds.
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(base::RepositoryError(base::format_io_error(path, error)));
    }
    return {};
}

namespace {

// Sets a damaged state file aside (see drop_session_rules); whether the file reads now.
bool check_state_file(const fs::path& path, const storage::StoreContext& context) {
    // The outer failure means the file could not be read; an empty inner value means there is no
    // file, which is nothing to set aside.
    auto bytes = storage::read_for_load(path, context);
    if (!bytes) return false;
    if (!bytes->has_value()) return true;
    std::optional<std::string> problem;
    if (!base::is_valid_utf8(**bytes)) {
        problem = base::format_io_error(path, base::kInvalidUtf8Message);
    } else if (auto stored = base::json::from_text<ExtensionState>(**bytes); !stored) {
        problem = base::format_json_error(path, stored.error());
    }
    if (!problem) return true;
    (void)storage::set_aside_on_load(path, **bytes, context, *problem);
    return false;
}

}  // namespace

void drop_session_rules(const fs::path& state_folder, const storage::StoreContext& context) {
    constexpr std::string_view suffix = ".json";
    std::vector<fs::path> entries;
    std::error_code error;
    // A listing error just ends the loop; entries gathered up to then are still handled.
    for (fs::directory_iterator it(state_folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    // Not while listing: setting a file aside adds a name to the folder.
    for (const fs::path& entry : entries) {
        const std::string name = base::lossy_utf8(entry.filename().native());
        if (name.size() < suffix.size() || !name.ends_with(suffix)) continue;
        // "abc.json" leaves "abc" for the parser; a name it rejects is not a state file and is
        // skipped.
        const auto id = domain::ExtensionId::parse(std::string_view(name).substr(0, name.size() - suffix.size()));
        if (!id) continue;
        // Without set_aside_on_load a damaged file loads as the default state, whose session rules
        // are empty, so the check below skips it.
        if (context.set_aside_on_load && !check_state_file(entry, context)) continue;
        ExtensionState state = load_extension_state(state_folder, id->text());
        if (state.session_rules.empty()) continue;
        // The write result is ignored; a failed write leaves that file's session rules in place.
        state.session_rules.clear();
        (void)write_extension_state(state_folder, id->text(), state, context);
    }
}

}  // namespace sf::extensions
