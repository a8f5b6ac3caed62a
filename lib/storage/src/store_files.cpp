/*
 * Keeps damaged store files before they are replaced, and reports files that stay as they are. A
 * damaged file's bytes are written to a free "<name>.corrupt-<seconds>" copy beside it, or a
 * folder in its place is renamed to such a name. Only after that succeeds is the warning logged
 * and the window's notice pushed. When no copy can be made, callers get an error naming the data
 * file, while tell_unreadable and tell_not_set_aside warn and push their notice once.
 */
#include "store_files.hpp"

#include <fmt/format.h>

#include <chrono>

#include "sf/base/log.hpp"
#include "sf/base/files.hpp"

namespace sf::storage::detail {

namespace fs = std::filesystem;

// The context's clock wins when set, which lets the copy name's seconds be fixed.
std::uint64_t context_now(const StoreContext& context) {
    if (context.clock) return context.clock->now();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock before 1970 gives a negative count, which is clamped to 0 rather than wrapped
    // into a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {

// A name beside `path` for its set-aside copy that is not taken yet.
std::expected<fs::path, std::string> free_copy_name(const fs::path& path, const StoreContext& context) {
    const std::string base_name = path.filename().string() + ".corrupt-" + std::to_string(context_now(context));
    fs::path copy = path.parent_path() / base_name;
    std::error_code ec;
    // symlink_status makes a dangling link count as taken. If "a.json.corrupt-100" exists, the
    // loop tries "a.json.corrupt-100-2", then "-3", until a name is not found.
    for (int n = 2; fs::symlink_status(copy, ec).type() != fs::file_type::not_found; ++n) {
        // Any failure other than "not found" stops the search, so an unknown status is never taken
        // for a free name.
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(base::format_io_error(copy, ec));
        copy = path.parent_path() / (base_name + "-" + std::to_string(n));
    }
    return copy;
}

// The cause in a "{path}: {cause}" error text, or the whole text when it does not name the file.
std::string_view cause_of(const fs::path& path, std::string_view error) {
    const std::string name = base::path_text(path);
    // With path text "/p/a.json", the error "/p/a.json: bad json" gives "bad json". "/p/a.jsonx:
    // …" keeps its whole text because the name is not followed by ": ".
    if (error.starts_with(name) && error.substr(name.size()).starts_with(": ")) error.remove_prefix(name.size() + 2);
    return error;
}

void tell(const fs::path& path, const fs::path& copy, const StoreContext& context, std::string_view reason, bool folder) {
    base::logger("storage::stores")->warn("{}; kept as {} before replacing it", reason, base::path_text(copy));
    // The warning is logged even without a notice sink. push rather than push_once is used because
    // each set-aside makes a new copy worth its own notice.
    if (!context.notices) return;
    const std::string what = data_label(path, context);
    if (folder) {
        context.notices->push(fmt::format("{}: {} is a folder and was set aside as {}.", what, base::path_text(path),
                                          base::path_text(copy)));
    } else {
        context.notices->push(fmt::format("{}: {} is damaged ({}) and was set aside as {}.", what, base::path_text(path),
                                          cause_of(path, reason), base::path_text(copy)));
    }
}

}  // namespace

void tell_unreadable(const fs::path& path, const StoreContext& context, std::string_view error) {
    base::logger("storage::stores")->warn("{}: the window starts without it and does not write over it", error);
    if (context.notices) {
        context.notices->push_once(
            fmt::format("{}: {} cannot be read ({}); the window starts without it and does not write over it.",
                        data_label(path, context), base::path_text(path), cause_of(path, error)));
    }
}

void tell_not_set_aside(const fs::path& path, const StoreContext& context, std::string_view reason,
                        std::string_view copy_error) {
    base::logger("storage::stores")->warn("{}; no copy could be kept: {}", reason, copy_error);
    if (context.notices) {
        context.notices->push_once(fmt::format(
            "{}: {} is damaged ({}), and no copy of it could be written ({}); the window starts without it and does "
            "not write over it.",
            data_label(path, context), base::path_text(path), cause_of(path, reason), copy_error));
    }
}

std::expected<void, std::string> copy_aside(const fs::path& path, std::string_view bytes, const StoreContext& context,
                                            std::string_view reason) {
    auto copy = free_copy_name(path, context);
    if (!copy) return std::unexpected(std::move(copy.error()));
    // When the copy cannot be written, nothing is logged or told here; the caller decides what to
    // report.
    if (auto written = base::write_atomically(*copy, bytes); !written) return std::unexpected(written.error().message());
    tell(path, *copy, context, reason, /*folder=*/false);
    return {};
}

std::string not_set_aside_error(const fs::path& path, std::string_view copy_error) {
    return fmt::format("{}: damaged, and kept as it is: no copy of it could be written ({})", base::path_text(path),
                       copy_error);
}

std::expected<void, std::string> set_aside(const fs::path& path, std::string_view bytes, const StoreContext& context,
                                           std::string_view reason) {
    // The error names the file whose data is at stake, not the copy that could not be made.
    if (auto copied = copy_aside(path, bytes, context, reason); !copied) {
        return std::unexpected(not_set_aside_error(path, copied.error()));
    }
    return {};
}

std::expected<void, std::string> set_aside_folder(const fs::path& path, const StoreContext& context,
                                                  std::string_view reason) {
    auto copy = free_copy_name(path, context);
    if (!copy) return std::unexpected(std::move(copy.error()));
    std::error_code ec;
    // The folder is moved rather than copied, so after success nothing stands at `path` any more.
    fs::rename(path, *copy, ec);
    if (ec) return std::unexpected(base::format_io_error(path, ec));
    tell(path, *copy, context, reason, /*folder=*/true);
    return {};
}

}  // namespace sf::storage::detail
