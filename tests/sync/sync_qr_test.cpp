// The pairing code's QR code: painted the way the sync panel paints it (white square, a
// 2-module quiet zone, black modules), written as a PNG and read back by a real scanner
// (zbarimg), it gives the lower-case prefix followed by exactly the code.
#include "sf/sync/sync_qr.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <memory>

using namespace sf::sync;

namespace {

// Grey pixels of the panel's square: (n + 4) * s on a side.
std::vector<std::uint8_t> paint(const QrMatrix& m, int module_size) {
    const int side = (m.size + 2 * kQrQuietModules) * module_size;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0xff);
    for (int r = 0; r < m.size; ++r) {
        for (int c = 0; c < m.size; ++c) {
            if (!m.is_dark(c, r)) continue;
            for (int y = 0; y < module_size; ++y) {
                for (int x = 0; x < module_size; ++x) {
                    const int px = (c + kQrQuietModules) * module_size + x;
                    const int py = (r + kQrQuietModules) * module_size + y;
                    pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(side) + static_cast<std::size_t>(px)] = 0;
                }
            }
        }
    }
    return pixels;
}

std::string scan(const std::filesystem::path& png) {
    const std::string command = "zbarimg --raw -q '" + png.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "(zbarimg did not start)";
    std::string out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

}  // namespace

TEST(PairingQr, ScansToThePrefixAndExactlyTheCode) {
    sf::test::TempDir dir;
    for (int i = 0; i < 3; ++i) {
        const SyncKey key = generate_sync_key();
        const auto matrix = pairing_qr_matrix(key);
        ASSERT_TRUE(matrix) << matrix.error();
        // 86 characters at level M: the smallest version that holds them, with the code in
        // the denser alphanumeric mode, is version 5.
        EXPECT_EQ(matrix->size, 37);
        ASSERT_EQ(matrix->dark.size(), 37u * 37u);

        for (const int module_size : {2, 5}) {
            const auto pixels = paint(*matrix, module_size);
            const int side = (matrix->size + 4) * module_size;
            const auto png = dir / ("qr-" + std::to_string(i) + "-" + std::to_string(module_size) + ".png");
            ASSERT_NE(stbi_write_png(png.c_str(), side, side, 1, pixels.data(), side), 0);
            EXPECT_EQ(scan(png), "sailingfireflies-sync:" + format_pairing_code(key) + "\n") << "module size " << module_size;
        }
    }
}

TEST(PairingQr, IsMadeAlikeForTheSameKeyAndKeepsCase) {
    const SyncKey key = generate_sync_key();
    EXPECT_EQ(pairing_qr_matrix(key).value(), pairing_qr_matrix(key).value());
    EXPECT_NE(encode_qr("sailingfireflies-sync:AB").value(), encode_qr("SAILINGFIREFLIES-SYNC:AB").value());
    EXPECT_FALSE(encode_qr(std::string(4000, 'x')));  // more than any version holds
}

TEST(PairingQr, ModuleSizeFollowsTheAvailableWidth) {
    struct Case {
        float width;
        int modules;
        int size;
    };
    for (const Case c : {Case{240, 37, 5}, Case{1000, 37, 5}, Case{200, 37, 4}, Case{164, 37, 4}, Case{163, 37, 3},
                         Case{40, 37, 2}, Case{0, 37, 2}, Case{-5, 37, 2}, Case{240, 21, 9}}) {
        EXPECT_EQ(qr_module_size(c.width, c.modules), c.size) << c.width << " " << c.modules;
    }
}
