#include "store_files.hpp"

#include <fmt/format.h>

#include <chrono>

#include "sf/base/log.hpp"
#include "sf/base/files.hpp"

namespace sf::storage::detail {

namespace fs = std::filesystem;

std::uint64_t context_now(const StoreContext& context) {
    if (context.clock) return context.clock->now();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {

// A name beside `path` for its set-aside copy that is not taken yet.
std::expected<fs::path, std::string> free_copy_name(const fs::path& path, const StoreContext& context) {
    const std::string base_name = path.filename().string() + ".corrupt-" + std::to_string(context_now(context));
    fs::path copy = path.parent_path() / base_name;
    std::error_code ec;
    for (int n = 2; fs::symlink_status(copy, ec).type() != fs::file_type::not_found; ++n) {
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(base::format_io_error(copy, ec));
        copy = path.parent_path() / (base_name + "-" + std::to_string(n));
    }
    return copy;
}

void tell(const fs::path& path, const fs::path& copy, const StoreContext& context, std::string_view reason) {
    base::logger("storage::stores")->warn("{}; kept as {} before replacing it", reason, base::path_text(copy));
    if (context.notices) {
        context.notices->push(fmt::format("{} could not be read and was replaced; the old file is kept as {}",
                                          base::path_text(path), base::path_text(copy)));
    }
}

}  // namespace

void tell_unreadable(const fs::path& path, const StoreContext& context, std::string_view error) {
    // The error names the file first; the notice says the cause after the name.
    const std::string name = base::path_text(path);
    std::string_view cause = error;
    if (cause.starts_with(name) && cause.substr(name.size()).starts_with(": ")) cause.remove_prefix(name.size() + 2);
    base::logger("storage::stores")->warn("{}: the window starts without it and does not write over it", error);
    if (context.notices) {
        context.notices->push_once(fmt::format(
            "{} could not be read ({}); the window starts without it and does not write over it", name, cause));
    }
}

std::expected<void, std::string> set_aside(const fs::path& path, std::string_view bytes, const StoreContext& context,
                                           std::string_view reason) {
    auto copy = free_copy_name(path, context);
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (auto written = base::write_atomically(*copy, bytes); !written) return std::unexpected(written.error().message());
    tell(path, *copy, context, reason);
    return {};
}

std::expected<void, std::string> set_aside_folder(const fs::path& path, const StoreContext& context,
                                                  std::string_view reason) {
    auto copy = free_copy_name(path, context);
    if (!copy) return std::unexpected(std::move(copy.error()));
    std::error_code ec;
    fs::rename(path, *copy, ec);
    if (ec) return std::unexpected(base::format_io_error(path, ec));
    tell(path, *copy, context, reason);
    return {};
}

}  // namespace sf::storage::detail
