#pragma once
// File handling shared by the extension modules: whole files with the system's error text
// alone (the callers put their own name in front), byte-order marks at the start of
// manifests and catalogues, and dropping a half-made install.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sf::extensions::detail {

// The whole file; the error is the system's text ("No such file or directory (os error 2)").
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);
// The rest of an open file (the descriptor stays open); the error is the system's text.
std::expected<std::string, std::string> read_descriptor_bytes(int fd);
// The same, and the bytes must be UTF-8 ("stream did not contain valid UTF-8").
std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path);

// Drops every U+FEFF at the start, however many there are.
std::string_view strip_leading_boms(std::string_view text) noexcept;

// Removes the file or folder with everything in it, if it can; nothing is reported.
void remove_quietly(const std::filesystem::path& path);

}  // namespace sf::extensions::detail
