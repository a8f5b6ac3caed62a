#pragma once
// A file of the profile that could not be read as its format is never replaced silently:
// before anything replaces it, its bytes are copied to "<name>.corrupt-<unix time>" beside
// it (a name not taken yet), a warning names the copy and the window gets a notice. The
// history, bookmarks, session and settings stores do this inside their saves, and the
// stores of a window that writes the profile do it already when they load at start (the
// file is then moved out of the way, so that the window starts on an empty record and the
// user hears of it at once); other files of the profile (sync settings, extension state)
// call set_aside_if_damaged before writing.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sf/base/errors.hpp"
#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "sf/storage/store_context.hpp"

namespace sf::storage {

// What is wrong with a file's bytes (its load error, naming the file), or none when they
// read as the file's format.
using FileProblem = std::function<std::optional<std::string>(std::string_view bytes)>;

// Copies `bytes`, which `reason` says cannot be read, aside (see above). The error (Io)
// when the copy cannot be written: the caller must then not replace the file.
std::expected<void, base::RepositoryError> set_aside_damaged(const std::filesystem::path& path, std::string_view bytes,
                                                   const StoreContext& context, std::string_view reason);

// Before `path` is replaced: sets its bytes aside when the file is there and `problem`
// finds fault with them. An error when the file cannot be read (other than missing) or the
// copy cannot be written (Io): the caller must then not replace the file.
std::expected<void, base::RepositoryError> set_aside_if_damaged(const std::filesystem::path& path, const FileProblem& problem,
                                                      const StoreContext& context);

// For a load: the file's bytes, none when it is missing. With `context.set_aside_on_load`,
// a folder in the file's place is renamed to a free "<name>.corrupt-<unix time>" (kept
// whole, with the warning and the notice) and the file then counts as missing. Any other
// failure is an I/O error.
std::expected<std::optional<std::string>, base::RepositoryError> read_for_load(const std::filesystem::path& path,
                                                                     const StoreContext& context);

// A load found the file's `bytes` damaged (`reason`, its load error, names the file). With
// `context.set_aside_on_load` they are copied aside and the file is removed, unless it
// changed meanwhile, so that the load goes on as if it were missing. The error for the
// load to return otherwise: `reason` as the file's damage, or why the copy could not be
// written as an I/O error.
std::expected<void, base::RepositoryError> set_aside_on_load(const std::filesystem::path& path, std::string_view bytes,
                                                   const StoreContext& context, std::string_view reason);

// For a load: the file's `bytes` as its record (strict JSON), or none when they are damaged
// and were set aside (set_aside_on_load); the load error otherwise.
template <typename T>
std::expected<std::optional<T>, base::RepositoryError> parse_for_load(const std::filesystem::path& path, std::string_view bytes,
                                                            const StoreContext& context) {
    std::string problem;
    if (!base::is_valid_utf8(bytes)) {
        problem = base::format_io_error(path, base::kInvalidUtf8Message);
    } else if (auto record = base::json::from_text_direct<T>(bytes)) {
        return std::optional<T>(std::move(*record));
    } else {
        problem = base::format_json_error(path, record.error());
    }
    if (auto kept = set_aside_on_load(path, bytes, context, problem); !kept) return std::unexpected(std::move(kept.error()));
    return std::optional<T>();
}

// What the file holds, as the notices about it name it: the context's label when it gives
// one, else by its file name ("Open tabs" for session.json, "Bookmarks", "History",
// "Settings", "List of extensions", "List of user scripts", "Sync settings", "List of
// profiles"), else "Data of the profile".
std::string data_label(const std::filesystem::path& path, const StoreContext& context);

// Whether a copy of the file set aside earlier ("<name>.corrupt-…") lies beside it.
bool has_set_aside_copy(const std::filesystem::path& path);

}  // namespace sf::storage
