/*
 * Test fakes that stand in for the list services' collaborators. FakeListRepository reads and
 * writes a ListFile reached through a shared_ptr, so every repository made on one file sees the
 * others' saves. The installers record each request. An install returns the queued next_install,
 * or an Io error when none is queued. The engine keeps a copy of each list it is handed.
 */
#pragma once
// Test fakes of the list services' stores, installers and web engine. A repository fake's
// state is shared, so that two services made on it behave like two windows of one
// profile sharing one list file.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sf/application/extension_lists.hpp"

namespace sf::test {

template <typename Item>
struct ListFile {
    std::vector<Item> items;
    // Counts every load call, including those that return load_error.
    int loads = 0;
    int saves = 0;
    std::optional<base::RepositoryError> load_error;
    std::optional<base::RepositoryError> save_error;
};

template <typename Item, typename Interface>
class FakeListRepository : public Interface {
public:
    explicit FakeListRepository(std::shared_ptr<ListFile<Item>> file) : file_(std::move(file)) {}
    // Returns a copy of the shared items, so a caller's changes reach the file only through save.
    std::expected<std::vector<Item>, base::RepositoryError> load() override {
        ++file_->loads;
        if (file_->load_error) return std::unexpected(*file_->load_error);
        return file_->items;
    }
    std::expected<void, base::RepositoryError> save(std::span<const Item> items) override {
        // A failing save returns before counting or writing, so saves counts only stored lists and
        // the items stay as they were.
        if (file_->save_error) return std::unexpected(*file_->save_error);
        ++file_->saves;
        file_->items.assign(items.begin(), items.end());
        return {};
    }

private:
    std::shared_ptr<ListFile<Item>> file_;
};

using FakeExtensionRepository = FakeListRepository<domain::InstalledExtension, application::ExtensionRepository>;
using FakeUserScriptRepository = FakeListRepository<domain::UserScript, application::UserScriptRepository>;

// Records what it is asked; installs give back what the test queued.
class FakeExtensionInstaller : public application::ExtensionInstaller {
public:
    std::expected<domain::InstalledExtension, application::InstallError> install(const application::InstallSource& source) override {
        sources.push_back(source);
        // The source is recorded even when no install is queued. A queued item stays queued, so
        // every later install returns it again.
        if (!next_install) return std::unexpected(application::InstallError(application::InstallErrorKind::Io, "no install queued"));
        return *next_install;
    }
    std::expected<void, application::InstallError> remove(std::string_view id) override {
        // The id is recorded before remove_error is checked, so failed removals show in removed
        // too.
        removed.emplace_back(id);
        if (remove_error) return std::unexpected(application::InstallError(application::InstallErrorKind::Io, *remove_error));
        return {};
    }
    void prune(std::span<const domain::InstalledExtension> listed) override {
        // Each prune appends its own copy of the listed items, one entry per call.
        pruned.emplace_back(listed.begin(), listed.end());
    }

    std::optional<domain::InstalledExtension> next_install;
    std::optional<std::string> remove_error;
    std::vector<application::InstallSource> sources;
    std::vector<std::string> removed;
    std::vector<std::vector<domain::InstalledExtension>> pruned;
};

class FakeUserScriptInstaller : public application::UserScriptInstaller {
public:
    std::expected<domain::UserScript, application::InstallError> install(std::string_view url) override {
        urls.emplace_back(url);
        if (!next_install) return std::unexpected(application::InstallError(application::InstallErrorKind::Io, "no install queued"));
        return *next_install;
    }
    std::expected<void, application::InstallError> remove(std::string_view id) override {
        removed.emplace_back(id);
        if (remove_error) return std::unexpected(application::InstallError(application::InstallErrorKind::Io, *remove_error));
        return {};
    }
    void prune(std::span<const domain::UserScript> listed) override { pruned.emplace_back(listed.begin(), listed.end()); }

    std::optional<domain::UserScript> next_install;
    std::optional<std::string> remove_error;
    std::vector<std::string> urls;
    std::vector<std::string> removed;
    std::vector<std::vector<domain::UserScript>> pruned;
};

// Keeps every list it was handed.
class FakeExtensionEngine : public application::ExtensionEngine {
public:
    // One entry per call: a test reads the newest list with back() and the number of pushes with
    // size().
    void set_extensions(std::span<const domain::InstalledExtension> list) override {
        extension_lists.emplace_back(list.begin(), list.end());
    }
    void set_user_scripts(std::span<const domain::UserScript> list) override {
        script_lists.emplace_back(list.begin(), list.end());
    }
    std::vector<std::vector<domain::InstalledExtension>> extension_lists;
    std::vector<std::vector<domain::UserScript>> script_lists;
};

}  // namespace sf::test
