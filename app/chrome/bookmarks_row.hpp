#pragma once
// The bookmarks bar's layout cache, which holds measured widths.

#include <cstdint>
#include <string>
#include <vector>

namespace sf::app::chrome {

// The row's labels and where each button lies, kept until the bookmarks or the fonts
// change: a profile holds thousands of bookmarks, and a frame measures none of them again
// and submits only the buttons that can be seen.
struct BookmarksRowLayout {
    // One line each, shortened to the bar's length.
    std::vector<std::string> labels;
    // Each button's left edge from the row's start, then the row's width at the end.
    std::vector<float> edges;
    // Per label, a hash of the address and title it was made from, and its button's width:
    // a new revision measures only the bookmarks that are new or changed (Ctrl+D adds one
    // to thousands).
    std::vector<std::uint64_t> keys;
    std::vector<float> widths;
    // What the layout was made for.
    std::uint64_t revision = 0;
    std::uint64_t font_builds = 0;
    float font_size = 0;
    bool valid = false;
};

}  // namespace sf::app::chrome
