#pragma once
// The pointer's shapes: the one ImGui asks for, as the window's own cursor kinds, and their
// X cursors (the desktop's cursor theme first, the core cursor font when it lacks one).

#include <imgui.h>

#include <map>

#include "platform/runner.hpp"

namespace sf::app::platform {

Cursor cursor_of(ImGuiMouseCursor cursor);

// The X cursors of one connection, made on first use and freed with the object.
class XCursors {
public:
    explicit XCursors(_XDisplay* display) : display_(display) {}
    ~XCursors();
    XCursors(const XCursors&) = delete;
    XCursors& operator=(const XCursors&) = delete;

    unsigned long get(Cursor cursor);

private:
    _XDisplay* display_;
    std::map<Cursor, unsigned long> made_;
};

}  // namespace sf::app::platform
