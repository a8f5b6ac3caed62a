#include "sf/webengine/content_filter.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <system_error>

#include "sf/base/log.hpp"
#include "sf/storage/files.hpp"
#include "webkit_glib.hpp"

namespace sf::webengine {

namespace {

auto log() {
    static auto logger = base::logger("infrastructure::webkit_rules");
    return logger;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ContentFilter

ContentFilter ContentFilter::adopt(WebKitUserContentFilter* filter, std::string label) {
    ContentFilter out;
    out.filter_ = std::shared_ptr<WebKitUserContentFilter>(filter, glib::Unref{});
    out.label_ = std::make_shared<const std::string>(std::move(label));
    return out;
}

ContentFilter ContentFilter::without_webkit(std::string label) {
    ContentFilter out;
    out.label_ = std::make_shared<const std::string>(std::move(label));
    return out;
}

// ---------------------------------------------------------------------------------------
// WebKit's store

void WebKitContentFilterStore::compile(const std::string& identifier, std::string rules, Completion done) {
    const std::string& folder = folder_.native();
    if (folder.find('\0') != std::string::npos || identifier.find('\0') != std::string::npos) {
        done(std::unexpected(std::string("bad store path")));
        return;
    }
    (void)storage::create_private_folders(folder_);

    // The rule text goes to WebKit without a copy: the buffer owns it from here on.
    auto* text = new std::string(std::move(rules));
    auto bytes = glib::Bytes::adopt(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text));
    struct Request {
        Completion done;
        std::string identifier;
        glib::Ref<WebKitUserContentFilterStore> store;  // kept until WebKit has answered
    };
    auto* request = new Request{std::move(done), identifier,
                                glib::Ref<WebKitUserContentFilterStore>::adopt(
                                    webkit_user_content_filter_store_new(folder.c_str()))};
    auto saved = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> pending(static_cast<Request*>(data));
        glib::ErrorPtr error;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out());
        if (filter) {
            pending->done(ContentFilter::adopt(filter, pending->identifier));
        } else {
            pending->done(std::unexpected(error.message()));
        }
    };
    webkit_user_content_filter_store_save(request->store.get(), identifier.c_str(), bytes.get(), nullptr, saved,
                                          request);
}

// ---------------------------------------------------------------------------------------
// Slot

struct ContentFilterSlot::Pending {
    enum class State { Nothing, Remove, Ready };
    State state = State::Nothing;
    std::optional<ContentFilter> filter;
    std::uint64_t generation = 0;
    // The newest generation WebKit refused; it is not pending, but it is settled.
    std::uint64_t refused = 0;
};

ContentFilterSlot::ContentFilterSlot(std::string identifier)
    : identifier_(std::move(identifier)), pending_(std::make_shared<Pending>()) {
    auto [tx, rx] = base::channel<RuleSetRequest>();
    sender_ = std::move(tx);
    receiver_ = std::move(rx);
}

bool ContentFilterSlot::poll(ContentFilterStore& store, const base::RepaintHook& hook) {
    while (auto request = receiver_.try_recv()) {
        if (request->generation != generation_) continue;  // a newer worker superseded it
        if (!request->rules || is_empty_json_array(*request->rules)) {
            *pending_ = Pending{Pending::State::Remove, std::nullopt, request->generation, pending_->refused};
            continue;
        }
        const std::uint64_t generation = request->generation;
        store.compile(identifier_, std::move(*request->rules),
                      [pending = pending_, identifier = identifier_, hook, generation](
                          std::expected<ContentFilter, std::string> result) {
                          if (result) {
                              // A compilation that finishes after a newer one must not
                              // push the newer result out.
                              if (pending->state == Pending::State::Nothing || pending->generation <= generation)
                                  *pending = Pending{Pending::State::Ready, std::move(*result), generation,
                                                     pending->refused};
                          } else {
                              log()->warn("{}: WebKit refused the rules: {}", identifier, result.error());
                              pending->refused = std::max(pending->refused, generation);
                          }
                          hook();
                      });
    }

    Pending taken = std::exchange(*pending_, Pending{});
    if (taken.refused == generation_) settled_ = generation_;
    if (taken.state == Pending::State::Nothing || taken.generation != generation_) return false;
    settled_ = generation_;
    if (taken.state == Pending::State::Remove) {
        bool had = filter_.has_value();
        filter_.reset();
        return had;
    }
    filter_ = std::move(taken.filter);
    return true;
}

bool is_empty_json_array(std::string_view rules) noexcept {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < rules.size() && (rules[i] == ' ' || rules[i] == '\t' || rules[i] == '\n' || rules[i] == '\r')) ++i;
    };
    skip();
    if (i >= rules.size() || rules[i] != '[') return false;
    ++i;
    skip();
    if (i >= rules.size() || rules[i] != ']') return false;
    ++i;
    skip();
    return i == rules.size();
}

std::vector<ContentFilter> active_filters(const ContentFilterSlot& extensions, const ContentFilterSlot& blocker) {
    std::vector<ContentFilter> filters;
    if (extensions.filter()) filters.push_back(*extensions.filter());
    if (blocker.filter()) filters.push_back(*blocker.filter());
    return filters;
}

void apply_filters(WebKitUserContentManager* manager, const std::vector<ContentFilter>& filters) {
    if (!manager) return;
    webkit_user_content_manager_remove_all_filters(manager);
    for (const auto& filter : filters)
        if (filter.webkit()) webkit_user_content_manager_add_filter(manager, filter.webkit());
}

}  // namespace sf::webengine
