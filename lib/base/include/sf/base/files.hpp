#pragma once
// The file functions every module that keeps files uses (the profile's stores, the ad
// blocker's lists, extensions, sync, the updater, the web engine's folders): atomic
// replacement of a file, private folders, reading a file that may be missing, and the
// "{path}: {cause}" error texts.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "sf/base/errors.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/json.hpp"

namespace sf::base {

// The program's data (a profile's stores, extension lists and state, script storage, the
// sync key, the blocker's lists) is for its user alone: data files are made 0600 and the
// folders that hold them 0700, whatever the umask.
enum class FileMode : mode_t {
    OwnerOnly = 0600,  // every data file
    Shared = 0666,     // before the process's umask; for a file meant for other users
};

// Creates `folder` and every missing ancestor with mode 0700; folders that exist keep
// their mode. An error when one cannot be made or a file stands in the way.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Takes group and other access away from a folder of this user (links followed), keeping
// the owner's own bits; a missing folder, a file or another user's folder is left alone.
void tighten_folder(const std::filesystem::path& folder);

// Whether a write waits for the disk. Flushing costs milliseconds; files that change many
// times a second on the main thread (the storage areas of page scripts) skip it and keep
// the rest: readers and other processes still see the old or the whole new file, and a
// crash of the program does too; only a crash of the whole system may lose the newest
// version (file systems that replace by rename keep the old one or the new one then).
enum class Flush { Yes, No };

// Replaces `target` with `bytes` so that readers, other processes saving the same file
// and a crash at any moment see either the old file or the whole new one:
// 1. creates the parent folder with its missing ancestors (0700, create_private_folders);
// 2. writes the bytes to a new temporary file of a unique name in the same folder
//    (".{name}.{16 random hex}.tmp", created exclusively with `mode`, close-on-exec);
// 3. flushes it to the disk, renames it over the target (the target gets its mode) and
//    flushes the folder (without the two flushes with Flush::No);
// 4. on any failure removes the temporary file and leaves the target as it was.
// Errors are of kind Io, "{path}: {cause}", always with the target's path (a full disk is
// told as the target's failure, not the temporary file's). A crash between 2 and 3 can
// leave a temporary file behind.
std::expected<void, RepositoryError> write_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                           FileMode mode = FileMode::OwnerOnly, Flush flush = Flush::Yes);

// How old a temporary file of write_atomically must be before it counts as left behind by
// an interrupted save: a save that is still running is done within seconds.
inline constexpr std::chrono::seconds kInterruptedWriteAge{5 * 60};

// Removes from `folder` (not from folders below it) the temporary files of write_atomically
// that an interrupted save left behind: only names of our own form, only plain files (a
// symbolic link is neither followed nor removed), only when last written at least
// `min_age` ago. Returns how many were removed; a folder that cannot be listed is skipped.
// Meant for the one process that holds the folder's lock, at its start.
std::size_t remove_interrupted_writes(const std::filesystem::path& folder,
                                      std::chrono::seconds min_age = kInterruptedWriteAge);

// The whole file's bytes, none when it does not exist, or "{path}: {cause}" for any other
// failure.
std::expected<std::optional<std::string>, std::string> read_bytes_if_exists(const std::filesystem::path& path);

// The whole file as UTF-8 text, none when it does not exist, or "{path}: {cause}" for any
// other failure (a folder in its place, no permission, bytes that are not UTF-8).
std::expected<std::optional<std::string>, std::string> read_text_if_exists(const std::filesystem::path& path);

// "{path}: {reader's or writer's message}", the message naming line and column.
std::string format_json_error(const std::filesystem::path& path, const json::Error& error);

}  // namespace sf::base
