#pragma once
// Helpers of the relaunch tests: copies of the recorder program and reading its record.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace sf::updater::relaunch_test {

inline std::filesystem::path copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
    return to;
}

// The record the started program writes, once it is complete.
inline std::optional<std::string> wait_for_record(const std::filesystem::path& record,
                                                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(record)) return sf::test::read_file(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace sf::updater::relaunch_test
