#pragma once
// The QR code of a group's pairing code, as the sync panel draws it beside the code: made
// once per key (not per frame), as a matrix of modules the panel paints itself.

#include "sf/sync/sync_config.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sf::sync {

// A square of modules, row by row from the top left.
struct QrMatrix {
    int size = 0;                 // modules per side
    std::vector<std::uint8_t> dark;  // size * size entries, 1 for a dark module

    bool is_dark(int column, int row) const noexcept {
        return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(column)] != 0;
    }
    bool operator==(const QrMatrix&) const = default;
};

// A standard QR code (not Micro QR) of the text at error-correction level M in the
// smallest version that holds it. Letters keep their case: the encoder chooses its
// segments from 8-bit and the denser modes, so that the lower-case QR prefix survives
// while the upper-case code may go in alphanumeric mode. The error is the encoder's.
std::expected<QrMatrix, std::string> encode_qr(std::string_view text);

// The QR code of pairing_qr_payload: the prefix followed by the pairing code.
std::expected<QrMatrix, std::string> pairing_qr_matrix(const SyncKey& key);

// Modules painted around the code on every side, white.
inline constexpr int kQrQuietModules = 2;

// Side of one module in points: the available width (at most 240 points) divided by the
// modules and the quiet zone on both sides, rounded down, never below 2.
int qr_module_size(float available_width, int modules) noexcept;

}  // namespace sf::sync
