// Plays the browser after an install: records its own path as main does, renames the
// file given as argument over its own executable, then relaunches as the entry does.
#include <cstdio>
#include <filesystem>

#include "sf/updater/post_exit.hpp"
#include "sf/updater/staging.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sf::updater::remove_stale_staging();
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return 3;
    std::filesystem::rename(argv[1], self, ec);
    if (ec) return 4;
    auto result = sf::updater::run_post_exit_action(sf::updater::PostExitAction::relaunch());
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
