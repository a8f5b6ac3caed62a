/*
 * Keeps user scripts on disk. A list file holds each script's id, source address and enabled flag.
 * Beside it, each script has a code file <id>.user.js and, when it has any @require, an
 * <id>.require.js holding those texts joined. The repository's load reads the list and each code
 * file. Entries whose id is damaged are remembered, so that save writes them back. The installer
 * fetches and checks a script and its requires, stages both files, then renames them into place;
 * remove and prune delete files from the folder.
 */
#include "sf/extensions/user_script_files.hpp"

#include <fmt/format.h>

#include "extension_files.hpp"
#include "sf/base/codec.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/json.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/storage/damaged_files.hpp"
#include "sf/base/files.hpp"
#include "sf/webengine/page_scripts.hpp"

namespace {

// One list entry as the list file stores it; the Record below maps its fields to JSON names.
struct EntryDto {
    std::string id;
    std::string source_url;
    bool enabled = false;
};

struct ListFile {
    std::vector<EntryDto> scripts;
};

}  // namespace

template <>
struct sf::base::json::Record<EntryDto> {
    static constexpr std::string_view name = "EntryDto";
    static constexpr auto fields = std::make_tuple(field("id", &EntryDto::id), field("source_url", &EntryDto::source_url),
                                                   field("enabled", &EntryDto::enabled));
};

template <>
struct sf::base::json::Record<ListFile> {
    static constexpr std::string_view name = "ListFile";
    static constexpr auto fields = std::make_tuple(field("scripts", &ListFile::scripts));
};

