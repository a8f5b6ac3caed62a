#pragma once
// The window's list of installed extensions and list of user scripts, and the interfaces
// the two list services need of their stores, their installers and the web engine.
//
// A change takes effect in the window at once and is then made durable: the window's list
// is edited, handed whole to the web engine, and the one change is written to the list
// file. Several windows of a profile share the file but read it only at their start, so
// a save never writes the window's whole list: it re-reads the file and applies only this
// window's change, by id, to what the file holds now (another window may have installed
// or removed something meanwhile). Files are deleted only after a successful save.
//
// A change whose save failed (a full disk) stays owed: every later save, and the window's
// retries (`save_owed`), apply the owed changes in their order to what the file holds then,
// until one such save lands; the files of a removed item go only then.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/application/install_error.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"

namespace sf::application {

using base::RepositoryError;
using domain::InstalledExtension;
using domain::UserScript;

// Where an extension install starts: a Chrome Web Store id, the path of a .crx package or
// the path of an unpacked extension folder. The installer does everything else.
struct InstallSource {
    enum class Kind { Store, Package, Folder };
    Kind kind = Kind::Store;
    std::string text;

    bool operator==(const InstallSource&) const = default;
};

// An entry of a list file whose id is not an id of its kind: nothing of it runs, but no save
// drops the entry and no prune deletes a file it may name, so that the user can repair it.
struct DamagedEntry {
    std::string id;    // as the file holds it
    std::string name;  // an extension's name, a script's address
    bool operator==(const DamagedEntry&) const = default;
};

// The installed-extension list file (`extensions.json`), or a list held in memory.
class ExtensionRepository {
public:
    virtual ~ExtensionRepository() = default;
    // A missing file is an empty list.
    virtual std::expected<std::vector<InstalledExtension>, RepositoryError> load() = 0;
    virtual std::expected<void, RepositoryError> save(std::span<const InstalledExtension> extensions) = 0;
    // Whether the list may lack entries it once held: a damaged file of it was set aside,
    // and the copy is still there to be restored. The files of unlisted extensions then
    // stay, as they may be the copy's.
    virtual bool may_lack_entries() { return false; }
    // The entries the last load found damaged, which the next save keeps.
    virtual std::vector<DamagedEntry> damaged_entries() { return {}; }
};

// Installs and deletes extensions' files. Shared between the window and its install jobs
// (one instance behind a shared_ptr): every operation must be callable from any thread.
class ExtensionInstaller {
public:
    virtual ~ExtensionInstaller() = default;
    // Blocks (network, unpacking); called only on install jobs' threads. The record comes
    // back enabled.
    virtual std::expected<InstalledExtension, InstallError> install(const InstallSource& source) = 0;
    // Deletes the extension's folder; a folder that does not exist counts as success.
    virtual std::expected<void, InstallError> remove(std::string_view id) = 0;
    // Deletes every extension folder whose name is not a listed id; failures are only logged.
    virtual void prune(std::span<const InstalledExtension> listed) = 0;
};

// The user-script list file (`userscripts.json`), or a list held in memory.
class UserScriptRepository {
public:
    virtual ~UserScriptRepository() = default;
    virtual std::expected<std::vector<UserScript>, RepositoryError> load() = 0;
    virtual std::expected<void, RepositoryError> save(std::span<const UserScript> scripts) = 0;
    // As ExtensionRepository::may_lack_entries, for the files of unlisted scripts.
    virtual bool may_lack_entries() { return false; }
    // As ExtensionRepository::damaged_entries.
    virtual std::vector<DamagedEntry> damaged_entries() { return {}; }
};

// Installs and deletes user scripts' files; shared and thread-safe like ExtensionInstaller.
class UserScriptInstaller {
public:
    virtual ~UserScriptInstaller() = default;
    // Fetches the script at the address; the record comes back enabled.
    virtual std::expected<UserScript, InstallError> install(std::string_view url) = 0;
    // Deletes the script's code and its cached @require files; missing files are skipped.
    virtual std::expected<void, InstallError> remove(std::string_view id) = 0;
    // Deletes code and cache files of scripts that are not listed; failures are only logged.
    virtual void prune(std::span<const UserScript> listed) = 0;
};

// What the list services need of the web engine: the whole new list, applied at once
// (network rules recompiled, background pages reconciled, page scripts rebuilt).
class ExtensionEngine {
public:
    virtual ~ExtensionEngine() = default;
    virtual void set_extensions(std::span<const InstalledExtension> extensions) = 0;
    virtual void set_user_scripts(std::span<const UserScript> scripts) = 0;
};

namespace detail {

struct ExtensionTraits {
    static constexpr std::string_view kListName = "list of extensions";
    using Item = InstalledExtension;
    using Repository = ExtensionRepository;
    using Installer = ExtensionInstaller;
    static void apply(ExtensionEngine& engine, std::span<const Item> items) { engine.set_extensions(items); }
    static void upsert(std::vector<Item>& items, Item item) { domain::upsert_extension(items, std::move(item)); }
};

struct UserScriptTraits {
    static constexpr std::string_view kListName = "list of user scripts";
    using Item = UserScript;
    using Repository = UserScriptRepository;
    using Installer = UserScriptInstaller;
    static void apply(ExtensionEngine& engine, std::span<const Item> items) { engine.set_user_scripts(items); }
    static void upsert(std::vector<Item>& items, Item item) { domain::upsert_user_script(items, std::move(item)); }
};

}  // namespace detail

// One window's list with its repository and installer. Main thread only.
template <typename Traits>
class ListService {
public:
    using Item = typename Traits::Item;
    using Repository = typename Traits::Repository;
    using Installer = typename Traits::Installer;

