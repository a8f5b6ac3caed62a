#include "platform/code_pages.hpp"

#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace sf::app::platform {
namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool candidate = false;  // read-only, private, of a wanted file
    bool own_pages = false;  // any page written, swapped or anonymous
    std::size_t rss = 0;
};

std::optional<std::uintptr_t> hex(std::string_view text) {
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::size_t kib(std::string_view rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::size_t value = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return value * 1024;
}

// "start-end perms offset dev inode   path"
std::optional<Mapping> header(std::string_view line, const std::function<bool(std::string_view)>& wanted) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return std::nullopt;
    const auto start = hex(line.substr(0, dash));
    const auto end = hex(line.substr(dash + 1, space - dash - 1));
    if (!start || !end) return std::nullopt;
    Mapping m{*start, *end};
    std::string_view rest = line.substr(space + 1);
    const std::string_view perms = rest.substr(0, rest.find(' '));
    // Five fields before the path; the path itself may hold spaces.
    std::size_t field = 0;
    std::size_t i = 0;
    while (i < rest.size() && field < 4) {
        if (rest[i] == ' ') {
            ++field;
            while (i < rest.size() && rest[i] == ' ') ++i;
        } else {
            ++i;
        }
    }
    std::string_view path = field == 4 ? rest.substr(i) : std::string_view{};
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
    m.candidate = perms.size() == 4 && perms[1] == '-' && perms[3] == 'p' && path.starts_with('/') &&
                  !path.ends_with(" (deleted)") && wanted(path);
    return m;
}

bool give_back(const Mapping& m, CodePagesReleased& released) {
    if (!m.candidate || m.own_pages || m.rss == 0) return false;
    if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) != 0) return false;
    ++released.mappings;
    released.bytes += m.rss;
    return true;
}

}  // namespace

CodePagesReleased release_code_pages(std::string_view smaps, const std::function<bool(std::string_view)>& wanted) {
    CodePagesReleased released;
    std::optional<Mapping> current;
    while (!smaps.empty()) {
        const auto eol = smaps.find('\n');
        const std::string_view line = smaps.substr(0, eol);
        smaps = eol == std::string_view::npos ? std::string_view{} : smaps.substr(eol + 1);
        const auto colon = line.find(':');
        const auto space = line.find(' ');
        // Field lines are "Name:   value kB"; a header's first field holds no colon.
        if (colon != std::string_view::npos && (space == std::string_view::npos || colon < space)) {
            if (!current) continue;
            const std::string_view key = line.substr(0, colon);
            const std::string_view value = line.substr(colon + 1);
            if (key == "Rss") {
                current->rss = kib(value);
            } else if (key == "Private_Dirty" || key == "Shared_Dirty" || key == "Anonymous" || key == "Swap") {
                if (kib(value) != 0) current->own_pages = true;
            }
            continue;
        }
        if (current) give_back(*current, released);
        current = header(line, wanted);
    }
    if (current) give_back(*current, released);
    return released;
}

CodePagesReleased release_code_pages(const std::function<bool(std::string_view)>& wanted) {
    std::ifstream file("/proc/self/smaps", std::ios::binary);
    if (!file) return {};
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return release_code_pages(text, wanted);
}

bool gl_compiler_library(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name.starts_with("libLLVM") || name.ends_with("_dri.so");
}

bool code_run_in_bursts(std::string_view path, std::string_view program) {
    return gl_compiler_library(path) || (!program.empty() && path == program);
}

}  // namespace sf::app::platform
