/*
 * Starts further windows as detached children of the running program and hands each pid to the
 * reaper thread. The program path is shared state behind one mutex, falling back to
 * /proc/self/exe; the argument builders turn a profile, an address and float geometry into
 * command-line words; spawn_detached applies the shared spawn setup and can place one passed
 * descriptor on kReadyFd, which open_reporting_tab_window uses for a pipe.
 */
#include "sf/process/windows.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "reaper.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "spawn_setup.hpp"

extern char** environ;

namespace sf::process {

namespace fs = std::filesystem;

namespace {

// Guards g_program, which remember_running_executable, set_window_program and window_program share
// across threads.
std::mutex g_program_mutex;
std::optional<fs::path> g_program;

std::expected<fs::path, ProcessError> resolve_self() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ProcessError(ec.value()));
    return path;
}

}  // namespace

void remember_running_executable() {
    auto path = resolve_self();
    // Nothing is kept on failure, so window_program then resolves /proc/self/exe again on each
    // call.
    if (!path) return;
    std::lock_guard lock(g_program_mutex);
    g_program = std::move(*path);
}

void set_window_program(fs::path program) {
    std::lock_guard lock(g_program_mutex);
    g_program = std::move(program);
}

std::expected<fs::path, ProcessError> window_program() {
    {
        std::lock_guard lock(g_program_mutex);
        // A copy is returned, so the lock is not held while the caller spawns.
        if (g_program) return *g_program;
    }
    return resolve_self();
}

std::int64_t geometry_number(float value) noexcept {
    if (std::isnan(value)) return 0;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3; an infinity stays infinite and
    // saturates below.
    const double rounded = std::round(static_cast<double>(value));
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (rounded >= limit) return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself fits in 64 bits, so only values below it saturate to the minimum.
    if (rounded < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::vector<std::string> profile_window_arguments(std::string_view profile_id) {
    return {"--profile", std::string(profile_id)};
}

std::vector<std::string> private_window_arguments(std::string_view profile_id) {
    return {"--profile", std::string(profile_id), "--private"};
}

std::vector<std::string> tab_window_arguments(std::string_view profile_id, std::string_view url, float x, float y,
                                              float width, float height, std::optional<int> ready_fd) {
    std::vector<std::string> arguments{
        "--profile", std::string(profile_id), "--tab-window",
        fmt::format("--geometry={},{},{},{}", geometry_number(x), geometry_number(y), geometry_number(width),
                    geometry_number(height))};
    // For example --profile, p1, --tab-window, --geometry=10,20,800,600, --ready-fd=3, then the
    // address.
    if (ready_fd) arguments.push_back(fmt::format("--ready-fd={}", *ready_fd));
    arguments.emplace_back(url);
    return arguments;
}

std::expected<pid_t, ProcessError> spawn_detached(const fs::path& program, const std::vector<std::string>& arguments,
                                                 ChildStreams streams, int pass) {
    detail::Argv argv(program, arguments);

    detail::SpawnSetup setup;
    // Each addopen opens /dev/null on exactly that descriptor in the child, replacing what the
    // stream held.
    if (streams == ChildStreams::DevNull) {
        setup.step(posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0));
        setup.step(posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0));
        setup.step(posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0));
    }
    // dup2 onto another number clears close-on-exec on the copy; the caller keeps `pass`
    // off kReadyFd itself.
    if (pass >= 0) setup.step(posix_spawn_file_actions_adddup2(setup.actions(), pass, kReadyFd));
    // With a passed descriptor, 3 stays open and closing starts at 4; the child's copy of pass at
    // its old number is closed with the rest.
    setup.close_the_rest(pass >= 0 ? kReadyFd + 1 : 3);
    int error = setup.error();
    pid_t pid = -1;
    if (error == 0) error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) return std::unexpected(ProcessError(error));

    // Only a started child is handed to the reaper; on error there is no pid to wait for.
    reap_when_done(pid);
    return pid;
}

namespace {

// Shared by the three plain openers: the pid is dropped because the reaper collects it.
std::expected<void, ProcessError> start_window(const std::vector<std::string>& arguments) {
    auto program = window_program();
    if (!program) return std::unexpected(std::move(program.error()));
    auto pid = spawn_detached(*program, arguments);
    if (!pid) return std::unexpected(std::move(pid.error()));
    return {};
}

}  // namespace

std::expected<void, ProcessError> open_profile_window(std::string_view profile_id) {
    return start_window(profile_window_arguments(profile_id));
}

std::expected<void, ProcessError> open_private_window(std::string_view profile_id) {
    return start_window(private_window_arguments(profile_id));
}

std::expected<void, ProcessError> open_tab_window(std::string_view profile_id, std::string_view url, float x, float y,
                                                 float width, float height) {
    return start_window(tab_window_arguments(profile_id, url, x, y, width, height));
}

std::expected<base::UniqueFd, ProcessError> open_reporting_tab_window(std::string_view profile_id, std::string_view url,
                                                              float x, float y, float width, float height) {
    auto program = window_program();
    if (!program) return std::unexpected(std::move(program.error()));
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(ProcessError(errno));
    base::UniqueFd read_end(ends[0]);
    base::UniqueFd write_end(ends[1]);
    // The child's copy goes to kReadyFd by dup2, which must not find it there already.
    if (write_end.get() <= kReadyFd) {
        // A writing end at 3 or below, possible when standard streams are closed, is copied to 4
        // or above and the low one closed by reset.
        write_end.reset(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, kReadyFd + 1));
        if (!write_end) return std::unexpected(ProcessError(errno));
    }
    // The child writes one short line: blocking is harmless on its side.
    ::fcntl(write_end.get(), F_SETFL, 0);
    auto pid = spawn_detached(*program, tab_window_arguments(profile_id, url, x, y, width, height, kReadyFd),
                              ChildStreams::Inherited, write_end.get());
    if (!pid) return std::unexpected(std::move(pid.error()));
    // Only the child holds the writing end now: its end is the end of the file here.
    write_end.reset();
    return read_end;
}

}  // namespace sf::process
