#include "sf/webengine/content_filter.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "sf/base/codec.hpp"
#include "sf/base/log.hpp"
#include "sf/base/files.hpp"
#include "webkit_glib.hpp"

namespace sf::webengine {

namespace {

auto log() {
    static auto logger = base::logger("infrastructure::webkit_rules");
    return logger;
}

// What a store completion hands over: the filter it got, or the reason it got none.
void finish_store_call(WebKitUserContentFilter* filter, const glib::ErrorPtr& error, const std::string& identifier,
                       const ContentFilterStore::Completion& done) {
    if (filter) {
        done(ContentFilter::adopt(filter, identifier));
    } else {
        done(std::unexpected(error.message()));
    }
}

bool is_checksum(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string rules_checksum(std::string_view rules) { return base::hex_lower(base::sha256(rules)); }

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

namespace {

// One asynchronous call of WebKit's filter store: the caller's completion, and the store,
// kept until WebKit has answered.
struct StoreCall {
    ContentFilterStore::Completion done;
    std::string identifier;
    glib::Ref<WebKitUserContentFilterStore> store;
};

using FinishStoreCall = WebKitUserContentFilter* (*)(WebKitUserContentFilterStore*, GAsyncResult*, GError**);

template <FinishStoreCall finish>
void on_store_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StoreCall> pending(static_cast<StoreCall*>(data));
    glib::ErrorPtr error;
    WebKitUserContentFilter* filter = finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out());
    finish_store_call(filter, error, pending->identifier, pending->done);
}

// The call for `identifier` in `folder`, or none (and `done` answered) when either
// cannot be handed to WebKit. A save first makes the folder, for this user alone.
enum class MakeFolder { No, Yes };
StoreCall* start_store_call(const std::filesystem::path& folder, const std::string& identifier,
                            ContentFilterStore::Completion& done, MakeFolder make) {
    if (folder.native().find('\0') != std::string::npos || identifier.find('\0') != std::string::npos) {
        done(std::unexpected(std::string("bad store path")));
        return nullptr;
    }
    if (make == MakeFolder::Yes) (void)base::create_private_folders(folder);
    return new StoreCall{std::move(done), identifier,
                         glib::Ref<WebKitUserContentFilterStore>::adopt(
                             webkit_user_content_filter_store_new(folder.c_str()))};
}

}  // namespace

void WebKitContentFilterStore::compile(const std::string& identifier, std::string rules, Completion done) {
    StoreCall* call = start_store_call(folder_, identifier, done, MakeFolder::Yes);
    if (!call) return;

    // The rule text goes to WebKit without a copy: the buffer owns it from here on.
    auto* text = new std::string(std::move(rules));
    auto bytes = glib::Bytes::adopt(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text));
    webkit_user_content_filter_store_save(call->store.get(), identifier.c_str(), bytes.get(), nullptr,
                                          on_store_answer<webkit_user_content_filter_store_save_finish>, call);
}

void WebKitContentFilterStore::load(const std::string& identifier, Completion done) {
    StoreCall* call = start_store_call(read_folder_, identifier, done, MakeFolder::No);
    if (!call) return;
    webkit_user_content_filter_store_load(call->store.get(), identifier.c_str(), nullptr,
                                          on_store_answer<webkit_user_content_filter_store_load_finish>, call);
}

std::filesystem::path WebKitContentFilterStore::checksum_path(const std::filesystem::path& folder,
                                                             const std::string& identifier) {
    return folder / (identifier + ".rules-sha256");
}

std::optional<std::string> WebKitContentFilterStore::stored_checksum(const std::string& identifier) {
    std::ifstream in(checksum_path(read_folder_, identifier), std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    // Anything but a checksum (a damaged or foreign file) means nothing to restore.
    if (!is_checksum(text)) return std::nullopt;
    return text;
}

void WebKitContentFilterStore::set_stored_checksum(const std::string& identifier,
                                                   const std::optional<std::string>& checksum) {
    const std::filesystem::path path = checksum_path(folder_, identifier);
    if (!checksum) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) log()->warn("{}: {}", path.string(), ec.message());
        return;
    }
    // Replaced whole (GLib writes a new file and renames it), so that a window starting
    // meanwhile reads the old checksum or the new one.
    const std::string text = *checksum + "\n";
    glib::ErrorPtr error;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), error.out()))
        log()->warn("{}: {}", path.string(), error.message());
}

// A store without memory keeps nothing across starts.
std::optional<std::string> ContentFilterStore::stored_checksum(const std::string&) { return std::nullopt; }
void ContentFilterStore::load(const std::string&, Completion done) {
    done(std::unexpected(std::string("nothing is stored")));
}
void ContentFilterStore::set_stored_checksum(const std::string&, const std::optional<std::string>&) {}

// ---------------------------------------------------------------------------------------
// Slot

struct ContentFilterSlot::Pending {
    // Keep: the rules are those of the filter in force, which stays.
    enum class State { Nothing, Remove, Ready, Keep };
    State state = State::Nothing;
    std::optional<ContentFilter> filter;
    std::uint64_t generation = 0;
    // The newest generation WebKit refused; it is not pending, but it is settled.
    std::uint64_t refused = 0;
    // The checksum of the rules of `filter`.
    std::string checksum;
    // The checksum of the rules WebKit compiled last: its one file under the identifier
    // now holds them, whether their filter goes into force or not.
    std::optional<std::string> written;
};

