#pragma once
// Content-filter slots: where rule workers (ad blocker, extensions' network rules) hand
// WebKit content-blocker JSON to the main thread. Each slot compiles only the newest
// request of its generation through a content-filter store and keeps the compiled filter
// that the engine puts on every tab view.
//
// Workers only send on a slot's channel and call the repaint hook; everything else runs on
// the main thread, compilations completing while GTK's main loop is pumped.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/channel.hpp"
#include "sf/base/repaint.hpp"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace sf::webengine {

inline constexpr std::string_view kExtensionFilterIdentifier = "sailingfireflies-extensions";
inline constexpr std::string_view kBlockerFilterIdentifier = "sf-blocker";

// A compiled content filter, shared by every view it is put on and released with its last
// copy. A store that is not WebKit's (tests) makes filters without a WebKit object.
class ContentFilter {
public:
    // Takes over the reference to `filter`.
    static ContentFilter adopt(WebKitUserContentFilter* filter, std::string label);
    // A filter of a store that compiles nothing for WebKit.
    static ContentFilter without_webkit(std::string label);

    WebKitUserContentFilter* webkit() const noexcept { return filter_.get(); }
    // The identifier it was compiled under, or the label a store gave it.
    const std::string& label() const noexcept { return *label_; }
    // The same compiled object.
    bool operator==(const ContentFilter& other) const noexcept { return label_ == other.label_; }

private:
    ContentFilter() = default;
    std::shared_ptr<WebKitUserContentFilter> filter_;
    std::shared_ptr<const std::string> label_;
};

// What a worker sends: the slot generation it was started for, and WebKit content-blocker
// JSON (an array of trigger/action objects), or none to remove the slot's filter.
struct RuleSetRequest {
    std::uint64_t generation = 0;
    std::optional<std::string> rules;
};

// Compiles rule sets into content filters. `done` runs on the main thread, later (while
// GTK is pumped) or at once; it gets the filter or the reason the rules were refused.
class ContentFilterStore {
public:
    using Completion = std::function<void(std::expected<ContentFilter, std::string>)>;
    virtual ~ContentFilterStore() = default;
    virtual void compile(const std::string& identifier, std::string rules, Completion done) = 0;
};

// WebKit's content-filter store in `folder` (the window's `content-filters` folder). The
// compiled files are WebKit's; nothing is ever loaded back from them.
class WebKitContentFilterStore final : public ContentFilterStore {
public:
    explicit WebKitContentFilterStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void compile(const std::string& identifier, std::string rules, Completion done) override;
    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    std::filesystem::path folder_;
};

class ContentFilterSlot {
public:
    explicit ContentFilterSlot(std::string identifier);
    ContentFilterSlot(const ContentFilterSlot&) = delete;
    ContentFilterSlot& operator=(const ContentFilterSlot&) = delete;
    ContentFilterSlot(ContentFilterSlot&&) = default;
    ContentFilterSlot& operator=(ContentFilterSlot&&) = default;

    const std::string& identifier() const noexcept { return identifier_; }
    // The current filter; none until a current request compiled.
    const std::optional<ContentFilter>& filter() const noexcept { return filter_; }
    // The generation of the newest worker started for this slot (0 at start).
    std::uint64_t generation() const noexcept { return generation_; }
    // The spawner calls this before it starts a worker, and gives the worker the result
    // and a copy of `sender()`: only the last started worker's rules can take effect.
    std::uint64_t next_generation() noexcept { return ++generation_; }
    base::Sender<RuleSetRequest> sender() const { return sender_; }

    // Once per frame on the main thread: drops requests of older generations, starts
    // compiling the current one (rules that are an empty JSON array remove the filter,
    // since WebKit refuses an empty list), and takes a finished result of the current
    // generation. True when the current filter changed, so the views need it.
    bool poll(ContentFilterStore& store, const base::RepaintHook& hook);
    // The newest generation whose outcome a poll has taken: its filter or its removal put
    // in force, or its rules refused by WebKit (the previous filter then stays). 0 before
    // any. Whoever waits for the effect of a worker waits until this reaches its generation.
    std::uint64_t settled_generation() const noexcept { return settled_; }

    struct Pending;

private:
    std::optional<ContentFilter> filter_;
    base::Sender<RuleSetRequest> sender_;
    base::Receiver<RuleSetRequest> receiver_;
    std::string identifier_;
    std::shared_ptr<Pending> pending_;
    std::uint64_t generation_ = 0;
    std::uint64_t settled_ = 0;
};

// Whether `rules` is a JSON array with no element (white space allowed).
bool is_empty_json_array(std::string_view rules) noexcept;

// The present filters: the extensions' first, then the blocker's.
std::vector<ContentFilter> active_filters(const ContentFilterSlot& extensions, const ContentFilterSlot& blocker);

// Puts exactly `filters`, in order, on the views of `manager`: an empty list removes them all.
void apply_filters(WebKitUserContentManager* manager, const std::vector<ContentFilter>& filters);

}  // namespace sf::webengine
