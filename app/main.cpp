// The program's entry: logging, the updater's clean-up, the command line, the window and
// its loop, then the update step the closing window left behind.
#include <fmt/format.h>
#include <imgui.h>

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "bootstrap.hpp"
#include "command_line.hpp"
#include "opener_report.hpp"
#include "sf/base/exec_clock.hpp"
#include "sf/base/image.hpp"
#include "sf/base/log.hpp"
#include "sf/process/windows.hpp"
#include "sf/updater/post_exit.hpp"
#include "sf/updater/staging.hpp"
#include "platform/runner.hpp"

namespace sf::embedded {
extern const std::string_view app_icon;
}

namespace {

using namespace sf;

// Ends the process without static destructors. The window's own jobs were joined when it
// closed, but threads that the program does not own run on until the process ends
// (GLib's, WebKitGTK's and the GL driver's workers): the libraries' and the loggers'
// globals must not be torn down under them.
[[noreturn]] void end_process(int status) {
    base::flush_all();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // WebKit, the GL driver and the window's jobs start many threads; an allocator arena of
    // their own for each would keep its free pages and its fragments for the process's
    // life. Two arenas are shared among all of them (set before any thread exists).
    mallopt(M_ARENA_MAX, 2);
    base::log::init_from_env();
    base::startup_step("main");
    // A peer that goes away (a native host, a relay connection) must not kill the browser.
    std::signal(SIGPIPE, SIG_IGN);
    updater::remove_stale_staging();
    // New windows start the program that is running now, even after an update replaced it.
    process::remember_running_executable();

    app::CommandLine line = app::parse_command_line(argc, argv);
    app::adopt_ready_fd(line.ready_fd);
    if (app::tab_window_fails_for_test(line)) end_process(1);

    app::platform::WindowOptions window;
    window.title = "Sailing Fireflies";
    window.app_id = "sailingFireflies";
    window.width = 1280;
    window.height = 800;
    if (line.geometry) {
        window.position = ImVec2(line.geometry->x, line.geometry->y);
        window.width = line.geometry->width;
        window.height = line.geometry->height;
    }
    window.min_width = 480;
    window.min_height = 320;
    window.decorated = false;
    if (auto icon = base::decode_image(embedded::app_icon)) {
        window.icon = std::move(*icon);
    } else {
        base::logger("sailingFireflies")->error("the window icon cannot be decoded: {}", icon.error());
    }

    updater::PostExitSlot slot;
    auto ran = app::platform::run(std::move(window), [&slot, line = std::move(line)](app::platform::Context& context) mutable {
        return app::create_app(context, slot, std::move(line));
    });
    if (!ran) {
        base::flush_all();
        fmt::print(stderr, "Error: {}\n", ran.error().message());
        end_process(1);
    }

    if (auto action = slot.take()) {
        if (auto done = updater::run_post_exit_action(*action); !done) {
            base::logger("sailingFireflies")
                ->error("could not apply the update ({}): {}", updater::debug_text(*action), done.error());
        }
    }
    end_process(0);
}
