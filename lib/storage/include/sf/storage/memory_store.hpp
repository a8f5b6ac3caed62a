#pragma once
// `MemoryStore<T>`: a value held in memory behind a mutex, standing in for a file store
// where nothing may be written (private windows) or nothing is shared (a torn-off tab
// window's session). Loads give a copy; saves replace the value with a copy made before
// the lock is taken. Never fails; shareable between threads.

#include <expected>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "sf/application/extension_lists.hpp"
#include "sf/application/stores.hpp"
#include "sf/base/errors.hpp"
#include "sf/domain/profiles.hpp"

namespace sf::storage {

template <typename T, typename Interface, typename SaveArgument>
class MemoryStoreBase : public Interface {
public:
    MemoryStoreBase() = default;
    explicit MemoryStoreBase(T initial) : value_(std::move(initial)) {}

    std::expected<T, base::RepositoryError> load() override {
        std::lock_guard lock(mutex_);
        return value_;
    }

    std::expected<void, base::RepositoryError> save(SaveArgument value) override {
        T copy = [&] {
            if constexpr (std::is_same_v<SaveArgument, const T&>) return T(value);
            else return T(value.begin(), value.end());
        }();
        std::lock_guard lock(mutex_);
        value_ = std::move(copy);
        return {};
    }

protected:
    // Changes the value in place under the lock.
    template <typename Edit>
    void edit(Edit&& change) {
        std::lock_guard lock(mutex_);
        std::forward<Edit>(change)(value_);
    }

private:
    std::mutex mutex_;
    T value_{};
};

// Specialised for every value a window may keep in memory.
template <typename T>
class MemoryStore;

template <>
class MemoryStore<std::vector<domain::Profile>>
    : public MemoryStoreBase<std::vector<domain::Profile>, domain::ProfileRepository, std::span<const domain::Profile>> {
    using MemoryStoreBase::MemoryStoreBase;
};

template <>
class MemoryStore<std::vector<domain::InstalledExtension>>
    : public MemoryStoreBase<std::vector<domain::InstalledExtension>, application::ExtensionRepository,
                             std::span<const domain::InstalledExtension>> {
    using MemoryStoreBase::MemoryStoreBase;
};

template <>
class MemoryStore<std::vector<domain::UserScript>>
    : public MemoryStoreBase<std::vector<domain::UserScript>, application::UserScriptRepository,
                             std::span<const domain::UserScript>> {
    using MemoryStoreBase::MemoryStoreBase;
};

template <>
class MemoryStore<domain::Settings>
    : public MemoryStoreBase<domain::Settings, application::SettingsRepository, const domain::Settings&> {
    using MemoryStoreBase::MemoryStoreBase;
};

template <>
class MemoryStore<std::vector<domain::Visit>>
    : public MemoryStoreBase<std::vector<domain::Visit>, application::HistoryRepository, std::span<const domain::Visit>> {
    using MemoryStoreBase::MemoryStoreBase;
    // Nothing else shares the value, so there is nothing to keep a mark for.
    std::expected<void, base::RepositoryError> clear(std::uint64_t) override { return save({}); }
    std::expected<void, base::RepositoryError> remove(std::span<const domain::Visit> visits) override {
        edit([&](std::vector<domain::Visit>& held) { domain::remove_visits(held, visits); });
        return {};
    }
};

template <>
class MemoryStore<domain::SessionSnapshot>
    : public MemoryStoreBase<domain::SessionSnapshot, application::SessionRepository, const domain::SessionSnapshot&> {
    using MemoryStoreBase::MemoryStoreBase;
};

}  // namespace sf::storage
