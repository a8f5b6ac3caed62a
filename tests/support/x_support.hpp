#pragma once
// Helpers of the display tests: running commands, starting the browser, and reading the X
// server's view of its windows.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/waiting.hpp"

namespace sf::test {

// Runs a command through the shell and returns its standard output.
std::string command_output(const std::string& command);

// xdotool with these arguments (keys go to the window that has the keyboard).
void xdo(const std::string& arguments);

// `text` as one word of the shell, quoted.
std::string shell_quoted(const std::string& text);

// The path in the environment variable (the test environment sets SF_PROFILE_DIR, TMPDIR,
// XDG_CONFIG_HOME...); throws when it is not set.
std::filesystem::path env_path(const char* name);

// Where a screenshot called `name` goes: the build's test-artifacts folder, made on demand.
std::string artifact(const std::string& name);

// A child process with its standard error kept in a file.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status, or none when it has not ended within the time (it is killed then).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string stderr_path_;
};

// The window whose _NET_WM_NAME ends with `title`, waiting up to `timeout` for it to be viewable.
std::optional<unsigned long> wait_for_window(const std::string& title, std::chrono::milliseconds timeout);

// Starts openbox on the test's display and waits until it manages windows; stops it when
// the object goes.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    pid_t pid_ = -1;
};

struct Pixel {
    int r = 0, g = 0, b = 0;
    bool operator==(const Pixel&) const = default;
};
// The screen's pixel at (x, y), read from the X server.
Pixel screen_pixel(int x, int y);
// The screen's pixels of a rectangle, row by row.
std::vector<Pixel> screen_pixels(int x, int y, int width, int height);
// Saves the whole screen as a PNG.
void save_screenshot(const std::string& path);

// Sends WM_DELETE_WINDOW to the window, as a window manager's close button does.
void ask_to_close(unsigned long window);

// Where the window is on the screen and its size, as xwininfo tells it (-99999 for a value
// it did not tell).
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Placement&) const = default;
};
Placement placement(unsigned long window);

}  // namespace sf::test
