#include "platform/picker.hpp"

#include <glib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "sf/base/text.hpp"
#include "sf/process/child.hpp"
#include "sf/webengine/glib.hpp"

namespace sf::app::platform {

struct DesktopPicker::Running {
    process::PipedChild child;
};

std::vector<std::string> zenity_arguments(const PickerRequest& request) {
    std::vector<std::string> arguments{"--file-selection", "--title=" + request.title};
    if (request.folder) arguments.emplace_back("--directory");
    if (request.filter) {
        arguments.push_back("--file-filter=" + request.filter->first + " | *." + request.filter->second);
    }
    return arguments;
}

DesktopPicker::DesktopPicker(std::string program) : program_(std::move(program)) {}
DesktopPicker::~DesktopPicker() = default;

std::expected<void, std::string> DesktopPicker::open(const PickerRequest& request) {
    if (running_) return std::unexpected(std::string("a picker is already open"));
    webengine::glib::CharPtr program(g_find_program_in_path(program_.c_str()));
    if (!program) return std::unexpected(program_ + ": " + base::os_error_text(ENOENT));
    auto child = process::spawn_piped(program.get(), zenity_arguments(request), {});
    if (!child) return std::unexpected(program_ + ": " + child.error());
    // The picker reads nothing: its input is closed at once.
    child->input.reset();
    running_ = std::make_unique<Running>(Running{std::move(*child)});
    return {};
}

bool DesktopPicker::is_open() const noexcept { return running_ != nullptr; }

std::optional<PickerAnswer> DesktopPicker::poll() {
    if (!running_) return std::nullopt;
    process::Child& process = running_->child.process;
    if (!process.wait_for_exit(std::chrono::milliseconds(0))) return std::nullopt;
    // The process has ended: everything it wrote is in the pipe (a path is far smaller
    // than a pipe's buffer).
    // Without blocking: a grandchild may still hold the pipe's other end.
    const int fd = running_->child.output.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    const std::optional<int> status = process.reap();
    running_.reset();
    PickerAnswer answer;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && !out.empty() && out.front() == '/') {
        answer.chosen = std::filesystem::path(out);
    }
    return answer;
}

}  // namespace sf::app::platform
