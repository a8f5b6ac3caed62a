#include "sf/extensions/script_storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "extension_files.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/storage/damaged_files.hpp"
#include "sf/base/files.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;
namespace json = base::json;
using domain::StorageArea;

namespace {

constexpr std::string_view kLockFile = ".lock";

// Holds the folder's lock file exclusively while it lives: the re-read, change and write of
// one request happen while no other window of the profile changes a file there. Without
// the folder (it cannot be made) there is nothing to lock, and the write fails anyway.
class FolderLock {
public:
    explicit FolderLock(const fs::path& dir) {
        std::error_code ignored;
        fs::create_directories(dir, ignored);
        fd_.reset(::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd_) return;
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                fd_.reset();
                return;
            }
        }
    }

private:
    base::UniqueFd fd_;  // closing the last descriptor lets go of the lock
};

// Why the file's bytes are not an area (a JSON object), or none when they are.
std::optional<std::string> area_problem(const fs::path& path, std::string_view bytes) {
    if (!base::is_valid_utf8(bytes)) return base::format_io_error(path, base::kInvalidUtf8Message);
    auto value = json::parse_value(bytes);
    if (!value) return base::format_json_error(path, value.error());
    if (!value->is_object()) return base::format_io_error(path, "not a JSON object");
    return std::nullopt;
}

// Whatever is there that is not a JSON object counts as an empty area (`damaged` is then
// set); the next write sets the file aside and replaces it. A file that is there but could
// not be read (no descriptor left, an I/O error) is the error: taken as empty, the next
// write would replace every value in it.
std::expected<json::Value, std::string> read_object(const fs::path& path, bool& damaged) {
    damaged = false;
    auto text = base::read_bytes_if_exists(path);
    if (!text) {
        std::error_code ignored;
        // No file can be under a path whose folder is not one.
        if (fs::status(path, ignored).type() == fs::file_type::not_found) return json::Value::object();
        return std::unexpected(std::move(text.error()));
    }
    if (!text->has_value()) return json::Value::object();
    if (area_problem(path, **text)) {
        damaged = true;
        return json::Value::object();
    }
    return std::move(*json::parse_value(**text));
}

}  // namespace

ScriptStorage::ScriptStorage(fs::path dir) : dir_(std::move(dir)) {}

ScriptStorage::~ScriptStorage() = default;

std::optional<ScriptStorage::Stamp> ScriptStorage::stamp_of(const fs::path& path) {
    auto stamp = detail::file_stamp(path);
    if (!stamp) return std::nullopt;
    return Stamp{stamp->device, stamp->inode, stamp->size, stamp->modified_ns, stamp->changed_ns};
}

ScriptStorage::Area& ScriptStorage::area(const std::string& file, StorageArea kind) {
    Area& a = cache_[file];
    if (!domain::is_persistent(kind)) {
        a.loaded = true;
        return a;
    }
    // A file another window replaced since this copy was read is read again; an unchanged
    // one is not (so a change whose write failed stays visible in this window).
    auto now = stamp_of(dir_ / file);
    if (a.loaded && now == a.stamp) return a;
    auto read = read_object(dir_ / file, a.damaged);
    if (!read) {
        // Read again at the next request; until then the area is nothing to answer from.
        a.object = json::Value::object();
        a.loaded = false;
        a.unreadable = std::move(read.error());
        return a;
    }
    a.object = std::move(*read);
    a.unreadable.reset();
    a.stamp = now;
    a.loaded = true;
    return a;
}

std::expected<void, std::string> ScriptStorage::save(const std::string& file, Area& a) {
    if (const std::error_code error = base::create_private_folders(dir_)) {
        return std::unexpected(base::describe_io_error(error));
    }
    const fs::path path = dir_ / file;
    if (a.damaged) {
        const auto problem = [&](std::string_view bytes) { return area_problem(path, bytes); };
        if (auto kept = storage::set_aside_if_damaged(path, problem, context_); !kept) return std::unexpected(kept.error().message());
        a.damaged = false;
    }
    // Scripts may change an area many times a second, and this runs on the main thread:
    // the write is atomic but does not wait for the disk.
    if (auto written = base::write_atomically(path, json::dump(a.object), base::FileMode::OwnerOnly,
                                                 base::Flush::No);
        !written)
        return std::unexpected(written.error().message());
    a.stamp = stamp_of(path);
    return {};
}

