#pragma once
// Plain facts about a page's view that the browser core passes around without knowing the
// web engine: where a view or an overlay sits in the window, what the view knows of the
// TLS of its last load, why its page's process ended, and the script worlds of its pages
// with what their scripts give.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace sf::domain {

// A rectangle in physical pixels of the host window.
struct ViewRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Width and height raised to 1: a view is never given an empty size.
    ViewRect at_least_one() const {
        return {x, y, width == 0 ? 1u : width, height == 0 ? 1u : height};
    }
    bool operator==(const ViewRect&) const = default;
};

// What a view knows about the TLS of its last load. A refused certificate marks the view
// until another page commits (WebKit's error page for it keeps the mark).
struct TlsStatus {
    // The last load was refused for its certificate (load-failed-with-tls-errors).
    bool failed = false;
    // The page shown was served although its certificate had errors.
    bool served_with_errors = false;
    // The address that failed or was served with errors.
    std::string uri;
    // GTlsCertificateFlags of the certificate.
    unsigned errors = 0;

    bool bad() const noexcept { return failed || served_with_errors; }
};

// Why the web process behind a view's page ended while the view still stood, as the engine
// tells: the page is gone, and the view shows nothing of it until it loads again.
enum class PageProcessEnd : std::uint8_t {
    crashed,       // it died (a fault, or killed from outside)
    memory_limit,  // the engine ended it for using more memory than it allows a page
    ended,         // ended at the browser's own request
};

// A short name, for logs and the window's test reports.
constexpr std::string_view page_process_end_name(PageProcessEnd end) noexcept {
    switch (end) {
        case PageProcessEnd::crashed:
            return "crashed";
        case PageProcessEnd::memory_limit:
            return "memory limit";
        case PageProcessEnd::ended:
            return "ended";
    }
    return "ended";
}

// A JavaScript world of a page. The page's own world is where the page's scripts run;
// a named isolated world shares the DOM but not the globals, so scripts there can neither
// be read nor impersonated by the page.
class ScriptWorld {
public:
    static ScriptWorld page() { return ScriptWorld(std::string()); }
    // `name` must not be empty.
    static ScriptWorld isolated(std::string name) { return ScriptWorld(std::move(name)); }

    bool is_page() const noexcept { return name_.empty(); }
    // The WebKit world name; empty for the page's own world.
    const std::string& name() const noexcept { return name_; }
    bool operator==(const ScriptWorld&) const = default;

private:
    explicit ScriptWorld(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// A message handler registered with reply in a view's content manager: its name and the
// world whose scripts reach it (window.webkit.messageHandlers.<name> there).
struct MessageHandler {
    std::string name;
    ScriptWorld world = ScriptWorld::page();
    bool operator==(const MessageHandler&) const = default;
};

// The result of a script: the value as JSON text ("" for undefined), or an error text.
using ScriptResult = std::expected<std::string, std::string>;

}  // namespace sf::domain