    // Loads the list. `may_prune`: only a window that holds the profile's lock deletes the
    // files of unlisted items, so that a second window, whose list may be older than the
    // file, never deletes what another window installed; nor does it while the list may
    // lack entries (a damaged list set aside) or holds a damaged entry, whose files may be
    // any of the unlisted ones.
    //
    // A list file that cannot be read does not keep the window from starting: the list is
    // empty, nothing is pruned (every item's files may be listed in it), and no change is
    // written over the file for the window's life (see `unread`).
    static ListService open(std::unique_ptr<Repository> repository, std::shared_ptr<Installer> installer,
                            bool may_prune) {
        auto loaded = repository->load();
        if (!loaded) {
            ListService service({}, std::move(repository), std::move(installer));
            service.unread_ = std::move(loaded.error()).message();
            return service;
        }
        std::vector<DamagedEntry> damaged = repository->damaged_entries();
        if (may_prune && !repository->may_lack_entries() && damaged.empty()) installer->prune(*loaded);
        ListService service(std::move(*loaded), std::move(repository), std::move(installer));
        service.damaged_ = std::move(damaged);
        return service;
    }

    // The entries the list file held at start that are damaged (see DamagedEntry).
    const std::vector<DamagedEntry>& damaged() const noexcept { return damaged_; }

    const std::vector<Item>& items() const noexcept { return items_; }
    const std::shared_ptr<Installer>& installer() const noexcept { return installer_; }

    // Why the list file could not be read at start, if it could not: installs are refused
    // then, as recording one would replace the unread file.
    const std::optional<std::string>& unread() const noexcept { return unread_; }
    // The text that refuses an install while the list is unread.
    std::string refusal() const {
        return "Not installed: the " + std::string(Traits::kListName) + " could not be read at start (" +
               unread_.value_or("") + "), and it is not written over until the window starts with it readable.";
    }

    // Sets the enabled flag of the first item with the id. Nothing happens (and nothing is
    // written) for an unknown id or an unchanged flag. A failed save is returned; the
    // change stays in effect in this window and owed to the file.
    std::expected<void, RepositoryError> set_enabled(std::string_view id, bool enabled, ExtensionEngine& engine) {
        Item* item = find(items_, id);
        if (!item || item->enabled == enabled) return {};
        item->enabled = enabled;
        Traits::apply(engine, items_);
        return update_file([id = std::string(id), enabled](std::vector<Item>& stored) {
            Item* entry = find(stored, id);
            if (!entry || entry->enabled == enabled) return false;
            entry->enabled = enabled;
            return true;
        });
    }

