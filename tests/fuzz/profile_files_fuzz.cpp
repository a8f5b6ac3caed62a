// A profile's data files on arbitrary bytes: the readers of history.json, bookmarks.json,
// session.json and settings.toml never crash, settings they accept are written back to a
// document that reads as the same settings, and the records the loaders read straight from
// the text are those of the whole document read as a tree, or its error word for word.
#include <cstdint>
#include <cstdlib>

#include "sf/base/json.hpp"
#include "sf/base/text.hpp"
#include "sf/storage/history_files.hpp"
#include "sf/storage/session_file.hpp"
#include "sf/storage/settings_file.hpp"

namespace {

template <typename T>
void read_alike(std::string_view text) {
    const auto tree = sf::base::json::from_text<T>(text);
    const auto direct = sf::base::json::from_text_direct<T>(text);
    if (tree.has_value() != direct.has_value()) std::abort();
    if (tree && !(*tree == *direct)) std::abort();
    if (!tree && tree.error().message != direct.error().message) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sf::storage;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto history = sf::base::json::from_text<HistoryFile>(text)) {
        (void)visits_from_dtos(std::move(history->visits));
    }
    if (auto bookmarks = sf::base::json::from_text<BookmarksDto>(text)) {
        const std::string again = BookmarksDto::from_bookmarks(std::move(*bookmarks).into_bookmarks()).serialize();
        if (!sf::base::json::from_text<BookmarksDto>(again)) std::abort();
    }
    (void)sf::base::json::from_text<SessionFile>(text);
    read_alike<HistoryFile>(text);
    read_alike<BookmarksDto>(text);
    read_alike<SessionFile>(text);
    if (sf::base::is_valid_utf8(text)) {
        if (auto settings = settings_from_toml(text)) {
            auto written = settings_to_toml(*settings);
            if (!written) std::abort();
            auto back = settings_from_toml(*written);
            if (!back || !(*back == *settings)) std::abort();
        }
    }
    return 0;
}
