/*
 * Turns the text a page posts into either the result of a script run or a request, and answers the
 * requests it can. parse_page_message first rewrites lone surrogate escapes, then parses the JSON.
 * It drops anything that is not an object or that repeats a key, and reads "op" to choose between
 * a script result and an IpcMessage. When parsing fails, it still recognizes a script result by
 * its fixed opening. dispatch_page_message then drops script results, requests without the token
 * and requests with an unknown owner, in that order. Blocker requests get a reply built by
 * reply_json; other owners are only logged.
 */
#include "sf/extensions/page_messages.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "sf/base/codec.hpp"
#include "sf/base/log.hpp"

namespace sf::extensions {

namespace json = base::json;

namespace {

// Built once, on the first call, and shared by every later call.
auto log() {
    static auto logger = base::logger("infrastructure::page_scripts");
    return logger;
}

// owner_kind rejects an id after the colon that is longer than this, so "ext:" followed by 65
// characters has no kind.
constexpr std::size_t kMaxOwnerIdLength = 64;

const json::Node* member(const json::Node& object, std::string_view key) { return object.find(key); }

template <typename T>
bool read_member(const json::Node& object, std::string_view key, T& out) {
    const json::Node* node = member(object, key);
    if (!node) return false;
    auto value = json::read<T>(*node);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

// An optional member: absent and null read as none; another type fails.
template <typename T>
bool read_optional(const json::Node& object, std::string_view key, std::optional<T>& out) {
    const json::Node* node = member(object, key);
    if (!node || node->kind == json::Kind::Null) return true;
    auto value = json::read<T>(*node);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

// Any key seen twice, even with equal values, rejects the whole message in parse_page_message: for
// {"op":"a","op":"b"} the second insert fails and this returns true.
bool has_repeated_member(const json::Node& object) {
    std::set<std::string_view> keys;
    for (const json::Member& m : object.members)
        if (!keys.insert(m.key).second) return true;
    return false;
}

// t, id, owner and op are required, and ch and area are optional. keys may be any JSON value.
// items must be an object unless it is absent or null. raw keeps the whole object, so
// request_context and answer_blocker can read members such as ctx and url that have no field of
// their own.
std::optional<IpcMessage> read_request(const json::Node& object) {
    IpcMessage message;
    if (!read_member(object, "t", message.t) || !read_member(object, "id", message.id) ||
        !read_member(object, "owner", message.owner) || !read_member(object, "op", message.op))
        return std::nullopt;
    if (!read_optional(object, "ch", message.ch) || !read_optional(object, "area", message.area))
        return std::nullopt;
    if (const json::Node* keys = member(object, "keys"); keys && keys->kind != json::Kind::Null)
        message.keys = json::to_value(*keys);
    if (const json::Node* items = member(object, "items"); items && items->kind != json::Kind::Null) {
        if (items->kind != json::Kind::Object) return std::nullopt;
        message.items = json::to_value(*items);
    }
    message.raw = json::to_value(object);
    return message;
}

// Reads four hex digits at `at` as one UTF-16 unit; for example "00e9" decodes to the bytes 0x00
// and 0xE9, giving 0x00E9. It returns none when fewer than four characters remain or hex_decode
// rejects them.
std::optional<unsigned> hex4_at(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    const auto bytes = base::hex_decode(text.substr(at, 4));
    if (!bytes) return std::nullopt;
    return (static_cast<unsigned>((*bytes)[0]) << 8) | (*bytes)[1];
}

// Pages write their messages with JSON.stringify, which writes half of a surrogate pair (a
// text cut in the middle of an emoji) as a lone \u escape that no UTF-8 reader takes: each
// such half becomes U+FFFD, so that the message is read rather than left unanswered. A
// backslash appears only inside strings, where it always starts an escape of its own. None
// when the text has no such half.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    // Each backslash found is the start of an escape, so the search resumes only after that
    // escape's end.
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        if (at + 1 >= text.size() || text[at + 1] != 'u') {
            at += 2;
            continue;
        }
        const auto unit = hex4_at(text, at + 2);
        if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
            at += 6;
            continue;
        }
        if (*unit <= 0xDBFF && at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
            if (const auto low = hex4_at(text, at + 8); low && *low >= 0xDC00 && *low <= 0xDFFF) {
                at += 12;
                continue;
            }
        }
        if (!out) out.emplace();
        out->append(text.substr(copied, at - copied));
        *out += "\\ufffd";
        at += 6;
        copied = at;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

// The result of a run whose value the reader cannot take (nested deeper than it goes): such
// a value counts as one JSON cannot represent, like a cycle, and the run is answered with
// null rather than never. The run's wrapper writes the members in this order.
std::optional<ScriptResultMessage> unreadable_script_result(std::string_view text) {
    // Only the opening is checked: it must be exactly kStart, then 32 lowercase hex characters,
    // then kValue. Whatever follows is never read, and the value is taken as null.
    constexpr std::string_view kStart = R"({"op":"scriptResult","nonce":")";
    constexpr std::string_view kValue = R"(","value":)";
    constexpr std::size_t kNonceLength = 32;
    if (!text.starts_with(kStart)) return std::nullopt;
    text.remove_prefix(kStart.size());
    if (text.size() < kNonceLength || !text.substr(kNonceLength).starts_with(kValue)) return std::nullopt;
    const std::string_view nonce = text.substr(0, kNonceLength);
    if (!std::ranges::all_of(nonce, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    return ScriptResultMessage{std::string(nonce), json::Value(nullptr)};
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view text) {
    const auto repaired = without_lone_surrogates(text);
    auto doc = json::parse(repaired ? std::string_view(*repaired) : text);
    if (!doc) {
        // Used only when parsing fails, and on the text as the page sent it.
        if (auto result = unreadable_script_result(text)) return PageMessage{std::move(*result)};
        return std::nullopt;
    }
    if (doc->kind != json::Kind::Object || has_repeated_member(*doc)) return std::nullopt;
    // A script result is taken before any request field is read. A nonce that is not a string, or
    // a missing value, leaves that field as ScriptResultMessage default-constructs it.
    if (const json::Node* op = member(*doc, "op"); op && op->kind == json::Kind::String && op->text == "scriptResult") {
        ScriptResultMessage result;
        if (const json::Node* nonce = member(*doc, "nonce"); nonce && nonce->kind == json::Kind::String)
            result.nonce = nonce->text;
        if (const json::Node* value = member(*doc, "value")) result.value = json::to_value(*value);
        return PageMessage{std::move(result)};
    }
    auto request = read_request(*doc);
    if (!request) return std::nullopt;
    return PageMessage{std::move(*request)};
}

// Unequal lengths return false at once. Otherwise every byte pair is XORed into `difference` with
// no early exit, so the loop runs over all bytes wherever the first mismatch lies.
bool same_secret(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool carries_token(const IpcMessage& message, std::string_view token) noexcept {
    return same_secret(message.t, token);
}

// The first colon splits the owner, so "ext:a:b" fails on the ':' in its id, "us:my-script" gives
// UserScript and "ext:" fails on its empty id. Only the exact text "blocker" needs no colon.
std::optional<OwnerKind> owner_kind(std::string_view owner) noexcept {
    if (owner == "blocker") return OwnerKind::Blocker;
    const std::size_t colon = owner.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = owner.substr(0, colon);
    const std::string_view id = owner.substr(colon + 1);
    if (id.empty() || id.size() > kMaxOwnerIdLength) return std::nullopt;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return std::nullopt;
    }
    if (prefix == "ext") return OwnerKind::Extension;
    if (prefix == "us") return OwnerKind::UserScript;
    return std::nullopt;
}

// Reads ctx from the raw object when it is a string; otherwise the request counts as coming from
// content.
std::string request_context(const IpcMessage& message) {
    if (auto it = message.raw.find("ctx"); it != message.raw.end() && it->is_string()) return it->get<std::string>();
    return "content";
}

// The outcome's alternative chooses the member: a json::Value becomes "result" and a ReplyError
// becomes "error". "ch" is written only when a channel is given.
std::string reply_json(std::uint64_t id, const std::optional<std::string>& channel, const ReplyOutcome& outcome) {
    json::Value reply = json::Value::object();
    reply["id"] = id;
    if (channel) reply["ch"] = *channel;
    if (const auto* value = std::get_if<json::Value>(&outcome)) {
        reply["result"] = *value;
    } else {
        reply["error"] = std::get<ReplyError>(outcome).text;
    }
    return json::dump(reply);
}

void reply_to_page(BrowserHost& host, const ReplyRoute& route, const ReplyOutcome& outcome) {
    const std::string text = reply_json(route.id, route.channel, outcome);
    // A route with no reply handle is answered by posting to its page instead.
    if (route.reply != kNoReply) {
        host.reply(route.reply, text);
    } else {
        host.post_to_page(route.page, text);
    }
}

// Only blocker.cosmetic is answered. A url that is missing or not a string reads as empty, and
// without a blocker the result is an empty string.
ReplyOutcome answer_blocker(const IpcMessage& message, const sf::blocker::Blocker* blocker) {
    if (message.op != "blocker.cosmetic") return ReplyError{fmt::format("unknown operation {}", message.op)};
    std::string url;
    if (auto it = message.raw.find("url"); it != message.raw.end() && it->is_string()) url = it->get<std::string>();
    return json::Value(blocker ? blocker->cosmetic_css(url) : std::string());
}

// Every rejected message is dropped without a reply, so the page gets no answer to a bad token or
// an unknown owner. A blocker request is answered only when context.post is set.
void dispatch_page_message(const webengine::PageOwner& page, std::string_view text, const PageMessageContext& context) {
    auto message = parse_page_message(text);
    if (!message) return;
    // No executeScript run is ever pending before the extension runtime exists, so every
    // result is a late or forged one.
    const auto* request = std::get_if<IpcMessage>(&*message);
    if (!request) return;
    if (!carries_token(*request, context.token)) return;
    const auto kind = owner_kind(request->owner);
    if (!kind) return;
    if (*kind == OwnerKind::Blocker) {
        if (context.post) context.post(page, reply_json(request->id, request->ch, answer_blocker(*request, context.blocker)));
        return;
    }
    log()->debug("page message of {} from {}: {} is not answered yet", request->owner, page.debug(), request->op);
}

}  // namespace sf::extensions
