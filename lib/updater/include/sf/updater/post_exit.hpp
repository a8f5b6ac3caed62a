#pragma once
// What the process does after its window has closed to finish an update, the slot in
// which the window hands it to the entry, and the running program's recorded path.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sf/updater/errors.hpp"
#include "sf/updater/platform.hpp"

namespace sf::updater {

struct PostExitAction {
    enum class Kind {
        Relaunch,            // start the program again
        RunMsi,              // run a downloaded Windows installer (never chosen on Linux)
        RunMsiThenRelaunch,  // the same, then start the program again (never chosen on Linux)
    };
    Kind kind = Kind::Relaunch;
    std::filesystem::path installer;  // RunMsi and RunMsiThenRelaunch only

    static PostExitAction relaunch() { return {Kind::Relaunch, {}}; }
    static PostExitAction run_msi(std::filesystem::path p) { return {Kind::RunMsi, std::move(p)}; }
    static PostExitAction run_msi_then_relaunch(std::filesystem::path p) {
        return {Kind::RunMsiThenRelaunch, std::move(p)};
    }
    bool operator==(const PostExitAction&) const = default;
};

// "Relaunch", "RunMsi(\"C:\\\\x.msi\")": the form the entry's failure line names.
std::string debug_text(const PostExitAction& action);

// The cell shared between the entry and the window; copies share one cell. The window's
// closing callback puts the pending action in, the entry takes it out after the loop.
class PostExitSlot {
public:
    PostExitSlot() : cell_(std::make_shared<Cell>()) {}

    // Replaces what the slot holds (an empty action included).
    void put(std::optional<PostExitAction> action) const {
        std::lock_guard lock(cell_->mutex);
        cell_->action = std::move(action);
    }
    // Takes the action out, leaving the slot empty.
    std::optional<PostExitAction> take() const {
        std::lock_guard lock(cell_->mutex);
        return std::exchange(cell_->action, std::nullopt);
    }

private:
    struct Cell {
        std::mutex mutex;
        std::optional<PostExitAction> action;
    };
    std::shared_ptr<Cell> cell_;
};

// Carries the action out. Relaunch starts the AppImage the program came from, else the
// recorded program file, with no arguments, the current environment and folder, its
// standard streams on /dev/null and no other descriptor, and does not wait for it. The
// installer actions exist for Windows builds and fail here (Unsupported). Other errors
// are Io: "{text} (os error {n})" texts or the reason the program file is unknown.
std::expected<void, UpdateError> run_post_exit_action(const PostExitAction& action);
// The same with the program file given (tests, and callers that know better).
std::expected<void, UpdateError> run_post_exit_action(const PostExitAction& action,
                                                      const std::filesystem::path& executable);

}  // namespace sf::updater
