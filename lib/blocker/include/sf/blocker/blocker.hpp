#pragma once
// The ad blocker's shared state of one window: the filter engine built from the EasyList
// and EasyPrivacy lists (once one is installed), a generation that counts installs, and
// the user's blocker settings. The filter-list job installs engines; the frame loop reads
// the generation and the settings to know when the WebKit rules must be rebuilt, pushes
// changed settings in, and answers the pages' element-hiding requests with
// `Blocker::cosmetic_css`.
//
// Copies of a `Blocker` share one state. Engine and settings are swapped whole behind
// read-write locks; readers keep their own handle on the engine, so an install never
// waits for a page's style sheet to be built. Log target `infrastructure::blocker`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/blocker/filters/hiding_engine.hpp"
#include "sf/domain/settings.hpp"

namespace sf::blocker {

// What the blocker works with of the settings: the sites on which blocking is off (the
// settings' allowlist as written, in its order) and the on-off switch.
struct BlockerSettings {
    std::vector<std::string> allowlist;
    bool enabled = true;

    static BlockerSettings of(const domain::Settings& settings) {
        return BlockerSettings{settings.blocker_allowlist, settings.blocker};
    }
    // Equal switch and the same entries, byte for byte, in the same order.
    bool operator==(const BlockerSettings&) const = default;
};

// A page address on a host that can never exist (RFC 2606 reserves .invalid): what the
// engine hides there is what it hides everywhere.
inline constexpr std::string_view kPlaceholderPage = "https://sailing-fireflies.invalid/";

// An installed filter engine; never changed once shared.
class LoadedBlocker {
public:
    using Time = std::chrono::system_clock::time_point;

    // Asks the engine once for what it hides on the placeholder page: the generic set.
    LoadedBlocker(filters::Engine engine, Time updated);
    LoadedBlocker(const LoadedBlocker&) = delete;
    LoadedBlocker& operator=(const LoadedBlocker&) = delete;
    LoadedBlocker(LoadedBlocker&&) noexcept = default;
    LoadedBlocker& operator=(LoadedBlocker&&) noexcept = default;

    const filters::Engine& engine() const noexcept { return engine_; }
    // Whether the engine hides `selector` on the placeholder page (on every site).
    bool is_generic(std::string_view selector) const noexcept;

    // When the lists were last updated (shown by the blocker pop-up).
    Time updated;

private:
    filters::Engine engine_;
    // What the placeholder page gets; the views point into the engine's tables, which
    // stay where they are when the engine is moved.
    filters::PageHiding placeholder_;
};

// The element-hiding style sheet of a set of selectors: sorted in ascending byte order,
// cut into groups of 500, each group's selectors joined by "," and followed by
// "{display:none!important}", the groups joined by line feeds. Empty for no selectors.
std::string hiding_css(std::vector<std::string_view> selectors);

class Blocker {
public:
    // No engine, generation 0, the default settings (blocker on, empty allowlist).
    Blocker();

    BlockerSettings settings() const;
    void set_settings(BlockerSettings settings);

    // The installed engine; none before the first install.
    std::shared_ptr<const LoadedBlocker> engine() const;
    // Replaces the engine (a reader keeps the old one while it holds it), then adds one to
    // the generation: a reader that sees the new generation finds the new engine.
    void install(LoadedBlocker loaded);
    std::uint64_t generation() const noexcept;

    // The page's element-hiding style sheet: the engine's site-specific selectors for the
    // address text, less the generic ones. Empty before any install, with the blocker off,
    // on an allowlisted site, or when nothing is to be hidden. Never fails.
    std::string cosmetic_css(std::string_view page_url) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace sf::blocker
