#pragma once
// The size a window is made with. A size asked for on the command line can be anything
// (a torn-off tab carries its window's size; a hand-typed --geometry may say 50000x50000),
// and the GL driver aborts the process on a window beyond what it can draw: the size is
// held to the screen's work area, and to the viewport every GL implementation supports.

#include <optional>

namespace sf::app::platform {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Beyond this a GL implementation need not draw (the smallest viewport limit in practice).
inline constexpr int kMaxViewportSide = 16384;

// `width`, `height` and the minimum in points, `scale` pixels per point; `work_area` is the
// screen's area free of panels, in pixels, when known. The minimum gives way to the work
// area; a size that is not a number counts as the minimum; the result is at least 1x1.
PixelSize first_window_size(float width, float height, float min_width, float min_height, float scale,
                            std::optional<PixelSize> work_area);

}  // namespace sf::app::platform
