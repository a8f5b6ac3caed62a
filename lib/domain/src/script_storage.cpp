/*
 * Answers script storage requests against an area held as a JSON object, with the areas local,
 * sync and session. Area names are parsed and printed here, and each owner and area pair maps to a
 * file name. Around a write, storage_old_values captures the touched keys beforehand, and
 * storage_changes compares them with the area afterwards. The result is an object of
 * oldValue/newValue pairs for the keys that really changed. json_equal provides that comparison,
 * treating a signed and an unsigned integer of the same value as equal.
 */
#include "sf/domain/script_storage.hpp"

#include <algorithm>

namespace sf::domain {

namespace json = base::json;
using Type = json::Value::value_t;

// Names are matched exactly, with case.
std::optional<StorageArea> parse_storage_area(std::string_view name) noexcept {
    if (name == "local") return StorageArea::Local;
    if (name == "sync") return StorageArea::Sync;
    if (name == "session") return StorageArea::Session;
    return std::nullopt;
}

// A value outside the enumerators falls back to "local".
std::string_view storage_area_name(StorageArea area) noexcept {
    switch (area) {
        case StorageArea::Local: return "local";
        case StorageArea::Sync: return "sync";
        case StorageArea::Session: return "session";
    }
    return "local";
}

// Colons in the owner become hyphens, so owner "a:b" with the sync area gives "a-b.sync.json".
std::string storage_file_name(std::string_view owner, StorageArea area) {
    std::string name(owner);
    std::ranges::replace(name, ':', '-');
    name += '.';
    name += storage_area_name(area);
    name += ".json";
    return name;
}

namespace {

bool is_integer(Type t) noexcept { return t == Type::number_integer || t == Type::number_unsigned; }

}  // namespace

bool json_equal(const json::Value& a, const json::Value& b) noexcept {
    const Type ta = a.type();
    const Type tb = b.type();
    if (is_integer(ta) && is_integer(tb)) {
        // Signed and unsigned integers of one value are the same number.
        if (ta == tb) return ta == Type::number_integer ? a.get_ref<const json::Value::number_integer_t&>() ==
                                                              b.get_ref<const json::Value::number_integer_t&>()
                                                        : a.get_ref<const json::Value::number_unsigned_t&>() ==
                                                              b.get_ref<const json::Value::number_unsigned_t&>();
        // s is the signed side and u the unsigned one. A negative number never equals an unsigned
        // one, so -1 against 5u is false, while 5 against 5u is true.
        const json::Value& s = ta == Type::number_integer ? a : b;
        const json::Value& u = ta == Type::number_integer ? b : a;
        const auto signed_value = s.get_ref<const json::Value::number_integer_t&>();
        return signed_value >= 0 &&
               static_cast<json::Value::number_unsigned_t>(signed_value) == u.get_ref<const json::Value::number_unsigned_t&>();
    }
    // Apart from integers, differing types are unequal, so integer 1 and float 1.0 differ.
    if (ta != tb) return false;
    switch (ta) {
        case Type::null: return true;
        case Type::boolean: return a.get_ref<const json::Value::boolean_t&>() == b.get_ref<const json::Value::boolean_t&>();
        case Type::number_float:
            return a.get_ref<const json::Value::number_float_t&>() == b.get_ref<const json::Value::number_float_t&>();
        case Type::string: return a.get_ref<const json::Value::string_t&>() == b.get_ref<const json::Value::string_t&>();
        case Type::array: {
            const auto& x = a.get_ref<const json::Value::array_t&>();
            const auto& y = b.get_ref<const json::Value::array_t&>();
            return std::ranges::equal(x, y, [](const json::Value& l, const json::Value& r) { return json_equal(l, r); });
        }
        case Type::object: {
            const auto& x = a.get_ref<const json::Value::object_t&>();
            const auto& y = b.get_ref<const json::Value::object_t&>();
            // Both maps are ordered by key, so equal objects list the same keys in step.
            return std::ranges::equal(x, y, [](const auto& l, const auto& r) {
                return l.first == r.first && json_equal(l.second, r.second);
            });
        }
        // The remaining types use the library's own equality.
        default: return a == b;
    }
}

// No keys, or null keys, return the whole area, or an empty object when the area is not one. A
// string or an array selects keys, skipping array entries that are not strings and leaving out
// keys that are absent. An object maps each key to a default used when that key is absent. Any
// other kind of keys is an error.
std::expected<json::Value, std::string> storage_get(const json::Value& area, const std::optional<json::Value>& keys) {
    if (!keys || keys->is_null()) return area.is_object() ? area : json::Value::object();
    json::Value out = json::Value::object();
    if (keys->is_string()) {
        if (auto it = area.find(keys->get_ref<const std::string&>()); it != area.end())
            out[keys->get_ref<const std::string&>()] = *it;
        return out;
    }
    if (keys->is_array()) {
        for (const json::Value& key : *keys) {
            if (!key.is_string()) continue;
            if (auto it = area.find(key.get_ref<const std::string&>()); it != area.end())
                out[key.get_ref<const std::string&>()] = *it;
        }
        return out;
    }
    if (keys->is_object()) {
        for (const auto& [key, fallback] : keys->items()) {
            auto it = area.find(key);
            out[key] = it != area.end() ? *it : fallback;
        }
        return out;
    }
    return std::unexpected(std::string("bad keys"));
}

// Unlike storage_get, missing or null keys are an error here. Array entries that are not strings
// are dropped.
std::expected<std::vector<std::string>, std::string> storage_remove_keys(const std::optional<json::Value>& keys) {
    if (keys && keys->is_string()) return std::vector<std::string>{keys->get<std::string>()};
    if (keys && keys->is_array()) {
        std::vector<std::string> out;
        for (const json::Value& key : *keys) {
            if (key.is_string()) out.push_back(key.get<std::string>());
        }
        return out;
    }
    return std::unexpected(std::string("bad keys"));
}

// Keys absent from the area stay absent here, so storage_changes can tell a new key from one that
// held a value.
json::Value storage_old_values(const json::Value& area, std::span<const std::string> keys) {
    json::Value old = json::Value::object();
    for (const std::string& key : keys) {
        if (auto it = area.find(key); it != area.end()) old[key] = *it;
    }
    return old;
}

// Keys absent on both sides, or equal on both, are skipped. A removed key gets only oldValue, and
// a new key only newValue. For example, old {a:1} against current {a:1,b:2} with keys a and b
// gives {b:{newValue:2}}.
json::Value storage_changes(const json::Value& old_values, const json::Value& current,
                            std::span<const std::string> keys) {
    json::Value changes = json::Value::object();
    for (const std::string& key : keys) {
        const auto before = old_values.find(key);
        const auto after = current.find(key);
        const bool had = before != old_values.end();
        const bool has = after != current.end();
        if (!had && !has) continue;
        if (had && has && json_equal(*before, *after)) continue;
        json::Value change = json::Value::object();
        if (had) change["oldValue"] = *before;
        if (has) change["newValue"] = *after;
        changes[key] = std::move(change);
    }
    return changes;
}

}  // namespace sf::domain
