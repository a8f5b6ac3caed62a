#pragma once
// User scripts on disk: the list file `userscripts.json` in the profile's folder and, in
// its `userscripts` folder, each script's code `<id>.user.js` and the joined texts of its
// @require files `<id>.require.js`; and the installer that downloads a script and its
// required files through the program's one HTTP layer.
//
// Downloaded code runs in every page it matches, so it comes only over https, or over
// http from this computer (a local server); an https script's required files come over
// https too. A new version replaces the installed one only once both of its files are
// written: a failed install leaves the installed script as it was.
//
// Log target `infrastructure::user_scripts`.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/application/extension_lists.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/net/http.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::extensions {

// {folder}/{id}.user.js and {folder}/{id}.require.js.
std::filesystem::path user_script_path(const std::filesystem::path& folder, std::string_view id);
std::filesystem::path require_cache_path(const std::filesystem::path& folder, std::string_view id);

// The body of the address as text: "{address}: {error}" (Download, or Refused for an
// address the HTTP client does not go to) when the download fails, "{address}: not UTF-8
// text" (Damaged) when the bytes are not UTF-8.
std::expected<std::string, application::InstallError> fetch_text(const net::HttpFetch& fetch,
                                                                 std::string_view address);

// One entry of the list file.
struct UserScriptEntry {
    std::string id;
    std::string source_url;
    bool enabled = false;

    bool operator==(const UserScriptEntry&) const = default;
};

// The record of a list entry, with the header parsed from its code file; none when the id
// is not a script id, the code cannot be read as UTF-8 text, has no header or stops inside
// it (domain::user_script_header_cut_short).
std::optional<domain::UserScript> load_user_script_code(const std::filesystem::path& folder,
                                                        const UserScriptEntry& entry);

// The compact text of the list file: {"scripts":[{"id":…,"source_url":…,"enabled":…},…]}.
std::string user_scripts_file_text(std::span<const domain::UserScript> scripts);

class FileUserScriptRepository final : public application::UserScriptRepository {
public:
    // `list`: the profile's folder joined with "userscripts.json"; `folder`: with "userscripts".
    FileUserScriptRepository(std::filesystem::path list, std::filesystem::path folder,
                             storage::StoreContext context = {})
        : list_(std::move(list)), folder_(std::move(folder)), context_(std::move(context)) {}

    // A missing file is the empty list; a file that does not read is "{path}: {cause}",
    // unless the context sets a damaged one aside (sf/storage/damaged_files.hpp): the list
    // is then empty; entries whose code is gone drop out; entries of one id merge (the
    // first's flag). With that context a damaged code file is set aside too (its script
    // drops out, and the user is told how to get it back), and one that cannot be read
    // keeps its script listed as damaged (`UserScript::damage`).
    std::expected<std::vector<domain::UserScript>, base::RepositoryError> load() override;
    std::expected<void, base::RepositoryError> save(std::span<const domain::UserScript> scripts) override;
    // While a set-aside copy of the list lies beside it.
    bool may_lack_entries() override;
    // Entries whose id is not a script id: told once (a warning, and a notice through the
    // context), and written back by every save after the others.
    std::vector<application::DamagedEntry> damaged_entries() override;

private:
    void tell_damaged(const UserScriptEntry& entry);

    std::filesystem::path list_;
    std::filesystem::path folder_;
    storage::StoreContext context_;
    std::vector<UserScriptEntry> damaged_;  // of the last load
    std::set<std::string, std::less<>> told_;
};

class FileUserScriptInstaller final : public application::UserScriptInstaller {
public:
    FileUserScriptInstaller(std::filesystem::path folder, net::HttpFetch fetch)
        : folder_(std::move(folder)), fetch_(std::move(fetch)) {}

    // The pasted address, trimmed: "https://" or "http://" (exactly) and then as above.
    // Refused: "Paste the address of a .user.js script (Greasy Fork, GitHub…).",
    // "{address}: only https addresses, or http ones on this computer, can be installed",
    // "{address}: an https script cannot require an http address", "the script runs on no
    // page (no @match or @include)". Download: the download's texts. Damaged: "not a user
    // script (no ==UserScript== block with a @name)", "cut short: its ==UserScript== block
    // does not end" (domain::user_script_header_cut_short), "the script's code does not parse:
    // {}", a script that is not UTF-8. Io: the file system's.
    std::expected<domain::UserScript, application::InstallError> install(std::string_view url) override;
    // Deletes the code, then the require file; missing files count as deleted; the first
    // other failure is its system text (Io).
    std::expected<void, application::InstallError> remove(std::string_view id) override;
    // Deletes every plain file of the folder that is not the code or require file of a
    // listed script, nor a damaged code file set aside ("<id>.user.js.corrupt-…"); folders
    // stay; failures are logged.
    void prune(std::span<const domain::UserScript> listed) override;

    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    std::filesystem::path folder_;
    net::HttpFetch fetch_;
};

}  // namespace sf::extensions
