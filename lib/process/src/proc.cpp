/*
 * Reads /proc to name a process's command and parent and to list this process's children.
 * child_processes reads each thread's children file first, and falls back to checking every
 * numbered /proc entry's parent with process_entry only when no such file could be opened.
 */
#include "sf/process/proc.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace sf::process {

namespace {

// Calls fn with each entry name of folder that is wholly a positive decimal number, so "1234"
// passes but "self", "12a" and "0" do not; a folder that cannot be opened yields nothing.
template <typename Fn>
void for_each_number_in(const char* folder, Fn&& fn) {
    DIR* dir = ::opendir(folder);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long value = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && value > 0) fn(value);
    }
    ::closedir(dir);
}

}  // namespace

std::optional<ProcessEntry> process_entry(pid_t pid) {
    const std::string path = fmt::format("/proc/{}/stat", pid);
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    char buffer[512] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string_view stat(buffer, n);
    const auto open = stat.find('(');
    // The last ')' is taken, so a name such as "a) b" is kept whole.
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessEntry entry;
    entry.command = std::string(stat.substr(open + 1, close - open - 1));
    // ") S 1234 ...": the state, then the parent's id.
    const std::string_view rest = stat.substr(close + 1);
    // rest starts " S 1234": searching from 1 skips the leading space and finds the one before the
    // parent, so strtol reads 1234; with no such space the parent stays 0.
    const auto space = rest.find(' ', 1);
    if (space != std::string_view::npos) entry.parent = static_cast<pid_t>(std::strtol(rest.data() + space, nullptr, 10));
    return entry;
}

std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    bool listed = false;
    for_each_number_in("/proc/self/task", [&](long task) {
        const std::string path = fmt::format("/proc/self/task/{}/children", task);
        std::FILE* file = std::fopen(path.c_str(), "re");
        if (!file) return;
        listed = true;
        long pid = 0;
        while (std::fscanf(file, "%ld", &pid) == 1) children.push_back(static_cast<pid_t>(pid));
        std::fclose(file);
    });
    // One readable children file is enough, even when every file is empty.
    if (listed) return children;
    const pid_t self = ::getpid();
    for_each_number_in("/proc", [&](long pid) {
        if (auto entry = process_entry(static_cast<pid_t>(pid)); entry && entry->parent == self)
            children.push_back(static_cast<pid_t>(pid));
    });
    return children;
}

}  // namespace sf::process
