/*
 * Turns one window process's arguments into a CommandLine: options are matched by exact name or by
 * a name= prefix, later ones overwriting earlier ones, and the first argument that matches no
 * option becomes the start text. Text values pass through utf8, so invalid bytes are replaced
 * lossily. Geometry and the ready descriptor are parsed strictly, and a bad value leaves that
 * field empty instead of failing the whole line.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "sf/base/text.hpp"

namespace sf::app {
namespace {

// A decimal float as the usual parsers read it: optional sign, digits with an optional
// point and exponent, or inf/infinity/nan in any case. Magnitudes beyond the float range
// become infinite and tiny ones zero, as a correctly rounding parser gives them.
std::optional<float> parse_float(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars refuses a leading "+" but accepts "-": take a single "+" off by hand.
    if (text.front() == '+') {
        text.remove_prefix(1);
        // So "+", "++1" and "+-1" are all refused.
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    // from_chars would read "nan(chars)"; only the plain forms are numbers here.
    if (text.find('(') != std::string_view::npos) return std::nullopt;
    float value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    // Out of float range: the text is read again as a double to tell how far out it is, e.g.
    // "1e40" fits a double.
    if (ec == std::errc::result_out_of_range) {
        double wide = 0;
        auto [wptr, wec] = std::from_chars(text.data(), end, wide, std::chars_format::general);
        if (wptr != end) return std::nullopt;
        if (wec == std::errc::result_out_of_range) {
            const bool negative = text.front() == '-';
            // Even a double fails: the sign is kept, a magnitude decimal_below_one accepts becomes
            // zero and any other becomes infinity.
            if (base::decimal_below_one(text)) return negative ? -0.0f : 0.0f;
            return negative ? -INFINITY : INFINITY;
        }
        return static_cast<float>(wide);  // overflows to infinity, underflows to zero
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

std::string utf8(std::string_view arg) {
    return base::is_valid_utf8(arg) ? std::string(arg) : base::lossy_utf8(arg);
}

}  // namespace

std::optional<application::WindowGeometry> parse_geometry(std::string_view value) {
    std::array<float, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        const std::string_view piece =
            value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // A fifth piece is refused before it is parsed.
        if (count == numbers.size()) return std::nullopt;
        const auto number = parse_float(base::trim(piece));
        // Infinities and NaN parse but are refused; an empty piece, as in "1,,2,3", fails to
        // parse.
        if (!number || !std::isfinite(*number)) return std::nullopt;
        numbers[count++] = std::clamp(*number, -kGeometryLimit, kGeometryLimit);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Fewer than four pieces are refused too.
    if (count != numbers.size()) return std::nullopt;
    application::WindowGeometry g{numbers[0], numbers[1], numbers[2], numbers[3]};
    // A width or height of 0 or below gives no geometry.
    if (!(g.width > 0) || !(g.height > 0)) return std::nullopt;
    return g;
}

namespace {

std::optional<int> parse_ready_fd(std::string_view value) {
    int fd = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
    // A negative number, trailing text, or descriptors 0 to 2 give none.
    if (error != std::errc() || end != value.data() + value.size() || fd < 3) return std::nullopt;
    return fd;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--profile") {
            // A trailing --profile without a value clears any earlier profile rather than keeping
            // it.
            if (i + 1 < args.size()) {
                line.profile = utf8(args[++i]);
            } else {
                line.profile.reset();
            }
        } else if (arg.starts_with("--profile=")) {
            line.profile = utf8(arg.substr(10));
        } else if (arg == "--private") {
            line.private_window = true;
        } else if (arg == "--tab-window") {
            line.tab_window = true;
        } else if (arg.starts_with("--geometry=")) {
            // An invalid value also clears an earlier valid geometry, since the last occurrence
            // wins.
            line.geometry = parse_geometry(arg.substr(11));
        } else if (arg.starts_with("--ready-fd=")) {
            line.ready_fd = parse_ready_fd(arg.substr(11));
        } else if (!line.start) {
            line.start = utf8(arg);
        }
    }
    return line;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string_view> args;
    // argv[0], the program name, is skipped.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse_command_line(std::span<const std::string_view>(args));
}

}  // namespace sf::app
