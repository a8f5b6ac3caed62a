#pragma once
// The storage areas of extensions and user scripts: "get", "set", "remove" and "clear" on
// an owner's `local`, `sync` or `session` object. Local and sync live in the profile's
// `script-storage` folder, one compact JSON object per owner and area
// (`ext-{id}.local.json`, `us-{id}.local.json`, mode 0600: a profile's files are private);
// session lives in memory and is gone with the window.
//
// Several windows of one profile write the same files. So a change never writes back
// what this window read earlier: under an exclusive lock on the folder's `.lock` file it
// re-reads the file when it changed on disk since this window last saw it, applies only
// the request's keys to what the file holds now and writes the result; a window's later
// "get" sees another window's writes the same way. The last writer of a key wins; no
// window's keys are lost.
//
// Main thread only.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sf/base/json.hpp"
#include "sf/domain/script_storage.hpp"
#include "sf/extensions/page_messages.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::extensions {

class ScriptStorage {
public:
    // `dir`: the profile's `script-storage` folder; it is made on the first write.
    explicit ScriptStorage(std::filesystem::path dir);
    ~ScriptStorage();
    ScriptStorage(const ScriptStorage&) = delete;
    ScriptStorage& operator=(const ScriptStorage&) = delete;

    // What a change did: the area's name and the change record, when the record is not
    // empty and the change was saved; the "storage" event carries both.
    struct Change {
        std::string area;
        base::json::Value changes;
    };
    struct Answer {
        ReplyOutcome outcome;
        std::optional<Change> change;
    };

    // One storage request of `owner` (already checked): `op` is "get", "set", "remove" or
    // "clear"; `area`, `keys` and `items` as the request carried them (none: absent or
    // null). Errors: "unknown storage area {}", "bad keys", "nothing to set", a file that is
    // there but could not be read (nothing is changed; the next request reads it again), and
    // a failed write's text (the change is then taken back in this window's copy too, and
    // there is no event: nothing changed).
    Answer handle(std::string_view owner, std::string_view op, const std::optional<std::string>& area,
                  const std::optional<base::json::Value>& keys, const std::optional<base::json::Value>& items);

    // The owner was removed: its areas leave the cache and its files are deleted.
    void forget(std::string_view owner);

    // Where a damaged file that a change replaces is told (its copy is kept either way).
    void set_store_context(storage::StoreContext context) { context_ = std::move(context); }

    const std::filesystem::path& dir() const noexcept { return dir_; }

private:
    // One version of a file on disk: device, inode, size, modification and change times.
    struct Stamp {
        unsigned long long device = 0, inode = 0, size = 0;
        long long modified_ns = 0, changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Area {
        base::json::Value object = base::json::Value::object();
        bool loaded = false;
        std::optional<Stamp> stamp;  // of the file this copy was read from or written to; none: no file
        bool damaged = false;        // the file read was not an object: set aside before it is replaced
        std::optional<std::string> unreadable;  // the file is there but could not be read: the error
    };

    Area& area(const std::string& file, domain::StorageArea kind);
    std::expected<void, std::string> save(const std::string& file, Area& area);
    static std::optional<Stamp> stamp_of(const std::filesystem::path& path);

    std::filesystem::path dir_;
    std::map<std::string, Area, std::less<>> cache_;
    storage::StoreContext context_;
};

// Run once when a window that writes the profile starts, off the main thread: every storage
// file of `dir` ("ext-…" or "us-…", ".local.json" or ".sync.json") that is not a JSON object
// is set aside and told through `context`, and so is a folder in a file's place; a file
// that cannot be read is told and left as it is (a change to its area then fails rather
// than replace it). Under the folder's lock, so that no change of any window runs meanwhile.
void check_storage_files(const std::filesystem::path& dir, const storage::StoreContext& context);

}  // namespace sf::extensions
