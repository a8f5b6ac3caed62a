#pragma once
// Moves and resizes of the undecorated window, left to the window manager through
// _NET_WM_MOVERESIZE.

#include "platform/runner.hpp"

namespace sf::app::platform {

// _NET_WM_MOVERESIZE's number for a move, and for a resize from each edge.
inline constexpr long kWindowManagerMove = 8;
long window_manager_direction(ResizeDirection direction) noexcept;

// Asks the window manager to move or resize `window` from where the pointer is, as if the
// primary button had been pressed on its frame. The press that started this holds an
// implicit grab the window manager needs: it is given up. False when the pointer is not
// on the window's screen.
bool ask_window_manager_to_move_resize(_XDisplay* display, unsigned long window, long direction);

}  // namespace sf::app::platform
