/*
 * Encodes text as a QR module matrix using libqrencode at error-correction level M in 8-bit mode,
 * and chooses an on-screen pixel size for each module. The matrix is width by width booleans in
 * row order; a unique_ptr frees the library's code on every return path.
 */
#include "sf/sync/sync_qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <system_error>

namespace sf::sync {
namespace {

struct QrFree {
    void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};

}  // namespace

std::expected<QrMatrix, std::string> encode_qr(std::string_view text) {
    const std::string terminated(text);
    // The library takes a C string, so an embedded NUL would silently cut the text short. Such
    // text is refused instead.
    if (terminated.find('\0') != std::string::npos) return std::unexpected(std::string("text with a NUL character"));
    // errno is cleared first so that a failure with no errno set can be reported with a generic
    // message.
    errno = 0;
    const std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, /*casesensitive=*/1));
    if (!code) {
        const int error = errno;
        return std::unexpected(error != 0 ? std::error_code(error, std::generic_category()).message()
                                          : std::string("QR encoding failed"));
    }
    QrMatrix matrix;
    matrix.size = code->width;
    const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(count);
    // The lowest bit of each byte is the module's colour; the others describe its role.
    for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = code->data[i] & 1u;
    return matrix;
}

std::expected<QrMatrix, std::string> pairing_qr_matrix(const SyncKey& key) { return encode_qr(pairing_qr_payload(key)); }

// The width is capped at 240 and shared among the modules plus a quiet zone on each side. The
// result is never below 2 pixels, and that floor is also returned for a width that is zero,
// negative or NaN. For example, 33 modules across at full width gives floor(240 / 33) = 7.
int qr_module_size(float available_width, int modules) noexcept {
    const float width = std::min(available_width, 240.0f);
    const int across = modules + 2 * kQrQuietModules;
    if (across <= 0 || !(width > 0.0f)) return 2;
    return std::max(static_cast<int>(std::floor(width / static_cast<float>(across))), 2);
}

}  // namespace sf::sync
