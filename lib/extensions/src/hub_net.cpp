// "net.fetch": an extension page's cross-origin request, checked here on the main thread
// and performed as a job of the window, whose answer comes back through later_answers().
#include <map>
#include <mutex>

#include "hub_common.hpp"
#include "sf/base/codec.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_state.hpp"

namespace sf::extensions {

namespace json = base::json;

// The requests in flight by extension id; shared with the jobs, which count themselves out.
struct ExtensionHub::FetchCounts {
    std::mutex mutex;
    std::map<std::string, std::size_t> running;
};

namespace {

json::Value answer_value(FetchResponse response) {
    json::Value headers = json::Value::array();
    for (auto& [name, value] : response.headers) headers.push_back(json::Value::array({std::move(name), std::move(value)}));
    json::Value out = json::Value::object();
    out["url"] = std::move(response.url);
    out["status"] = response.status;
    out["statusText"] = std::move(response.status_text);
    out["headers"] = std::move(headers);
    out["body"] = base::base64_encode(response.body);
    return out;
}

}  // namespace

HubResult ExtensionHub::handle_fetch(const HubRequest& request, BrowserHost&) {
    const json::Value& raw = request.message->raw;
    const domain::ExtensionId id = *hub::owner_extension(request.sender.owner);
    const std::filesystem::path folder = extensions_dir_ / id.text();
    FetchRequest fetch;
    fetch.url = hub::text_member(raw, "url").value_or("");
    // Optional hosts count once permissions.request granted them (the state file read anew,
    // as the manifest is, also at every redirect hop).
    const auto permitted = [folder, state_dir = state_dir_, key = id.text()](std::string_view url) {
        return host_permitted(folder, url, load_extension_state(state_dir, key).granted_origins);
    };
    if (!jobs_ || !fetcher_ || !permitted(fetch.url)) return HubResult::now(ReplyError{"not permitted"});

    fetch.method = base::ascii_upper(hub::text_member(raw, "method").value_or("GET"));
    const json::Value& headers = hub::member(raw, "headers");
    if (headers.is_array()) {
        for (const json::Value& pair : headers) {
            if (pair.is_array() && pair.size() >= 2 && pair[0].is_string() && pair[1].is_string())
                fetch.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (auto body = hub::text_member(raw, "body")) fetch.body = base::base64_decode(*body);

    if (!fetch_counts_) fetch_counts_ = std::make_shared<FetchCounts>();
    {
        std::lock_guard lock(fetch_counts_->mutex);
        std::size_t& running = fetch_counts_->running[id.text()];
        if (running >= kMaxFetchesPerExtension) return HubResult::now(ReplyError{"too many requests at once"});
        ++running;
    }
    const auto count_out = [counts = fetch_counts_, key = id.text()] {
        std::lock_guard lock(counts->mutex);
        if (auto it = counts->running.find(key); it != counts->running.end() && --it->second == 0) counts->running.erase(it);
    };
    const bool started = jobs_->start(base::JobKind::Fetch, [fetch = std::move(fetch), fetcher = fetcher_, permitted, route = request.route,
                                       sender = later_sender_, wake = wake_, count_out](std::stop_token) {
        // Every hop must again be one of the extension's hosts (the manifest read anew).
        auto response = fetcher->call(fetch, permitted);
        ReplyOutcome outcome = response ? ReplyOutcome(answer_value(std::move(*response)))
                                        : ReplyOutcome(ReplyError{std::move(response.error())});
        count_out();
        if (sender.send(LaterAnswer{route, std::move(outcome)})) wake();
    });
    if (!started) {
        count_out();
        return HubResult::never();
    }
    return HubResult::later();
}

}  // namespace sf::extensions
