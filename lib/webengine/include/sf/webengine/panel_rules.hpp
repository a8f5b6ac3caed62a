#pragma once
// The rules of the extension pop-up panel that need no WebKit: the scripts that measure its
// page, how their answers are read, how the width settles, and where the panel goes under
// its toolbar button.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sf/webengine/webkit_view.hpp"

namespace sf::webengine {

// The height of the page's content in CSS pixels, as the body of an arrow function of the
// document element `d`. Not the scroll height alone: that never reads less than the view,
// which starts at 480 points, so a short page would never shrink its panel. The root's
// own box (with its margins) is as tall as the content below it; a root exactly as tall as
// the view may be sized by it (`height: 100%`), so it is measured once more with the root
// and the body as tall as their content (their style attributes and scroll positions put
// back at once); content beyond the root's box that reaches past the view shows in the
// scroll height.
inline constexpr std::string_view kPanelContentHeight =
    "const se = document.scrollingElement; const view = se ? se.clientHeight : window.innerHeight;"
    " const outer = () => { const s = getComputedStyle(d); return d.getBoundingClientRect().height +"
    " (parseFloat(s.marginTop) || 0) + (parseFloat(s.marginBottom) || 0); };"
    " let h = outer();"
    " if (Math.abs(h - view) < 1) {"
    " const b = document.body;"
    " const kept = [d, b].filter(Boolean).map((e) => [e, e.getAttribute('style')]);"
    " const scrolled = [document.scrollingElement, b].filter(Boolean).map((e) => [e, e.scrollTop, e.scrollLeft]);"
    " for (const [e] of kept) e.style.setProperty('height', 'auto', 'important');"
    " h = outer();"
    " for (const [e, s] of kept) { if (s === null) e.removeAttribute('style'); else e.setAttribute('style', s); }"
    " for (const [e, top, left] of scrolled) { e.scrollTop = top; e.scrollLeft = left; }"
    " }"
    " return d.scrollHeight > view ? Math.max(h, d.scrollHeight) : h;";

// The full probe: the page's natural width and its content's height, clamped to 120..800 by
// 40..600 CSS pixels, times the device pixel ratio, then 1 when the document is complete
// (else 0), joined by commas; '' without a document element.
inline const std::string kPanelSizeScript =
    "(() => { const d = document.documentElement; if (!d) return '';"
    " const height = () => { " + std::string(kPanelContentHeight) + " };"
    " const old = d.style.width; d.style.width = 'max-content';"
    " const w = Math.ceil(d.getBoundingClientRect().width); d.style.width = old;"
    " const h = Math.ceil(height()); const r = window.devicePixelRatio || 1;"
    " const ready = document.readyState === 'complete' ? 1 : 0;"
    " return [Math.min(Math.max(w, 120), 800) * r, Math.min(Math.max(h, 40), 600) * r, ready].map(Math.round).join(',');"
    " })()";
// The height probe, once the width has settled: the height alone, as above.
inline const std::string kPanelHeightScript =
    "(() => { const d = document.documentElement; if (!d) return '';"
    " const height = () => { " + std::string(kPanelContentHeight) + " };"
    " return String(Math.round(Math.min(Math.max(Math.ceil(height()), 40), 600) * (window.devicePixelRatio || 1)));"
    " })()";

// What is known of the panel page's width.
struct PanelWidth {
    enum class Kind { Unmeasured, Measured, Settled };
    Kind kind = Kind::Unmeasured;
    std::uint32_t width = 0;  // of the last full probe (Measured), or the settled one
    bool operator==(const PanelWidth&) const = default;
};

// The measured size in physical pixels.
struct PanelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PanelSize&) const = default;
};

// The whole numbers of a probe's answer (its JSON text): every leading and trailing '"'
// removed, split at commas, each piece that is a whole number of 32 bits (an optional '+',
// digits only) taken in order; other pieces skipped.
std::vector<std::uint32_t> panel_numbers(std::string_view text);

// Reads one probe's answer. A height probe needs exactly one number (the width is the
// settled one); a full probe exactly three (width, height, ready), and moves `width` on:
// Settled when it was measured before with the same width and the page is complete,
// Measured otherwise. The size, or none when the answer has the wrong shape.
std::optional<PanelSize> read_panel_probe(std::string_view text, bool height_probe, PanelWidth& width);

// The panel's rectangle under its button: `measured` or 360 x 480 points, its right edge at
// the anchor's x (never beyond the window's right edge `right`, never left of the window),
// its top 2 points under the anchor's y; points times `scale`, rounded.
ViewRect panel_rect(std::optional<PanelSize> measured, float anchor_x, float anchor_y, float right, float scale);

}  // namespace sf::webengine