namespace sf::extensions {

namespace fs = std::filesystem;

namespace {

auto log() {
    static auto logger = base::logger("infrastructure::user_scripts");
    return logger;
}

constexpr std::string_view kCodeSuffix = ".user.js";
constexpr std::string_view kRequireSuffix = ".require.js";
// Follows each required text: the newline ends a trailing line comment and the semicolon ends a
// trailing statement before the next text begins.
constexpr std::string_view kRequireSeparator = "\n;\n";
// prune keeps any name containing ".user.js" followed by this mark.
constexpr std::string_view kCorruptMark = ".corrupt-";
// A script that ends inside its header was cut short, on disk or on its way here.
constexpr std::string_view kCutShort = "cut short: its ==UserScript== block does not end";

using application::InstallError;
using application::InstallErrorKind;

std::unexpected<InstallError> failure(InstallErrorKind kind, std::string text) {
    return std::unexpected(InstallError(kind, std::move(text)));
}

std::unexpected<InstallError> not_secure(std::string_view address) {
    return failure(InstallErrorKind::Refused,
                   fmt::format("{}: only https addresses, or http ones on this computer, can be installed", address));
}

// A new file beside `target` under a name of its own (".{name}.{16 hex}.new"), written
// and flushed; it becomes the target only by a rename.
std::expected<fs::path, InstallError> stage(const fs::path& target, std::string_view bytes) {
    // The name starts with a dot and gets 8 random bytes as 16 hex characters, for example
    // ".<id>.user.js.<16 hex>.new". It sits in the target's own folder, so the later rename does
    // not cross to another file system.
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += base::random_hex(8);
    name += ".new";
    const fs::path staged = target.parent_path() / name;
    if (auto written = base::write_atomically(staged, bytes); !written) {
        return failure(InstallErrorKind::Io, written.error().message());
    }
    return staged;
}

void remove_file_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The file's bytes, none when it does not exist (or cannot be read: then there is nothing
// to put back either).
std::optional<std::string> snapshot(const fs::path& path) {
    // A read error and a missing file both give none.
    auto bytes = base::read_bytes_if_exists(path);
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

// With none, the target is removed, so a script that had no file before the install has none
// again. A failed rewrite is only logged.
void restore(const fs::path& path, const std::optional<std::string>& bytes) {
    if (!bytes) {
        remove_file_quietly(path);
        return;
    }
    if (auto written = base::write_atomically(path, *bytes); !written)
        log()->warn("user scripts: restoring {}: {}", base::path_text(path), written.error().message());
}

}  // namespace

fs::path user_script_path(const fs::path& folder, std::string_view id) {
    return folder / (std::string(id) + std::string(kCodeSuffix));
}

fs::path require_cache_path(const fs::path& folder, std::string_view id) {
    return folder / (std::string(id) + std::string(kRequireSuffix));
}

// A failed download keeps the kind download_failure_kind gives its error. A body that is not UTF-8
// fails as Damaged.
std::expected<std::string, InstallError> fetch_text(const net::HttpFetch& fetch, std::string_view address) {
    auto body = fetch(address);
    if (!body) {
        return failure(detail::download_failure_kind(body.error()), fmt::format("{}: {}", address, body.error().message));
    }
    if (!base::is_valid_utf8(*body)) return failure(InstallErrorKind::Damaged, fmt::format("{}: not UTF-8 text", address));
    return std::move(*body);
}

// Any problem (a bad id, unreadable code, a header that does not end, or no header) gives none.
// Nothing is set aside or told.
std::optional<domain::UserScript> load_user_script_code(const fs::path& folder, const UserScriptEntry& entry) {
    auto id = domain::parse_script_id(entry.id);
    if (!id) return std::nullopt;
    auto code = detail::read_file_text(user_script_path(folder, *id));
    if (!code || domain::user_script_header_cut_short(*code)) return std::nullopt;
    auto meta = domain::parse_user_script_header(*code);
    if (!meta) return std::nullopt;
    return domain::UserScript{*id, std::move(*meta), entry.source_url, entry.enabled};
}

namespace {

// The record of a list entry for a window that writes the profile (`context` sets damaged
// files aside): a code file that is there but does not read as a script is set aside and
// told, and the script drops out; one that cannot be read at all stays where it is and the
// script stays listed as damaged, so that no save drops its entry and no prune its file.
std::optional<domain::UserScript> load_listed_script(const fs::path& folder, const UserScriptEntry& entry,
                                                     const storage::StoreContext& context) {
    // Without set_aside_on_load, the window does not change the profile and takes the plain
    // reading.
    if (!context.set_aside_on_load) return load_user_script_code(folder, entry);
    auto id = domain::parse_script_id(entry.id);
    if (!id) return std::nullopt;
    const fs::path path = user_script_path(folder, *id);
    // A damaged script is named by its id and keeps its address and flag, so it can still be
    // listed and saved.
    const auto damaged = [&](std::string why) {
        domain::UserScript script{*id, {}, entry.source_url, entry.enabled};
        script.meta.name = *id;
        script.damage = std::move(why);
        return script;
    };
    const auto tell_lost = [&] {
        if (!context.notices) return;
        context.notices->push(fmt::format("The user script {} does not run until it is installed again from {}.", *id,
                                          entry.source_url));
    };
    // A folder in its place is set aside here, and the script then has no code.
    std::error_code ignored;
    // Taken before read_for_load, which may set a folder aside, so that a path that was there and
    // now gives nothing tells the user. A missing file is passed over silently; symlink_status
    // also counts a dangling link as there.
    const bool there = fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
    auto bytes = storage::read_for_load(path, context);
    // A file that cannot be read stays listed as damaged, so that no save drops it.
    if (!bytes) return damaged(bytes.error().message());
    if (!bytes->has_value()) {
        if (there) tell_lost();
        return std::nullopt;
    }
    std::string problem;
    if (!base::is_valid_utf8(**bytes)) {
        problem = base::format_io_error(path, base::kInvalidUtf8Message);
    } else if (domain::user_script_header_cut_short(**bytes)) {
        problem = base::format_io_error(path, kCutShort);
    } else if (auto meta = domain::parse_user_script_header(**bytes)) {
        return domain::UserScript{*id, std::move(*meta), entry.source_url, entry.enabled};
    } else {
        problem = base::format_io_error(path, "not a user script (no ==UserScript== block with a @name)");
    }
    // Without its copy the file must stay: the script stays listed, as damaged.
    if (auto kept = storage::set_aside_on_load(path, **bytes, context, problem); !kept) {
        return damaged(kept.error().message());
    }
    tell_lost();
    return std::nullopt;
}

}  // namespace

namespace {

ListFile file_of(std::span<const domain::UserScript> scripts) {
    ListFile file;
    file.scripts.reserve(scripts.size());
    for (const domain::UserScript& s : scripts) file.scripts.push_back(EntryDto{s.id, s.source_url, s.enabled});
    return file;
}

}  // namespace

std::string user_scripts_file_text(std::span<const domain::UserScript> scripts) {
    return base::json::to_text(file_of(scripts));
}

// told_ logs each id once per repository, and push_once keeps a notice from being repeated.
void FileUserScriptRepository::tell_damaged(const UserScriptEntry& entry) {
    if (!told_.insert(entry.id).second) return;
    log()->warn("user scripts: {}: the entry {} ({}) is not a script's; it stays, and its files too",
                base::path_text(list_), base::json::quote(entry.id), entry.source_url);
    if (!context_.notices) return;
    context_.notices->push_once(fmt::format(
        "{}: the entry for {} in {} is damaged ({} is not a user script id); it does not run, and its files are kept.",
        storage::data_label(list_, context_), entry.source_url, base::path_text(list_), base::json::quote(entry.id)));
}

std::vector<application::DamagedEntry> FileUserScriptRepository::damaged_entries() {
    std::vector<application::DamagedEntry> out;
    for (const UserScriptEntry& entry : damaged_) out.push_back({entry.id, entry.source_url});
    return out;
}

// damaged_ is cleared first, so a second load does not list an entry twice. A missing list file,
// or one parse_for_load gives up on, yields no scripts. An entry with a bad id is kept in damaged_
// rather than read; a script whose code drops out is left out of the result.
std::expected<std::vector<domain::UserScript>, base::RepositoryError> FileUserScriptRepository::load() {
    damaged_.clear();
    auto bytes = storage::read_for_load(list_, context_);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::vector<domain::UserScript> scripts;
    if (!*bytes) return scripts;
    auto file = storage::parse_for_load<ListFile>(list_, **bytes, context_);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return scripts;
    for (EntryDto& dto : (*file)->scripts) {
        UserScriptEntry entry{std::move(dto.id), std::move(dto.source_url), dto.enabled};
        if (!domain::parse_script_id(entry.id)) {
            tell_damaged(entry);
            damaged_.push_back(std::move(entry));
            continue;
        }
        auto script = load_listed_script(folder_, entry, context_);
        if (script) domain::upsert_user_script(scripts, std::move(*script));
    }
    return scripts;
}

// True while a set-aside copy of the list exists, which may hold entries the current list lacks.
bool FileUserScriptRepository::may_lack_entries() { return storage::has_set_aside_copy(list_); }

std::expected<void, base::RepositoryError> FileUserScriptRepository::save(std::span<const domain::UserScript> scripts) {
    // The damaged entries the file held stay in it, after the others.
    ListFile file = file_of(scripts);
    // Entries in damaged_ are written back with the flag they were read with.
    for (const UserScriptEntry& entry : damaged_) file.scripts.push_back(EntryDto{entry.id, entry.source_url, entry.enabled});
    return base::write_atomically(list_, base::json::to_text(file));
}

std::expected<domain::UserScript, InstallError> FileUserScriptInstaller::install(std::string_view pasted) {
    // Only http and https addresses go on to check_script_address, which must allow them.
    const std::string address(base::trim(pasted));
    if (!base::starts_with(address, "https://") && !base::starts_with(address, "http://"))
        return failure(InstallErrorKind::Refused, "Paste the address of a .user.js script (Greasy Fork, GitHub\u2026).");
    if (domain::check_script_address(address) != domain::ScriptAddressCheck::Allowed) return not_secure(address);

    auto code = fetch_text(fetch_, address);
    if (!code) return std::unexpected(std::move(code.error()));
    // Installed, it would be set aside as damaged when the next window starts.
    if (domain::user_script_header_cut_short(*code)) return failure(InstallErrorKind::Damaged, std::string(kCutShort));
    auto meta = domain::parse_user_script_header(*code);
    if (!meta) return failure(InstallErrorKind::Damaged, "not a user script (no ==UserScript== block with a @name)");
    // A script with no @match or @include would never run, so it is refused rather than installed.
    if (meta->includes.empty()) return failure(InstallErrorKind::Refused, "the script runs on no page (no @match or @include)");

    std::string required;
    for (const std::string& require : meta->requires_) {
        // Each @require is checked against the script's own address; a require that is refused
        // stops the whole install before any file is written.
        switch (domain::check_script_address(require, address)) {
            case domain::ScriptAddressCheck::Allowed: break;
            case domain::ScriptAddressCheck::NotSecure: return not_secure(require);
            case domain::ScriptAddressCheck::InsecureRequire:
                return failure(InstallErrorKind::Refused,
                               fmt::format("{}: an https script cannot require an http address", require));
        }
        auto text = fetch_text(fetch_, require);
        if (!text) return std::unexpected(std::move(text.error()));
        // Required texts are joined in @require order.
        required += *text;
        required += kRequireSeparator;
    }

    // Pages would never run it; one that closes its function early could reach the other
    // user scripts' secrets there.
    if (auto bad = webengine::user_code_error(required, *code))
        return failure(InstallErrorKind::Damaged, fmt::format("the script's code does not parse: {}", *bad));

    // The id comes from the name and namespace alone, so installing a script with the same pair
    // replaces that script's files.
    const std::string id = domain::user_script_id(meta->name, meta->namespace_);
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) return failure(InstallErrorKind::Io, base::describe_io_error(error));

