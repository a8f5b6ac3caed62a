#pragma once
// What the engine's display tests share: GTK on X11, a host X window of our own (as the
// app runner's GLFW window would be), and pumping GTK until something happened.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sf/webengine/webkit_view.hpp"

typedef struct _XDisplay Display;

namespace sf::test {

// A mapped 1280 x 800 top-level window on its own X connection.
class HostWindow {
public:
    HostWindow(int width = 1280, int height = 800);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long xid() const { return window_; }
    webengine::NativeWindow native() const { return {window_}; }
    Display* display() const { return display_; }

    // The X window that has the input focus now.
    unsigned long focus() const;
    // Key presses delivered to the window itself since the last call (after listen_for_keys).
    void listen_for_keys();
    int take_key_presses();

private:
    Display* display_ = nullptr;
    unsigned long window_ = 0;
};

struct XGeometry {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool viewable = false;
};
// The geometry of `window` relative to its parent, and whether it is viewable.
XGeometry x_geometry(Display* display, unsigned long window);
// Whether the point (in the window's own pixels) lies in the window's shape, for drawing
// (bounding) and for the pointer (input); both must agree.
bool shape_covers(Display* display, unsigned long window, int x, int y);
// Whether the X window exists.
bool x_window_exists(Display* display, unsigned long window);
// Whether `window` is `ancestor` or lies below it.
bool is_descendant(Display* display, unsigned long window, unsigned long ancestor);

// Initialises GTK once (skips the test when there is no display).
void require_gtk();

// Pumps GTK's main loop until `done` answers true or `timeout` passes; the answer.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Pumps for `time`.
void pump_for(std::chrono::milliseconds time);

// The output of a shell command.
std::string run_command(const std::string& command);

}  // namespace sf::test

#include "sf/base/jobs.hpp"
#include "sf/webengine/web_engine.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace sf::test {

// A window's engine over its own host window and data folder, with the events it sent.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the engine (SetUp does with the defaults; call again after changing `config`).
    void make_engine(webengine::WebEngineConfig config = {});

    // Pumps until an event satisfies `match`; false after the time-out. Every event the
    // engine sent meanwhile is in `events`.
    bool wait_event(const std::function<bool(const webengine::EngineEvent&)>& match,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool wait_loaded(domain::TabId tab, const std::string& url);
    void drain();
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (const T* v = e.get<T>()) out.push_back(*v);
        return out;
    }
    // Runs a script in the page's own world and gives its JSON result.
    std::string eval(domain::TabId tab, const std::string& script,
                     const webengine::ScriptWorld& world = webengine::ScriptWorld::page());

    TempDir dir;
    HostWindow host;
    TestServer server;
    // Before the engine, which may hold a worker that starts jobs on it.
    base::JobRunner job_runner;
    std::unique_ptr<webengine::WebEngine> engine;
    std::vector<webengine::EngineEvent> events;
    int wakes = 0;

private:
    base::Receiver<webengine::EngineEvent> receiver_;
};

}  // namespace sf::test
