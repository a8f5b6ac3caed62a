#pragma once
// What panels write while they draw: their own inputs and show flags, kept across frames.

#include "sf/application/address_field.hpp"
#include "sf/application/panel_rules.hpp"
#include "chrome/bookmarks_row.hpp"
#include "chrome/side_panel_state.hpp"
#include "chrome/sync_section.hpp"

namespace sf::app::chrome {

// What panels write while they draw: their own inputs and show flags.
struct ChromeState {
    application::AddressFieldState address_field;
    PanelInputs panel_inputs;
    float side_panel_width = 320;  // dragged by the user, at least 220
    application::HistoryRows history_rows;  // the History section's rows, kept until the filter or the visits change
    PairingCodeCache pairing_codes;  // the Sync section's code and QR code, kept per key
    BookmarksRowLayout bookmarks_row;  // the bookmarks bar's labels and widths, kept per revision
};

}  // namespace sf::app::chrome
