#pragma once
// Readers the hub's operation files share: request members read by their JSON type, where
// a member of another type counts as missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/domain/extensions.hpp"

namespace sf::extensions::hub {

// A member of the request; null when absent.
inline const base::json::Value& member(const base::json::Value& request, std::string_view name) {
    static const base::json::Value null_value;
    if (!request.is_object()) return null_value;
    auto it = request.find(name);
    return it == request.end() ? null_value : *it;
}

// A JSON number written without fraction or exponent, not negative, within 64 bits.
inline std::optional<std::uint64_t> whole(const base::json::Value& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    return value.get<std::uint64_t>();
}

inline std::optional<std::uint64_t> whole_member(const base::json::Value& request, std::string_view name) {
    return whole(member(request, name));
}

inline std::optional<std::string> text_member(const base::json::Value& request, std::string_view name) {
    const auto& value = member(request, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// The extension of an owner text "ext:" followed by a text ExtensionId::parse accepts.
inline std::optional<domain::ExtensionId> owner_extension(std::string_view owner) {
    if (owner.size() < 4 || !base::starts_with(owner, "ext:")) return std::nullopt;
    return domain::ExtensionId::parse(owner.substr(4));
}

}  // namespace sf::extensions::hub
