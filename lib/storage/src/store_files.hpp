#pragma once
// What the file stores of a profile share: the clock of their context, the strict reading
// and atomic writing of a record file, and the setting aside of a damaged file before a
// save replaces it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sf/base/errors.hpp"
#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::storage::detail {

std::uint64_t context_now(const StoreContext& context);

// Copies `bytes` (the content of `path` that could not be read as its format) to
// "<name>.corrupt-<unix time>" beside it, a name not taken yet, then logs the warning and
// hands the window its notice, which names the data (data_label), says what became of the
// file and where the copy is. `reason` is the file's load error, which names it. The error
// when the copy cannot be written: "{path}: damaged, and kept as it is: no copy of it could
// be written ({why})"; the save must then not replace the file.
std::expected<void, std::string> set_aside(const std::filesystem::path& path, std::string_view bytes,
                                           const StoreContext& context, std::string_view reason);

// set_aside, but the error is only why the copy could not be written.
std::expected<void, std::string> copy_aside(const std::filesystem::path& path, std::string_view bytes,
                                            const StoreContext& context, std::string_view reason);

// The error of set_aside when the copy could not be written (`copy_error`).
std::string not_set_aside_error(const std::filesystem::path& path, std::string_view copy_error);

// Renames the folder that stands in the place of the file `path` to a free
// "<name>.corrupt-<unix time>" beside it, then logs the warning and hands the window its
// notice. `reason` is the load error the folder caused.
std::expected<void, std::string> set_aside_folder(const std::filesystem::path& path, const StoreContext& context,
                                                  std::string_view reason);

// Tells the window that `path` is there but could not be read (`error`, the read's
// "{path}: {cause}" text), so that it starts without it and never writes over it: a warning
// and, once per file and cause, a notice.
void tell_unreadable(const std::filesystem::path& path, const StoreContext& context, std::string_view error);

// Tells the window that `path` is damaged (`reason`, its load error) but stays as it is, as
// no copy of it could be written (`copy_error`): the window starts without it and never
// writes over it. A warning and, once per file and cause, a notice.
void tell_not_set_aside(const std::filesystem::path& path, const StoreContext& context, std::string_view reason,
                        std::string_view copy_error);

// A file's bytes as its record; the error is the file's load error text (its damage).
template <typename T>
std::expected<T, std::string> parse_file(const std::filesystem::path& path, std::string_view bytes) {
    if (!base::is_valid_utf8(bytes)) return std::unexpected(base::format_io_error(path, base::kInvalidUtf8Message));
    auto record = base::json::from_text_direct<T>(bytes);
    if (!record) return std::unexpected(base::format_json_error(path, record.error()));
    return std::move(*record);
}

// The record in the file: none when missing; an I/O error when it cannot be read, a
// damaged one when it does not read as its format.
template <typename T>
std::expected<std::optional<T>, base::RepositoryError> load_file(const std::filesystem::path& path) {
    auto bytes = base::read_bytes_if_exists(path);
    if (!bytes) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(bytes.error())));
    if (!bytes->has_value()) return std::optional<T>();
    auto record = parse_file<T>(path, **bytes);
    if (!record) return std::unexpected(base::RepositoryError(base::ErrorKind::Damaged, std::move(record.error())));
    return std::optional<T>(std::move(*record));
}

// The record in the file for a load: none when missing, or when it was damaged and the
// context set it aside (see set_aside_on_load in sf/storage/damaged_files.hpp); the load
// error otherwise.
template <typename T>
std::expected<std::optional<T>, base::RepositoryError> load_file(const std::filesystem::path& path,
                                                                 const StoreContext& context);

// What a save starts from, given the file's bytes (none when it is missing): the record in the file (an empty one when the file is missing;
// none when it is damaged, after it has been set aside), or the read error that stops the
// save, so that a file that cannot be read is never replaced.
template <typename T>
std::expected<std::optional<T>, base::RepositoryError> record_for_save(const std::filesystem::path& path,
                                                                       const std::optional<std::string>& bytes,
                                                                       const StoreContext& context) {
    if (!bytes) return std::optional<T>(T{});
    auto record = parse_file<T>(path, *bytes);
    if (record) return std::optional<T>(std::move(*record));
    if (auto kept = set_aside(path, *bytes, context, record.error()); !kept) {
        return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(kept.error())));
    }
    return std::optional<T>();
}

// record_for_save of the file's bytes as they are now.
template <typename T>
std::expected<std::optional<T>, base::RepositoryError> load_for_save(const std::filesystem::path& path,
                                                                     const StoreContext& context) {
    auto bytes = base::read_bytes_if_exists(path);
    if (!bytes) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(bytes.error())));
    return record_for_save<T>(path, *bytes, context);
}

// Replaces the file with `text` (see write_atomically).
inline std::expected<void, base::RepositoryError> write_file(const std::filesystem::path& path, const std::string& text) {
    return base::write_atomically(path, text);
}

}  // namespace sf::storage::detail

#include "sf/storage/damaged_files.hpp"

template <typename T>
std::expected<std::optional<T>, sf::base::RepositoryError> sf::storage::detail::load_file(
    const std::filesystem::path& path, const StoreContext& context) {
    auto bytes = read_for_load(path, context);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!bytes->has_value()) return std::optional<T>();
    auto record = parse_for_load<T>(path, **bytes, context);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::move(*record);
}
