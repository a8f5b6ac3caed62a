/*
 * Helpers for display tests that talk to X and to child processes. They start a program with its
 * stderr captured to a temporary file and killed when dropped, and start a window manager, waiting
 * until it manages windows. They find a viewable window whose title ends with a given text by
 * walking the window tree, read screen pixels, ask a window to close and read its placement from
 * xwininfo. Each function that talks to X opens its own display connection and closes it before
 * returning, and every wait polls through wait_until with a deadline.
 */
#include "support/x_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace sf::test {
namespace {

using namespace std::chrono_literals;

// The pid keeps names apart across processes and the counter within one: the second call for
// "stderr" in pid 4242 with TMPDIR unset gives /tmp/stderr-4242-2.
std::string temp_path(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    static int counter = 0;
    return std::string(tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

// Reads _NET_WM_NAME as UTF-8, at most 1024 32-bit units, so titles longer than 4096 bytes come
// back cut; none when the property is missing or unreadable.
std::optional<std::string> window_title(Display* d, Window w) {
    Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) !=
            Success ||
        !data) {
        return std::nullopt;
    }
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
}

// Depth first: a window matches when its title ends with `title` and it is viewable, and otherwise
// its children are searched in the order XQueryTree gives, stopping at the first match.
std::optional<Window> find(Display* d, Window w, const std::string& title) {
    // The browser puts the page's title first: "{page} — Sailing Fireflies".
    const std::string name = window_title(d, w).value_or(std::string());
    // The size check keeps compare in range: a name of 10 characters and a title of 4 compares
    // characters 6 to 9.
    if (name.size() >= title.size() && name.compare(name.size() - title.size(), title.size(), title) == 0) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) return w;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    // A window that went away fails the query and ends only that branch; wait_for_window's handler
    // keeps the error from ending the test.
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
    return found;
}

// Returning 0 replaces Xlib's default handler, which would exit the process on the error.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Runs through the shell and returns all of its standard output, empty when the pipe cannot open;
// the exit status is dropped.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

void xdo(const std::string& arguments) { command_output("xdotool " + arguments); }

// Each inner quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

std::string artifact(const std::string& name) {
    const std::string dir = std::string(SF_BINARY_DIR) + "/test-artifacts";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

// The child gets the parent's environment followed by extra_env, stdout discarded and stderr
// written to stderr_path_; env_strings holds the texts the env pointers point into until the
// spawn.
Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
    : stderr_path_(temp_path("stderr")) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const auto& e : extra_env) env_strings.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawnp looks args[0] up in PATH; on failure pid_ is set to -1 so the throw comes after
    // the file actions are destroyed.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

// Only a child that wait has not reaped is killed and reaped here; the stderr file is removed
// either way.
Process::~Process() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::remove(stderr_path_.c_str());
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    wait_until(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            // A normal exit gives its code and a signal gives 128 plus its number, so SIGKILL (9)
            // gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return status_;
}

bool Process::running() { return !wait(0ms).has_value(); }

std::string Process::stderr_text() const {
    std::ifstream in(stderr_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<unsigned long> wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    // The handler is process wide, so the old one is put back before returning.
    auto old = XSetErrorHandler(ignore_errors);  // windows may go while we look
    std::optional<Window> found;
    wait_until([&] { return (found = find(d, DefaultRootWindow(d), title)).has_value(); }, timeout);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return found;
}

WindowManager::WindowManager() {
    // --sm-disable keeps openbox from connecting to a session manager.
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Managing once it has set _NET_SUPPORTING_WM_CHECK on the root window.
    Display* d = XOpenDisplay(nullptr);
    // The property appears once openbox manages the screen; a start that failed just lets the
    // five-second wait run out.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    wait_until(
        [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data);
            if (data) XFree(data);
            return count > 0;
        },
        std::chrono::seconds(5));
    XCloseDisplay(d);
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::vector<Pixel> screen_pixels(int x, int y, int width, int height) {
    std::vector<Pixel> pixels;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return pixels;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image) {
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                const unsigned long v = XGetPixel(image, col, row);
                // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x336699
                // gives {0x33, 0x66, 0x99}.
                pixels.push_back({static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
                                  static_cast<int>(v & 0xff)});
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return pixels;
}

Pixel screen_pixel(int x, int y) {
    const auto pixels = screen_pixels(x, y, 1, 1);
    // A default Pixel stands for a capture that failed.
    return pixels.empty() ? Pixel{} : pixels.front();
}

void save_screenshot(const std::string& path) {
    // ImageMagick's import captures the root window, that is the whole screen; its errors are
    // discarded.
    command_output("import -window root '" + path + "' 2>/dev/null");
}

// Sends WM_DELETE_WINDOW the way a window manager's close button does; the window itself decides
// whether to close.
void ask_to_close(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
    XCloseDisplay(d);
}

Placement placement(unsigned long window) {
    const std::string info = command_output("xwininfo -id " + std::to_string(window));
    auto number = [&](const std::string& label) {
        std::smatch m;
        const std::regex re(label + ":\\s+(-?\\d+)");
        // -99999 marks a field missing from xwininfo's output, for example when the window no
        // longer exists.
        return std::regex_search(info, m, re) ? std::stoi(m[1]) : -99999;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

}  // namespace sf::test
