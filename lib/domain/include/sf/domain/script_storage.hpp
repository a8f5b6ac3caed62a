#pragma once
// The rules of the storage areas that extensions (chrome.storage) and user scripts
// (GM_getValue and friends) keep values in: area names, the file an owner's area lives
// in, what a "get" answers, which keys a "remove" names, and the change record a "storage"
// event carries. No I/O here.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/json.hpp"

namespace sf::domain {

enum class StorageArea { Local, Sync, Session };

// Exactly "local", "sync" or "session".
std::optional<StorageArea> parse_storage_area(std::string_view name) noexcept;
std::string_view storage_area_name(StorageArea area) noexcept;
// Local and sync are written to a file after every change; session lives in memory only.
constexpr bool is_persistent(StorageArea area) noexcept { return area != StorageArea::Session; }

// The owner with every ":" made "-", ".", the area, ".json": ext-{id}.local.json,
// us-{id}.local.json. The owner has passed the page-message owner check, so the name holds
// no path separator.
std::string storage_file_name(std::string_view owner, StorageArea area);

// Deep JSON equality in which numbers are equal only when both are integers of the same
// value or both floating-point of the same value: 1 and 1.0 differ.
bool json_equal(const base::json::Value& a, const base::json::Value& b) noexcept;

// What "get" answers for the area's object and the request's `keys` (none: absent or
// null): the whole object; for a text that key; for an array its text elements that are
// stored; for an object each of its members, the stored value or the member's own as a
// default. A boolean or a number is the error "bad keys".
std::expected<base::json::Value, std::string> storage_get(const base::json::Value& area,
                                                          const std::optional<base::json::Value>& keys);

// The keys "remove" names: a text, or the text elements of an array in order; anything
// else (none, a boolean, a number, an object) is the error "bad keys".
std::expected<std::vector<std::string>, std::string> storage_remove_keys(const std::optional<base::json::Value>& keys);

// The values that `keys` have in `area` before a change: only the keys that are stored.
base::json::Value storage_old_values(const base::json::Value& area, std::span<const std::string> keys);

// The change record: for each key, in order, that is stored in one of `old_values` and
// `current` but not the other, or in both with values that are not json_equal, a member
// with "oldValue" (when it had one) and "newValue" (when it has one).
base::json::Value storage_changes(const base::json::Value& old_values, const base::json::Value& current,
                                  std::span<const std::string> keys);

}  // namespace sf::domain
