#pragma once
// What a view takes in of the texts its pages post to its message handlers. Each value is
// converted, queued and read as JSON on the main thread before anyone can tell who sent it,
// so any page that reaches a handler could freeze the window and fill its memory with one
// huge text or a stream of small ones. No web page reaches one: every handler lives in an
// isolated world, reached only by the scripts the browser put there, and the extension
// pages' relay (extension_page_relay) posts only what an extension's own document handed
// it, bounded per frame before anything is converted. Behind it, texts are measured before
// anything is copied: one longer than kMaxPostedText is refused, and the handlers of the
// extension pages (and of a page's own world, should a view have one) take at most
// kPostedTextsPerSecond texts, together at most kPostedUnitsPerSecond long, in any second.
// A refused text is answered kPostedBusy or kPostedTooLong (the relay posts the one again
// a little later, the runtime fails the other), so that an extension page's burst is
// slowed down and never lost. Lengths are in UTF-16 code units, as JavaScript counts them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sf::webengine {

inline constexpr std::size_t kMaxPostedText = std::size_t{16} << 20;
inline constexpr std::size_t kPostedTextsPerSecond = 5000;
inline constexpr std::size_t kPostedUnitsPerSecond = std::size_t{32} << 20;
// The extension pages' relay's bound for one frame, below the view's, so that one frame's
// burst waits in its runtime before the view's bound is reached.
inline constexpr std::size_t kRelayTextsPerSecond = 4000;
inline constexpr std::size_t kRelayUnitsPerSecond = std::size_t{24} << 20;
static_assert(kRelayUnitsPerSecond >= kMaxPostedText, "one text of the longest kind passes the relay");
// The answers to a refused text: the runtime reads them as no reply.
inline constexpr std::string_view kPostedBusy = "sf-posted:busy";
inline constexpr std::string_view kPostedTooLong = "sf-posted:too-long";

class PostedTexts {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { taken, too_long, too_many, not_text };

    // Whether a text of `length` units posted at `now` is taken; `rated`: it came through
    // a handler of the extension pages' world or of the page's own world.
    Verdict admit(std::size_t length, bool rated, Clock::time_point now) {
        if (length > kMaxPostedText) return Verdict::too_long;
        if (!rated) return Verdict::taken;
        if (now - second_ >= std::chrono::seconds(1) || now < second_) {
            second_ = now;
            texts_ = 0;
            units_ = 0;
        }
        if (texts_ >= kPostedTextsPerSecond || units_ + length > kPostedUnitsPerSecond) return Verdict::too_many;
        ++texts_;
        units_ += length;
        return Verdict::taken;
    }

    // True the first time texts are dropped for `verdict` since the view's last new
    // document: the log hears of each kind once per page.
    bool first_drop(Verdict verdict) {
        bool& told = verdict == Verdict::too_long ? told_long_ : told_many_;
        if (told) return false;
        told = true;
        return true;
    }

    // A new document committed in the view.
    void new_page() {
        told_long_ = false;
        told_many_ = false;
    }

private:
    Clock::time_point second_{};
    std::size_t texts_ = 0;
    std::size_t units_ = 0;
    bool told_long_ = false;
    bool told_many_ = false;
};

}  // namespace sf::webengine
