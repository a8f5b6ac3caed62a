/*
 * Test support for engine tests. It provides an X11 host window that is mapped before use, X
 * queries for geometry, shapes, window existence and ancestry, a GLib main-loop pump with a
 * deadline, and a shell command runner. The EngineTest fixture sets up GTK and then builds an
 * engine whose repaint hook counts wakes and whose events arrive through a channel. Tests trigger
 * something, then call wait_event or wait_loaded, which pump the main loop while draining that
 * channel into events.
 */
#include "engine_fixture.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <glib.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace sf::test {

HostWindow::HostWindow(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no X display");
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                  WhitePixel(display_, screen));
    // StructureNotifyMask is selected before mapping so that the MapNotify the loop waits for is
    // delivered; without it XNextEvent would block forever.
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    for (;;) {  // until the server has mapped it
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify) break;
    }
}

HostWindow::~HostWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

unsigned long HostWindow::focus() const {
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused;
}

void HostWindow::listen_for_keys() {
    // StructureNotifyMask stays in the mask, since XSelectInput replaces the whole selection.
    // XSync makes the selection take effect at the server before the test sends any keys.
    XSelectInput(display_, window_, StructureNotifyMask | KeyPressMask);
    XSync(display_, False);
}

int HostWindow::take_key_presses() {
    // Counts and removes every KeyPress queued for this window without blocking; other event types
    // stay in the queue.
    int n = 0;
    XEvent event;
    while (XCheckTypedWindowEvent(display_, window_, KeyPress, &event)) ++n;
    return n;
}

XGeometry x_geometry(Display* display, unsigned long window) {
    // XSync flushes earlier requests so the attributes reflect the latest changes. If the query
    // fails, a default XGeometry is returned.
    XSync(display, False);
    XWindowAttributes attributes{};
    XGeometry out;
    if (!XGetWindowAttributes(display, window, &attributes)) return out;
    out.x = attributes.x;
    out.y = attributes.y;
    out.width = static_cast<unsigned>(attributes.width);
    out.height = static_cast<unsigned>(attributes.height);
    out.viewable = attributes.map_state == IsViewable;
    return out;
}

bool shape_covers(Display* display, unsigned long window, int x, int y) {
    XSync(display, False);
    // Index 0 is the bounding shape and index 1 the input shape. A point is covered when it lies
    // inside any rectangle, with the right and bottom edges excluded: a rectangle at x 0 with
    // width 10 covers x 0 to 9.
    bool covered[2] = {false, false};
    int i = 0;
    for (int kind : {ShapeBounding, ShapeInput}) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
        for (int n = 0; n < count; ++n)
            if (x >= rects[n].x && y >= rects[n].y && x < rects[n].x + rects[n].width && y < rects[n].y + rects[n].height)
                covered[i] = true;
        if (rects) XFree(rects);
        ++i;
    }
    EXPECT_EQ(covered[0], covered[1]) << "bounding and input shapes differ at " << x << "," << y;
    return covered[0];
}

bool x_window_exists(Display* display, unsigned long window) {
    XSync(display, False);
    // A missing window makes XGetWindowAttributes raise an X error. The no-op handler keeps that
    // error from reaching the previous handler, and the second XSync processes it before that
    // handler is restored.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    Status ok = XGetWindowAttributes(display, window, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return ok != 0;
}

bool is_descendant(Display* display, unsigned long window, unsigned long ancestor) {
    Window current = window;
    // Climbs parent links, so a window counts as its own descendant. The walk stops at the root or
    // at a failed query.
    while (current != 0) {
        if (current == ancestor) return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (current == root) return false;
        current = parent;
    }
    return false;
}

void require_gtk() {
    auto ok = webengine::init_gtk();
    ASSERT_TRUE(ok.has_value()) << ok.error();
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A tick so that a blocking iteration wakes up to look at the clock.
    guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        // The condition is checked before the deadline, so one that already holds succeeds even
        // with a zero timeout.
        if (std::chrono::steady_clock::now() >= end) break;
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return result;
}

void pump_for(std::chrono::milliseconds time) {
    pump_until([] { return false; }, time);
}

std::string run_command(const std::string& command) {
    std::string out;
    // The mode "re" asks glibc for a close-on-exec pipe. pclose, as the deleter, waits for the
    // command. If popen fails, the result is an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "re"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

}  // namespace sf::test

namespace sf::test {

void EngineTest::SetUp() {
    require_gtk();
    make_engine();
}

void EngineTest::TearDown() {
    engine.reset();
    // Lets WebKit finish with the views before the host window goes.
    pump_for(std::chrono::milliseconds(20));
}

void EngineTest::make_engine(webengine::WebEngineConfig config) {
    engine.reset();
    auto [tx, rx] = base::channel<webengine::EngineEvent>();
    receiver_ = std::move(rx);
    // FilterTest expects content-filters to appear under this default profile directory.
    if (config.data_dir.empty()) config.data_dir = dir / "profile";
    config.window = host.native();
    config.hook = base::RepaintHook([this] { ++wakes; });
    config.events = std::move(tx);
    auto made = webengine::WebEngine::create(std::move(config));
    ASSERT_TRUE(made) << made.error().message();
    engine = std::move(*made);
    // Events kept from a previous engine are dropped so they cannot satisfy a later wait.
    events.clear();
}

void EngineTest::drain() {
    while (auto e = receiver_.try_recv()) events.push_back(std::move(*e));
}

bool EngineTest::wait_event(const std::function<bool(const webengine::EngineEvent&)>& match,
                            std::chrono::milliseconds timeout) {
    // The counter persists across pump iterations so each event is tested once. It starts at 0, so
    // events drained before the call can also match.
    std::size_t seen = 0;
    return pump_until(
        [&] {
            drain();
            for (; seen < events.size(); ++seen)
                if (match(events[seen])) return true;
            return false;
        },
        timeout);
}

bool EngineTest::wait_loaded(domain::TabId tab, const std::string& url) {
    return wait_event([&](const webengine::EngineEvent& e) {
        auto* f = e.get<webengine::EngineEvent::LoadFinished>();
        return f && f->tab == tab && f->url.text() == url;
    });
}

std::string EngineTest::eval(domain::TabId tab, const std::string& script, const webengine::ScriptWorld& world) {
    auto* view = engine->page(webengine::PageOwner::tab(tab));
    if (!view) return "<no view>";
    // The shared state keeps the callback's target alive if the pump times out and the result
    // arrives after this function has returned.
    auto out = std::make_shared<std::optional<std::string>>();
    view->evaluate(script, world, [out](webengine::ScriptResult r) { *out = r ? *r : "<error " + r.error() + ">"; });
    if (!pump_until([&] { return out->has_value(); })) return "<time-out>";
    return **out;
}

}  // namespace sf::test