ScriptStorage::Answer ScriptStorage::handle(std::string_view owner, std::string_view op,
                                            const std::optional<std::string>& area_name,
                                            const std::optional<json::Value>& keys,
                                            const std::optional<json::Value>& items) {
    const std::string name = area_name.value_or("local");
    const auto kind = domain::parse_storage_area(name);
    if (!kind) return Answer{ReplyError{fmt::format("unknown storage area {}", name)}, std::nullopt};
    const std::string file = domain::storage_file_name(owner, *kind);
    const bool persistent = domain::is_persistent(*kind);

    if (op == "get") {
        const Area& a = area(file, *kind);
        if (a.unreadable) return Answer{ReplyError{*a.unreadable}, std::nullopt};
        auto result = domain::storage_get(a.object, keys);
        if (!result) return Answer{ReplyError{result.error()}, std::nullopt};
        return Answer{std::move(*result), std::nullopt};
    }

    // The request's keys; checked before anything is read.
    std::vector<std::string> changed;
    if (op == "set") {
        if (!items || !items->is_object()) return Answer{ReplyError{"nothing to set"}, std::nullopt};
        for (const auto& [key, value] : items->items()) changed.push_back(key);  // ascending
    } else if (op == "remove") {
        auto listed = domain::storage_remove_keys(keys);
        if (!listed) return Answer{ReplyError{listed.error()}, std::nullopt};
        changed = std::move(*listed);
    } else if (op != "clear") {
        return Answer{ReplyError{fmt::format("unknown operation {}", op)}, std::nullopt};
    }

    std::optional<FolderLock> lock;
    if (persistent) lock.emplace(dir_);
    Area& a = area(file, *kind);
    if (a.unreadable) return Answer{ReplyError{*a.unreadable}, std::nullopt};
    if (op == "clear") {
        for (const auto& [key, value] : a.object.items()) changed.push_back(key);
    }
    json::Value old = domain::storage_old_values(a.object, changed);
    if (op == "set") {
        for (const auto& [key, value] : items->items()) a.object[key] = value;
    } else {
        for (const std::string& key : changed) a.object.erase(key);
    }
    json::Value changes = domain::storage_changes(old, a.object, changed);
    if (persistent) {
        // Written even when nothing changed, as every change is.
        if (auto saved = save(file, a); !saved) {
            // The script is told the change failed: the window's copy takes it back, so that
            // no later "get" answers with a value the file does not hold, and no later write
            // of another key stores it behind the script's back.
            for (const std::string& key : changed) {
                if (auto before = old.find(key); before != old.end()) {
                    a.object[key] = *before;
                } else {
                    a.object.erase(key);
                }
            }
            return Answer{ReplyError{saved.error()}, std::nullopt};
        }
    }
    Answer answer{json::Value(nullptr), std::nullopt};
    if (!changes.empty()) answer.change = Change{name, std::move(changes)};
    return answer;
}

void check_storage_files(const fs::path& dir, const storage::StoreContext& context) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) return;
    const FolderLock lock(dir);
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const bool owner = base::starts_with(name, "ext-") || base::starts_with(name, "us-");
        const bool area = base::ends_with(name, ".local.json") || base::ends_with(name, ".sync.json");
        if (owner && area) files.push_back(it->path());
    }
    for (const fs::path& path : files) {
        auto bytes = storage::read_for_load(path, context);
        if (!bytes || !bytes->has_value()) continue;
        if (auto problem = area_problem(path, **bytes)) (void)storage::set_aside_on_load(path, **bytes, context, *problem);
    }
}

void ScriptStorage::forget(std::string_view owner) {
    // Every file of the owner starts so: its areas, and the copies of damaged ones that were
    // kept aside when they were replaced, which hold its values as much as the areas do.
    std::string prefix(owner);
    std::ranges::replace(prefix, ':', '-');
    prefix += '.';
    std::erase_if(cache_, [&](const auto& entry) { return base::starts_with(entry.first, prefix); });
    std::error_code error;
    for (fs::directory_iterator it(dir_, error), end; !error && it != end; it.increment(error)) {
        if (!base::starts_with(it->path().filename().string(), prefix)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace sf::extensions
