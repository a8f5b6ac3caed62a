/*
 * Describes and carries out the action taken after the program exits. Only Relaunch is carried out
 * here; both installer kinds give an Unsupported error.
 */
#include "sf/updater/post_exit.hpp"

#include "sf/base/errors.hpp"
#include "sf/process/windows.hpp"

namespace sf::updater {

std::string debug_text(const PostExitAction& action) {
    switch (action.kind) {
        case PostExitAction::Kind::Relaunch: return "Relaunch";
        case PostExitAction::Kind::RunMsi: return "RunMsi(" + base::debug_quote(action.installer.native()) + ")";
        case PostExitAction::Kind::RunMsiThenRelaunch:
            return "RunMsiThenRelaunch(" + base::debug_quote(action.installer.native()) + ")";
    }
    // Reached only if kind holds a value outside the listed enumerators.
    return "Relaunch";
}

std::expected<void, UpdateError> run_post_exit_action(const PostExitAction& action,
                                                      const std::filesystem::path& executable) {
    switch (action.kind) {
        case PostExitAction::Kind::Relaunch: {
            // When the executable runs from an AppImage the AppImage file is started instead;
            // either way it starts with no arguments, its streams on the null device, and is not
            // waited for.
            const auto program = appimage_path_for(executable).value_or(executable);
            auto started = process::spawn_detached(program, {}, process::ChildStreams::DevNull);
            if (!started) return std::unexpected(UpdateError(UpdateErrorKind::Io, started.error().message()));
            return {};
        }
        case PostExitAction::Kind::RunMsi:
        case PostExitAction::Kind::RunMsiThenRelaunch:
            break;
    }
    return std::unexpected(UpdateError(UpdateErrorKind::Unsupported, "running an installer is not supported on this platform"));
}

std::expected<void, UpdateError> run_post_exit_action(const PostExitAction& action) {
    // Installer kinds never use the program path, so they go straight to the Unsupported branch;
    // only Relaunch can fail on the path lookup.
    if (action.kind != PostExitAction::Kind::Relaunch) return run_post_exit_action(action, {});
    auto exe = program_path();
    if (!exe) return std::unexpected(exe.error());
    return run_post_exit_action(action, *exe);
}

}  // namespace sf::updater