// A compilation under way: the generation its result answers (moved on when a newer
// request brings the same rules) and the checksum of its rules.
struct ContentFilterSlot::Compiling {
    std::uint64_t generation = 0;
    std::string checksum;
    bool done = false;
};

// The filter kept from the last run, while it loads and until a poll takes it.
struct ContentFilterSlot::Restored {
    bool loading = false;
    std::optional<ContentFilter> filter;
    std::string checksum;
};

ContentFilterSlot::ContentFilterSlot(std::string identifier)
    : restored_(std::make_shared<Restored>()), identifier_(std::move(identifier)), pending_(std::make_shared<Pending>()) {
    auto [tx, rx] = base::channel<RuleSetRequest>();
    sender_ = std::move(tx);
    receiver_ = std::move(rx);
}

bool ContentFilterSlot::restore(ContentFilterStore& store, const base::RepaintHook& hook) {
    if (restored_->loading || filter_) return false;
    auto checksum = store.stored_checksum(identifier_);
    if (!checksum) return false;
    restored_->loading = true;
    store.load(identifier_, [restored = restored_, identifier = identifier_, checksum = *checksum,
                             hook](std::expected<ContentFilter, std::string> result) {
        restored->loading = false;
        if (result) {
            restored->filter = std::move(*result);
            restored->checksum = checksum;
        } else {
            // Another WebKit version's file, or one removed by hand: compiled afresh.
            log()->info("{}: the stored filter could not be loaded: {}", identifier, result.error());
        }
        hook();
    });
    return true;
}

bool ContentFilterSlot::restoring() const noexcept { return restored_->loading; }

bool ContentFilterSlot::poll(ContentFilterStore& store, const base::RepaintHook& hook) {
    bool changed = false;
    // The filter of the last run stands in until a worker's outcome is taken; a worker's
    // request that arrived before it loaded was compiled and replaces it when ready.
    if (restored_->filter) {
        Restored taken = std::exchange(*restored_, Restored{});
        if (settled_ == 0 && !filter_) {
            filter_ = std::move(taken.filter);
            checksum_ = std::move(taken.checksum);
            changed = true;
        }
    }

    while (auto request = receiver_.try_recv()) {
        if (request->generation != generation_) continue;  // a newer worker superseded it
        if (!request->rules || is_empty_json_array(*request->rules)) {
            *pending_ = Pending{Pending::State::Remove, std::nullopt, request->generation, pending_->refused, {},
                                std::move(pending_->written)};
            continue;
        }
        const std::uint64_t generation = request->generation;
        std::string checksum =
            request->checksum.empty() ? rules_checksum(*request->rules) : std::move(request->checksum);
        if (filter_ && checksum_ == checksum) {
            *pending_ = Pending{Pending::State::Keep, std::nullopt, generation, pending_->refused, {},
                                std::move(pending_->written)};
            continue;
        }
        // The same rules as those being compiled (a new engine of unchanged lists): that
        // compilation's result now answers this request.
        if (pending_->state == Pending::State::Ready && pending_->checksum == checksum) {
            pending_->generation = generation;
            continue;
        }
        if (compiling_ && !compiling_->done && compiling_->checksum == checksum) {
            compiling_->generation = generation;
            continue;
        }
        compiling_ = std::make_shared<Compiling>(Compiling{generation, checksum, false});
        store.compile(identifier_, std::move(*request->rules),
                      [pending = pending_, identifier = identifier_, hook,
                       compiling = compiling_](std::expected<ContentFilter, std::string> result) {
                          compiling->done = true;
                          const std::uint64_t answers = compiling->generation;
                          if (result) {
                              pending->written = compiling->checksum;
                              // A compilation that finishes after a newer one must not
                              // push the newer result out.
                              if (pending->state == Pending::State::Nothing || pending->generation <= answers)
                                  *pending = Pending{Pending::State::Ready, std::move(*result), answers,
                                                     pending->refused, compiling->checksum,
                                                     std::move(pending->written)};
                          } else {
                              log()->warn("{}: WebKit refused the rules: {}", identifier, result.error());
                              pending->refused = std::max(pending->refused, answers);
                          }
                          hook();
                      });
    }

    Pending taken = std::exchange(*pending_, Pending{});
    if (taken.refused == generation_) settled_ = generation_;
    const bool current = taken.state != Pending::State::Nothing && taken.generation == generation_;
    // A compilation whose filter does not go into force still replaced WebKit's file: the
    // stored checksum would then name other rules than the file holds, and the next start
    // would keep that file as if it were the filter in force.
    const bool goes_into_force = current && taken.state == Pending::State::Ready;
    const std::optional<std::string> in_force = goes_into_force ? std::optional(taken.checksum) : checksum_;
    const bool file_is_other = taken.written && taken.written != in_force;
    if (file_is_other) store.set_stored_checksum(identifier_, std::nullopt);
    if (!current) return changed;
    settled_ = generation_;
    switch (taken.state) {
        case Pending::State::Remove: {
            const bool had = filter_.has_value();
            filter_.reset();
            checksum_.reset();
            store.set_stored_checksum(identifier_, std::nullopt);
            return changed || had;
        }
        case Pending::State::Keep: return changed;
        case Pending::State::Ready:
        case Pending::State::Nothing: break;
    }
    filter_ = std::move(taken.filter);
    checksum_ = std::move(taken.checksum);
    if (!file_is_other) store.set_stored_checksum(identifier_, checksum_);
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
