/*
 * Answers cosmetic-filtering questions for a window. Every copy of a Blocker shares one Shared
 * block, so a list job and the frame loop see the same engine and settings, each guarded by its
 * own reader/writer lock. install swaps in a LoadedBlocker and bumps a generation counter.
 * cosmetic_css reads both engine and settings, drops selectors the loaded engine calls generic,
 * and turns the rest into CSS with hiding_css.
 */
#include "sf/blocker/blocker.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "sf/domain/navigable_url.hpp"

namespace sf::blocker {

namespace {

// Caps the selectors joined into one CSS rule; more start a new rule on a new line.
constexpr std::size_t kSelectorsPerRule = 500;
constexpr std::string_view kHideDeclaration = "{display:none!important}";

// Binary search, so `sorted` must be in ascending order.
bool sorted_contains(std::span<const std::string_view> sorted, std::string_view value) {
    return std::ranges::binary_search(sorted, value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// LoadedBlocker

LoadedBlocker::LoadedBlocker(filters::Engine engine, Time updated_at)
    : updated(updated_at), engine_(std::move(engine)), placeholder_(engine_.hide_selectors(kPlaceholderPage)) {}

// True for a selector the placeholder page's hiding already lists. It is also true when that
// hiding is generic, the engine calls the selector generic and the placeholder's generic
// exceptions do not name it.
bool LoadedBlocker::is_generic(std::string_view selector) const noexcept {
    if (sorted_contains(placeholder_.selectors, selector)) return true;
    return placeholder_.generic && engine_.is_generic_selector(selector) &&
           !sorted_contains(placeholder_.generic_exceptions, selector);
}

// Sorts and deduplicates first. For example, 1,200 distinct selectors give three rules of 500, 500
// and 200, each ending in the declaration, separated by newlines. No selectors give an empty
// string.
std::string hiding_css(std::vector<std::string_view> selectors) {
    std::ranges::sort(selectors);
    const auto [first, last] = std::ranges::unique(selectors);
    selectors.erase(first, last);
    std::string css;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        if (i % kSelectorsPerRule == 0) {
            if (i > 0) {
                css += kHideDeclaration;
                css += '\n';
            }
        } else {
            css += ',';
        }
        css += selectors[i];
    }
    if (!selectors.empty()) css += kHideDeclaration;
    return css;
}

// ---------------------------------------------------------------------------------------
// Blocker

struct Blocker::Shared {
    mutable std::shared_mutex engine_lock;
    std::shared_ptr<const LoadedBlocker> loaded;
    // Rises once per install.
    std::atomic<std::uint64_t> generation{0};
    mutable std::shared_mutex settings_lock;
    BlockerSettings settings;
};

Blocker::Blocker() : shared_(std::make_shared<Shared>()) {}

BlockerSettings Blocker::settings() const {
    std::shared_lock lock(shared_->settings_lock);
    return shared_->settings;
}

void Blocker::set_settings(BlockerSettings settings) {
    std::unique_lock lock(shared_->settings_lock);
    shared_->settings = std::move(settings);
}

std::shared_ptr<const LoadedBlocker> Blocker::engine() const {
    std::shared_lock lock(shared_->engine_lock);
    return shared_->loaded;
}

void Blocker::install(LoadedBlocker loaded) {
    auto handle = std::make_shared<const LoadedBlocker>(std::move(loaded));
    std::shared_ptr<const LoadedBlocker> previous;
    {
        std::unique_lock lock(shared_->engine_lock);
        previous = std::exchange(shared_->loaded, std::move(handle));
    }
    // The old engine (often large) is released outside the lock.
    previous.reset();
    // Counted after the swap, so a reader that sees the new number and then calls engine() gets
    // this engine or a later one.
    shared_->generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t Blocker::generation() const noexcept { return shared_->generation.load(std::memory_order_acquire); }

std::string Blocker::cosmetic_css(std::string_view page_url) const {
    const std::shared_ptr<const LoadedBlocker> loaded = engine();
    if (!loaded) return {};
    const BlockerSettings current = settings();
    if (!current.enabled) return {};
    // A URL that does not parse or has no host skips the allowlist and goes on to the engine.
    if (auto url = domain::parse_navigable_url(page_url)) {
        if (auto host = url->host(); host && !host->empty()) {
            for (const std::string& entry : current.allowlist)
                if (domain::site_matches(entry, *host)) return {};
        }
    }
    filters::PageHiding hiding = loaded->engine().hide_selectors(page_url);
    // Takes the engine from one snapshot, so an install running meanwhile cannot mix two engines.
    std::erase_if(hiding.selectors, [&](std::string_view s) { return loaded->is_generic(s); });
    return hiding_css(std::move(hiding.selectors));
}

}  // namespace sf::blocker