    // Removes every item with the id. After a failed save nothing is deleted on disk (the
    // file still lists the item) and the removal is owed; after a successful one the
    // installer deletes its files.
    std::expected<void, std::string> remove(std::string_view id, ExtensionEngine& engine) {
        const auto removed = std::erase_if(items_, [&](const Item& i) { return i.id == id; });
        if (removed == 0) return {};
        Traits::apply(engine, items_);
        if (!unread_) removed_.emplace_back(id);
        auto saved = update_file([id = std::string(id)](std::vector<Item>& stored) {
            return std::erase_if(stored, [&](const Item& i) { return i.id == id; }) > 0;
        });
        if (!saved) return std::unexpected(saved.error().message());
        return delete_removed_files();
    }

    // A finished install: replaces the item with its id (keeping its enabled flag) or
    // appends it, applies the list and records the item in the file the same way.
    std::expected<void, RepositoryError> add_installed(Item item, ExtensionEngine& engine) {
        if (unread_) return std::unexpected(RepositoryError(base::ErrorKind::Refused, refusal()));
        Traits::upsert(items_, item);
        Traits::apply(engine, items_);
        return update_file([item = std::move(item)](std::vector<Item>& stored) {
            Traits::upsert(stored, item);
            return true;
        });
    }

    // Whether changes of this window wait to be written to the file (their save failed),
    // or the files of an item whose removal was owed wait to be deleted.
    bool owes() const noexcept { return !owed_.empty() || !removed_.empty(); }
    // Writes the owed changes, then deletes the files of the items they removed (of those
    // not installed again meanwhile). A failed save is returned and the changes stay owed;
    // a failed deletion is returned as its text (the list is saved by then).
    std::expected<void, std::string> save_owed() {
        if (!owed_.empty()) {
            if (auto saved = write_owed(); !saved) return std::unexpected(saved.error().message());
        }
        return delete_removed_files();
    }

private:
    ListService(std::vector<Item> items, std::unique_ptr<Repository> repository, std::shared_ptr<Installer> installer)
        : items_(std::move(items)), repository_(std::move(repository)), installer_(std::move(installer)) {}

    static Item* find(std::vector<Item>& items, std::string_view id) {
        for (Item& i : items) {
            if (i.id == id) return &i;
        }
        return nullptr;
    }

    // One change of this window's to what the file holds: whether it changed anything.
    using Change = std::function<bool(std::vector<Item>&)>;

    // Queues `change` behind the changes still owed and writes them all. A file that
    // cannot be read is not overwritten.
    std::expected<void, RepositoryError> update_file(Change change) {
        if (unread_) return std::unexpected(RepositoryError(base::ErrorKind::Refused, refusal()));
        owed_.push_back(std::move(change));
        return write_owed();
    }

    // Re-reads the file, lets the owed changes edit what it holds now, in their order, and
    // saves only when one of them did something. They are owed until that has happened.
    std::expected<void, RepositoryError> write_owed() {
        auto stored = repository_->load();
        if (!stored) return std::unexpected(std::move(stored.error()));
        bool changed = false;
        for (const Change& change : owed_) changed |= change(*stored);
        if (changed) {
            if (auto saved = repository_->save(*stored); !saved) return saved;
        }
        owed_.clear();
        return {};
    }

    // The files of the items removed since the list last landed, unless installed again.
    std::expected<void, std::string> delete_removed_files() {
        std::optional<std::string> failure;
        for (const std::string& id : std::exchange(removed_, {})) {
            if (find(items_, id)) continue;
            if (auto deleted = installer_->remove(id); !deleted && !failure) failure = deleted.error().message();
        }
        if (failure) return std::unexpected(std::move(*failure));
        return {};
    }

    std::vector<Item> items_;
    std::unique_ptr<Repository> repository_;
    std::shared_ptr<Installer> installer_;
    std::optional<std::string> unread_;
    std::vector<Change> owed_;
    std::vector<std::string> removed_;  // ids whose files go once the file no longer lists them
    std::vector<DamagedEntry> damaged_;
};

using ExtensionService = ListService<detail::ExtensionTraits>;
using UserScriptService = ListService<detail::UserScriptTraits>;

}  // namespace sf::application
