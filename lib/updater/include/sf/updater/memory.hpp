#pragma once
// The updater's two small memory files in a window's data folder ("last_update_check"
// and "skipped_version") and the clock they are written with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sf::updater {

inline constexpr std::string_view kLastUpdateCheckFile = "last_update_check";
inline constexpr std::string_view kSkippedVersionFile = "skipped_version";

// Whole seconds since the Unix epoch; 0 when the clock reads before it.
std::uint64_t unix_now();

// The file's text with White_Space trimmed at both ends; none when the file is missing,
// unreadable, not UTF-8 or empty after trimming.
std::optional<std::string> read_memory_file(const std::filesystem::path& data_dir, std::string_view name);

// "last_update_check" as an unsigned decimal number (a leading "+" allowed); none for
// anything else.
std::optional<std::uint64_t> read_last_update_check(const std::filesystem::path& data_dir);

// Creates the folder with its parents, then creates or truncates the file and writes the
// text (not atomically: a torn file only makes the next check due). Failures are logged
// at debug level under "updater::memory" and otherwise ignored.
void write_memory_file(const std::filesystem::path& data_dir, std::string_view name, std::string_view text);

}  // namespace sf::updater
