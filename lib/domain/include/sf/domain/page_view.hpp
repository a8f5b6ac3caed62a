#pragma once
// Plain facts about a page's view that the browser core passes around without knowing the
// web engine: where a view or an overlay sits in the window, and what the view knows of
// the TLS of its last load.

#include <cstdint>
#include <string>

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

}  // namespace sf::domain
