#include "sf/updater/post_exit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "sf/base/errors.hpp"
#include "sf/base/text.hpp"

extern char** environ;

namespace sf::updater {

namespace {

// Starts the program with no arguments and does not wait. The child must not keep any
// of the window's descriptors (a profile lock held open by it would outlive the window),
// and must not inherit the parent's ignored signals (SIGPIPE), which exec keeps.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(base::os_error_text(e));
    if (int e = posix_spawnattr_init(&attr); e != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(base::os_error_text(e));
    }
    int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
    if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &all);
    if (e == 0) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (e == 0) {
        std::string file = program.native();
        char* argv[] = {file.data(), nullptr};
        pid_t pid = 0;
        e = posix_spawn(&pid, file.c_str(), &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return std::unexpected(base::os_error_text(e));
    return {};
}

}  // namespace

std::string debug_text(const PostExitAction& action) {
    switch (action.kind) {
        case PostExitAction::Kind::Relaunch: return "Relaunch";
        case PostExitAction::Kind::RunMsi: return "RunMsi(" + base::debug_quote(action.installer.native()) + ")";
        case PostExitAction::Kind::RunMsiThenRelaunch:
            return "RunMsiThenRelaunch(" + base::debug_quote(action.installer.native()) + ")";
    }
    return "Relaunch";
}

std::expected<void, std::string> run_post_exit_action(const PostExitAction& action,
                                                      const std::filesystem::path& executable) {
    switch (action.kind) {
        case PostExitAction::Kind::Relaunch: {
            const auto program = appimage_path_for(executable).value_or(executable);
            return spawn_detached(program);
        }
        case PostExitAction::Kind::RunMsi:
        case PostExitAction::Kind::RunMsiThenRelaunch:
            break;
    }
    return std::unexpected(std::string("running an installer is not supported on this platform"));
}

std::expected<void, std::string> run_post_exit_action(const PostExitAction& action) {
    if (action.kind != PostExitAction::Kind::Relaunch) return run_post_exit_action(action, {});
    auto exe = program_path();
    if (!exe) return std::unexpected(exe.error());
    return run_post_exit_action(action, *exe);
}

}  // namespace sf::updater
