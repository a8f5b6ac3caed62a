#include "sf/storage/damaged_files.hpp"

#include "sf/storage/files.hpp"
#include "store_files.hpp"

namespace sf::storage {

std::expected<void, std::string> set_aside_damaged(const std::filesystem::path& path, std::string_view bytes,
                                                   const StoreContext& context, std::string_view reason) {
    return detail::set_aside(path, bytes, context, reason);
}

std::expected<void, std::string> set_aside_if_damaged(const std::filesystem::path& path, const FileProblem& problem,
                                                      const StoreContext& context) {
    auto bytes = read_bytes_if_exists(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!bytes->has_value()) return {};
    const std::optional<std::string> fault = problem(**bytes);
    if (!fault) return {};
    return detail::set_aside(path, **bytes, context, *fault);
}

}  // namespace sf::storage