    // Both new files are complete on disk before either replaces an installed one.
    const fs::path code_path = user_script_path(folder_, id);
    const fs::path require_path = require_cache_path(folder_, id);
    // Each failure from here on removes the staged files it made, so no .new file is left behind.
    auto staged_code = stage(code_path, *code);
    if (!staged_code) return std::unexpected(std::move(staged_code.error()));
    std::optional<fs::path> staged_require;
    if (!required.empty()) {
        auto staged = stage(require_path, required);
        if (!staged) {
            remove_file_quietly(*staged_code);
            return std::unexpected(std::move(staged.error()));
        }
        staged_require = std::move(*staged);
    }
    // Read before the rename, so that a failed second rename can put the old code back.
    const auto old_code = snapshot(code_path);
    fs::rename(*staged_code, code_path, error);
    if (error) {
        remove_file_quietly(*staged_code);
        if (staged_require) remove_file_quietly(*staged_require);
        return failure(InstallErrorKind::Io, base::format_io_error(code_path, error));
    }
    if (staged_require) {
        fs::rename(*staged_require, require_path, error);
        if (error) {
            remove_file_quietly(*staged_require);
            restore(code_path, old_code);
            return failure(InstallErrorKind::Io, base::format_io_error(require_path, error));
        }
    } else {
        // A version without @require drops the old one's required files.
        remove_file_quietly(require_path);
    }
    // A freshly installed script is always enabled, with the pasted address as its source.
    return domain::UserScript{id, std::move(*meta), address, true};
}

// A file that is already gone counts as removed. Any other error stops at once, so the code file
// may be gone while the require file stays.
std::expected<void, InstallError> FileUserScriptInstaller::remove(std::string_view id) {
    for (const fs::path& path : {user_script_path(folder_, id), require_cache_path(folder_, id)}) {
        std::error_code error;
        fs::remove(path, error);
        if (error && error != std::errc::no_such_file_or_directory) return failure(InstallErrorKind::Io, base::describe_io_error(error));
    }
    return {};
}

// Removes each regular file in the folder that is not a listed script's code or require file.
// Set-aside copies marked corrupt are kept. Everything else is removed, including staged ".new"
// files, whose names do not end in a known suffix.
void FileUserScriptInstaller::prune(std::span<const domain::UserScript> listed) {
    std::error_code error;
    fs::directory_iterator it(folder_, error);
    if (error) return;
    // An error while advancing stops the walk; files not yet reached stay.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path path = it->path();
        // lossy_utf8 keeps names that are not UTF-8 comparable with the suffixes.
        const std::string name = base::lossy_utf8(path.filename().string());
        // A damaged script's code set aside is the user's to restore, listed or not.
        if (name.find(std::string(kCodeSuffix) + std::string(kCorruptMark)) != std::string::npos) continue;
        std::string_view owner;
        if (base::ends_with(name, kCodeSuffix)) owner = std::string_view(name).substr(0, name.size() - kCodeSuffix.size());
        else if (base::ends_with(name, kRequireSuffix))
            owner = std::string_view(name).substr(0, name.size() - kRequireSuffix.size());
        if (!owner.empty() && domain::parse_script_id(owner) &&
            std::ranges::any_of(listed, [&](const domain::UserScript& s) { return s.id == owner; }))
            continue;
        std::error_code kind_error;
        // Folders, and paths whose kind cannot be read, are never removed.
        if (!fs::is_regular_file(path, kind_error)) continue;
        std::error_code remove_error;
        fs::remove(path, remove_error);
        if (remove_error)
            log()->warn("user scripts: removing {}: {}", base::path_text(path), base::describe_io_error(remove_error));
    }
}

}  // namespace sf::extensions
