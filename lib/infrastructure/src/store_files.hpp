#pragma once
// What the file stores of a profile share: the clock of their context and the setting
// aside of a damaged file before a save replaces it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sf/infrastructure/history_files.hpp"

namespace sf::infrastructure::detail {

std::uint64_t context_now(const StoreContext& context);

// Copies `bytes` (the content of `path` that could not be read as its format) to
// "<name>.corrupt-<unix time>" beside it, a name not taken yet, then logs the warning and
// hands the window its notice. `reason` is the file's load error, which names it. The error text when the copy cannot be written: the save
// must then not replace the file.
std::expected<void, std::string> set_aside(const std::filesystem::path& path, std::string_view bytes,
                                           const StoreContext& context, std::string_view reason);

}  // namespace sf::infrastructure::detail
