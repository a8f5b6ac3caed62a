#pragma once
// File handling shared by the extension modules: whole files with the system's error text
// alone (the callers put their own name in front), byte-order marks at the start of
// manifests and catalogues, writing whole buffers, and dropping a half-made install.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sf/application/install_error.hpp"
#include "sf/base/errors.hpp"
#include "sf/net/http.hpp"

namespace sf::extensions::detail {

// The whole file; the error is the system's text ("No such file or directory (os error 2)"),
// NotFound for a missing file, else Io.
std::expected<std::string, base::RepositoryError> read_file_bytes(const std::filesystem::path& path);
// The rest of an open file (the descriptor stays open); the error is the system's text (Io).
std::expected<std::string, base::RepositoryError> read_descriptor_bytes(int fd);
// The same, and the bytes must be UTF-8 ("stream did not contain valid UTF-8", Damaged).
std::expected<std::string, base::RepositoryError> read_file_text(const std::filesystem::path& path);

// The kind of an install whose download failed: Refused for an address the HTTP client
// does not go to (plain http elsewhere, a redirect away from https, no web address),
// Download for anything else.
application::InstallErrorKind download_failure_kind(const net::http::Error& error) noexcept;

// Drops every U+FEFF at the start, however many there are.
std::string_view strip_leading_boms(std::string_view text) noexcept;

// Removes the file or folder with everything in it, if it can; nothing is reported.
void remove_quietly(const std::filesystem::path& path);

// What tells one version of a file on disk from another: a file replaced by a rename has
// another inode, one written in place another size or change time.
struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified_ns = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
// The file's stamp (links followed); none when it cannot be looked at (missing, say).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace sf::extensions::detail
