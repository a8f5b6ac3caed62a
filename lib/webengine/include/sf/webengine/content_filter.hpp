#pragma once
// Content-filter slots: where rule workers (ad blocker, extensions' network rules) hand
// WebKit content-blocker JSON to the main thread. Each slot compiles only the newest
// request of its generation through a content-filter store and keeps the compiled filter
// that the engine puts on every tab view.
//
// Workers only send on a slot's channel and call the repaint hook; everything else runs on
// the main thread, compilations completing while GTK's main loop is pumped.
//
// Compiling a list of a hundred thousand rules takes WebKit tens of seconds on a busy
// machine, and pages load unfiltered meanwhile. So the store keeps the compiled filter of
// each slot across starts together with the checksum of the rule JSON it was compiled
// from: a window loads it before its first view is made (`ContentFilterSlot::restore`),
// and a slot compiles again only when a worker's rules differ from those of the filter in
// force.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/base/channel.hpp"
#include "sf/base/repaint.hpp"
#include "sf/domain/extension_network_rules.hpp"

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

using RuleSetRequest = domain::RuleSetRequest;

// The checksum of a rule text that tells rule sets apart: SHA-256, lower-case hexadecimal.
std::string rules_checksum(std::string_view rules);

// Compiles rule sets into content filters. `done` runs on the main thread, later (while
// GTK is pumped) or at once; it gets the filter or the reason the rules were refused.
//
// A store also keeps, per identifier, the checksum of the rules of the filter last put in
// force, and loads that filter back at the next start. A store without memory (the
// default) has nothing to load.
class ContentFilterStore {
public:
    using Completion = std::function<void(std::expected<ContentFilter, std::string>)>;
    virtual ~ContentFilterStore() = default;
    virtual void compile(const std::string& identifier, std::string rules, Completion done) = 0;

    // The checksum of the rules of the filter stored under `identifier`; none when no
    // filter is known to be stored there.
    virtual std::optional<std::string> stored_checksum(const std::string& identifier);
    // Loads the compiled filter stored under `identifier`, the same way as `compile`.
    virtual void load(const std::string& identifier, Completion done);
    // Records that the filter compiled last under `identifier` (the one in force) was
    // compiled from rules of `checksum`; none forgets it, so that nothing is loaded.
    virtual void set_stored_checksum(const std::string& identifier, const std::optional<std::string>& checksum);
};

// WebKit's content-filter store in `folder` (the window's `content-filters` folder). The
// compiled files are WebKit's; beside each the checksum of its rules lies in
// "{identifier}.rules-sha256". A file that cannot be read counts as none; one that cannot
// be written is logged, and the filter is compiled again at the next start.
//
// A store may read the filters kept from earlier runs from another folder than the one it
// writes to: a private window starts with the filters its profile's windows compiled, read
// only, and keeps what it compiles itself in its own temporary folder.
class WebKitContentFilterStore final : public ContentFilterStore {
public:
    explicit WebKitContentFilterStore(std::filesystem::path folder) : folder_(folder), read_folder_(std::move(folder)) {}
    WebKitContentFilterStore(std::filesystem::path folder, std::filesystem::path read_folder)
        : folder_(std::move(folder)), read_folder_(std::move(read_folder)) {}
    void compile(const std::string& identifier, std::string rules, Completion done) override;
    std::optional<std::string> stored_checksum(const std::string& identifier) override;
    void load(const std::string& identifier, Completion done) override;
    void set_stored_checksum(const std::string& identifier, const std::optional<std::string>& checksum) override;
    const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    static std::filesystem::path checksum_path(const std::filesystem::path& folder, const std::string& identifier);
    std::filesystem::path folder_;       // compiled filters and their checksums are written here
    std::filesystem::path read_folder_;  // the filters of earlier runs are read from here
};

class ContentFilterSlot {
public:
    explicit ContentFilterSlot(std::string identifier);
    ContentFilterSlot(const ContentFilterSlot&) = delete;
    ContentFilterSlot& operator=(const ContentFilterSlot&) = delete;
    ContentFilterSlot(ContentFilterSlot&&) = default;
    ContentFilterSlot& operator=(ContentFilterSlot&&) = default;

    const std::string& identifier() const noexcept { return identifier_; }
    // The current filter; none until a current request compiled or a stored one was
    // restored.
    const std::optional<ContentFilter>& filter() const noexcept { return filter_; }
    // The checksum of the rules of the current filter.
    const std::optional<std::string>& checksum() const noexcept { return checksum_; }
    // The generation of the newest worker started for this slot (0 at start).
    std::uint64_t generation() const noexcept { return generation_; }
    // The spawner calls this before it starts a worker, and gives the worker the result
    // and a copy of `sender()`: only the last started worker's rules can take effect.
    std::uint64_t next_generation() noexcept { return ++generation_; }
    base::Sender<RuleSetRequest> sender() const { return sender_; }

    // Once per frame on the main thread: drops requests of older generations, starts
    // compiling the current one (rules that are an empty JSON array remove the filter,
    // since WebKit refuses an empty list; rules of the filter in force need no compiling),
    // and takes a finished result of the current generation, or the restored filter while
    // no outcome has been taken yet. True when the current filter changed, so the views
    // need it. A filter put in force is recorded in the store as the one to restore; a
    // removal forgets it.
    bool poll(ContentFilterStore& store, const base::RepaintHook& hook);

    // At start: begins loading the filter the store kept from the last run, if any. True
    // when a load started; `restoring()` stays true until it ended, and the next poll
    // puts the filter in force unless a worker's outcome came first.
    bool restore(ContentFilterStore& store, const base::RepaintHook& hook);
    bool restoring() const noexcept;
    // The newest generation whose outcome a poll has taken: its filter or its removal put
    // in force, or its rules refused by WebKit (the previous filter then stays). 0 before
    // any. Whoever waits for the effect of a worker waits until this reaches its generation.
    std::uint64_t settled_generation() const noexcept { return settled_; }

    struct Pending;
    struct Restored;
    struct Compiling;

private:
    std::optional<ContentFilter> filter_;
    std::optional<std::string> checksum_;
    std::shared_ptr<Restored> restored_;
    std::shared_ptr<Compiling> compiling_;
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
