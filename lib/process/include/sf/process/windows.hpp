#pragma once
// Further windows are new processes of the running program. They are started without a
// shell, with this process's environment and working folder, standard streams 0-2 and no
// other descriptor, default signal dispositions and an empty signal mask. They keep
// running when this window closes. No zombie is left and no SIGCHLD handler is installed
// (GLib reaps WebKit's children by pid): one thread of the process waits for the children
// it started, each by its pid.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "sf/process/child.hpp"
#include "sf/process/errors.hpp"

namespace sf::process {

// Resolves /proc/self/exe now and keeps the result as the program that new windows run.
// Call once at start, before anything can replace the executable (the updater does): the
// link reads "... (deleted)" after that.
void remember_running_executable();
// Sets the program that new windows run (tests point it at a probe).
void set_window_program(std::filesystem::path program);
// The program that new windows run: the remembered one, else /proc/self/exe resolved now.
std::expected<std::filesystem::path, ProcessError> window_program();

// Argument lists (without the program name).
std::vector<std::string> profile_window_arguments(std::string_view profile_id);
std::vector<std::string> private_window_arguments(std::string_view profile_id);
// --profile, the id, --tab-window, "--geometry=X,Y,W,H", "--ready-fd=N" when a descriptor
// is given, then the address last.
std::vector<std::string> tab_window_arguments(std::string_view profile_id, std::string_view url, float x, float y,
                                              float width, float height, std::optional<int> ready_fd = std::nullopt);

// The descriptor on which a reporting tab window writes its word to the window it came from.
inline constexpr int kReadyFd = 3;
// The line a tab window writes on it once its window shows the tab.
inline constexpr std::string_view kShownLine = "shown\n";
// Rounded half away from zero, saturated to the 64-bit range, NaN as 0.
std::int64_t geometry_number(float value) noexcept;

// Start a window; the error carries the operating system's error and its text ("No such
// file or directory (os error 2)").
std::expected<void, ProcessError> open_profile_window(std::string_view profile_id);
std::expected<void, ProcessError> open_private_window(std::string_view profile_id);
std::expected<void, ProcessError> open_tab_window(std::string_view profile_id, std::string_view url, float x, float y,
                                                 float width, float height);

// Starts a tab window that says when it shows its tab: it gets the writing end of a pipe
// as descriptor kReadyFd (and "--ready-fd=3"), and writes kShownLine there once its window
// shows the tab. Returns the reading end (non-blocking, close-on-exec): kShownLine, or the
// end of the file when the window ended (or gave up) before showing the tab.
std::expected<base::UniqueFd, ProcessError> open_reporting_tab_window(std::string_view profile_id, std::string_view url,
                                                              float x, float y, float width, float height);

// Where the child's standard streams 0-2 lead: this process's, or /dev/null (for a child
// started as this process ends, whose streams may lead nowhere by then).
enum class ChildStreams { Inherited, DevNull };

// Starts `program` with `arguments` as described above and returns its pid; the child is
// reaped by pid when it ends.
// `pass`, when not -1, is a descriptor the child gets as kReadyFd.
std::expected<pid_t, ProcessError> spawn_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments,
                                                 ChildStreams streams = ChildStreams::Inherited, int pass = -1);

}  // namespace sf::process
