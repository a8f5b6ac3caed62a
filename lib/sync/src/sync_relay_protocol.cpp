#include "sf/sync/sync_relay_protocol.hpp"

#include "sf/base/codec.hpp"
#include "sf/base/errors.hpp"
#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

#include <fmt/format.h>

namespace sf::sync {

namespace {

struct BlobDto {
    std::string id;
    std::string data;
};

struct GroupDto {
    std::vector<BlobDto> devices;
};

}  // namespace
}  // namespace sf::sync

template <>
struct sf::base::json::Record<sf::sync::BlobDto> {
    using T = sf::sync::BlobDto;
    static constexpr std::string_view name = "BlobDto";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("data", &T::data));
};

template <>
struct sf::base::json::Record<sf::sync::GroupDto> {
    using T = sf::sync::GroupDto;
    static constexpr std::string_view name = "GroupDto";
    static constexpr auto fields = std::make_tuple(field("devices", &T::devices));
};

namespace sf::sync {

namespace {

std::string_view without_trailing_slashes(std::string_view relay_url) {
    while (!relay_url.empty() && relay_url.back() == '/') relay_url.remove_suffix(1);
    return relay_url;
}

// Cuts a refusal's message at its first line break and to the length limit.
std::string shorten_message(std::string_view message) {
    bool cut = false;
    const std::size_t line_end = message.find_first_of("\r\n");
    if (line_end != std::string_view::npos) {
        // A body that only ends with a line break has lost nothing worth marking.
        cut = !base::trim(message.substr(line_end)).empty();
        message = message.substr(0, line_end);
    }
    std::size_t pos = 0;
    std::size_t characters = 0;
    while (pos < message.size() && characters < kRefusalMessageLimit) {
        base::next_code_point(message, pos);
        ++characters;
    }
    if (pos < message.size()) {
        message = message.substr(0, pos);
        cut = true;
    }
    std::string out(message);
    if (cut) out += "…";
    return out;
}

// A group's answer holds three values per device and a refusal one object with its message.
// The bounds leave a wide margin, so that an answer of too many devices is still named as
// that; anything beyond them is no relay's answer.
constexpr base::json::Limits kGroupAnswerLimits{.max_values = 2 + kMaxGroupDevices * 64};
constexpr base::json::Limits kRefusalLimits{.max_values = 1'000};

}  // namespace

std::string group_url(std::string_view relay_url, std::string_view group) {
    return fmt::format("{}/v1/groups/{}", without_trailing_slashes(relay_url), group);
}

std::string device_url(std::string_view relay_url, std::string_view group, std::string_view device) {
    return fmt::format("{}/devices/{}", group_url(relay_url, group), device);
}

std::expected<std::string, net::http::Error> check_relay_address(std::string_view relay_url) {
    using Kind = net::http::ErrorKind;
    const auto refusal = [](Kind kind, std::string text) {
        return std::unexpected(net::http::Error{.kind = kind, .message = std::move(text)});
    };
    if (relay_url.empty()) return refusal(Kind::InvalidAddress, "no relay address is set");
    const auto parsed = url::Url::parse(relay_url);
    if (!parsed) return refusal(Kind::InvalidAddress, fmt::format("{} is not a valid relay address", base::debug_quote(relay_url)));
    const std::string_view host = parsed->host().value_or("");
    const bool allowed = (parsed->scheme() == "https" && !host.empty()) ||
                         (parsed->scheme() == "http" && url::is_loopback_host(host));
    if (allowed) return parsed->href();
    const Kind kind = parsed->scheme() == "http" ? Kind::InsecureAddress
                      : parsed->scheme() == "https" ? Kind::InvalidAddress
                                                    : Kind::UnsupportedScheme;
    return refusal(kind, fmt::format("{} is not an https address", parsed->href()));
}

std::string relay_refusal_text(long status, std::string_view body) {
    std::string message(body);
    if (auto value = base::json::parse_value(body, kRefusalLimits); value && value->is_object()) {
        const auto it = value->find("error");
        if (it != value->end() && it->is_string()) message = it->get<std::string>();
    }
    return fmt::format("relay: {} {}", status, shorten_message(message));
}

std::expected<std::vector<RelayBlob>, std::string> read_group_answer(std::string_view text) {
    auto group = base::json::from_text<GroupDto>(text, kGroupAnswerLimits);
    // The reader quotes what stands in the list's place, which may be megabytes of the
    // relay's text: it is cut as a refusal's message is.
    if (!group) return std::unexpected(fmt::format("relay answer: {}", shorten_message(group.error().message)));
    if (group->devices.size() > kMaxGroupDevices) {
        return std::unexpected(
            fmt::format("relay answer: {} devices, more than {}", group->devices.size(), kMaxGroupDevices));
    }
    std::vector<RelayBlob> blobs;
    blobs.reserve(group->devices.size());
    for (BlobDto& dto : group->devices) {
        auto bytes = base::base64_decode(dto.data);
        // Only the canonical form counts: padding present and the spare bits zero.
        if (!bytes || base::base64_encode(*bytes) != dto.data) continue;
        blobs.push_back(RelayBlob{std::move(dto.id), std::move(*bytes)});
    }
    return blobs;
}

}  // namespace sf::sync
