/*
 * Works out the pixel size a window is created with, one side at a time. Each side is clamped to
 * at least the minimum, then to 1, then to the work area and the GL viewport limit.
 */
#include "platform/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace sf::app::platform {

namespace {

// For example, width NaN, minimum 300 and scale 2 give 600. Width 50000, minimum 300, scale 1 and
// a limit of 1920 give 1920.
int side(float asked, float minimum, float scale, std::optional<int> limit) {
    double points = std::isnan(asked) ? minimum : std::max(asked, minimum);
    // A minimum that is NaN or below 1 still yields at least one point.
    if (std::isnan(points) || points < 1) points = 1;
    // A scale that is NaN, infinite, zero or negative counts as 1.
    double pixels = std::round(points * (std::isfinite(scale) && scale > 0 ? scale : 1.0));
    int bound = kMaxViewportSide;
    if (limit && *limit > 0) bound = std::min(bound, *limit);
    pixels = std::clamp(pixels, 1.0, static_cast<double>(bound));
    return static_cast<int>(pixels);
}

}  // namespace

PixelSize first_window_size(float width, float height, float min_width, float min_height, float scale,
                            std::optional<PixelSize> work_area) {
    return PixelSize{side(width, min_width, scale, work_area ? std::optional(work_area->width) : std::nullopt),
                     side(height, min_height, scale, work_area ? std::optional(work_area->height) : std::nullopt)};
}

}  // namespace sf::app::platform
