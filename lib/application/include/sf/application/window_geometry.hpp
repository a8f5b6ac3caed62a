#pragma once
// Where a window goes on the screen: what the command line gives a new window and what a
// torn-off tab's window is started with.

namespace sf::application {

// Position and inner size of the window in logical points.
struct WindowGeometry {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

}  // namespace sf::application
