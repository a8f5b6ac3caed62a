#pragma once
// The relay's side of sync as the client speaks it, without any I/O: addresses, the check
// of a relay address, the texts made from refusals and the reading of a pull's answer.
//
//   PUT    {relay}/v1/groups/{group}/devices/{device}   body: the sealed blob
//   GET    {relay}/v1/groups/{group}                    {"devices":[{"id":..,"data":base64}]}
//   DELETE {relay}/v1/groups/{group}/devices/{device}
// each with "Authorization: Bearer {token}" and "User-Agent: sailingFireflies-sync/0.1.0".

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sf/net/http.hpp"

namespace sf::sync {

inline constexpr std::string_view kSyncUserAgent = "sailingFireflies-sync/0.1.0";
// Largest pull answer read, and largest refusal body read for its message.
inline constexpr std::size_t kPullBodyLimit = 33'554'432;
inline constexpr std::size_t kErrorBodyLimit = 10'485'760;
// A refusal's message is cut to this many characters (and at its first line break).
inline constexpr std::size_t kRefusalMessageLimit = 200;

// "{relay}/v1/groups/{group}", the relay address without its trailing slashes.
std::string group_url(std::string_view relay_url, std::string_view group);
// "{group address}/devices/{device}".
std::string device_url(std::string_view relay_url, std::string_view group, std::string_view device);

// Requests go only to https relays, or over http to this computer (loopback addresses and
// "localhost"), so that the bearer token never crosses a network in the clear. Gives the
// address in its parsed, serialised form, which is what requests are built from, so that
// the request goes to the very host that was checked; or the reason why it is refused,
// shown after "relay unreachable: ", with the HTTP layer's kind for it (InvalidAddress,
// InsecureAddress for plain http elsewhere, UnsupportedScheme).
std::expected<std::string, net::http::Error> check_relay_address(std::string_view relay_url);

// "relay: {status} {message}": the message is the body's `error` text when the body is a
// JSON object with a text member `error`, else the whole body; it is cut at its first line
// break and to kRefusalMessageLimit characters, with "…" where something was cut off.
std::string relay_refusal_text(long status, std::string_view body);

// One blob of a pull's answer: the identifier it is stored under and its bytes.
struct RelayBlob {
    std::string id;
    std::string data;
};

// More devices than any group of one person's devices has: an answer listing more is
// refused whole rather than opened blob by blob and shown as a list of thousands.
inline constexpr std::size_t kMaxGroupDevices = 1'000;

// Reads a pull's answer ("relay answer: {}" with the JSON reader's text, cut as a refusal's
// message is, when it is not one, or "relay answer: {n} devices, more than 1000" past
// kMaxGroupDevices); blobs whose `data` is not canonical padded base64 are left out, in
// order.
std::expected<std::vector<RelayBlob>, std::string> read_group_answer(std::string_view text);

}  // namespace sf::sync
