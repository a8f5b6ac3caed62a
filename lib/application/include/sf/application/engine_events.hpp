#pragma once
// What the web views of a window report, as the core takes it: plain values that name no
// toolkit, so that whatever drives the window (the WebKit engine, a test's fake) reports
// the same way. Each occurrence in a view gives exactly one event, sent on the window's
// event channel.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sf/domain/navigable_url.hpp"
#include "sf/domain/page_owner.hpp"
#include "sf/domain/page_view.hpp"
#include "sf/domain/session.hpp"

namespace sf::application {

// A key pressed while a page has the keyboard, as the view saw it before the page did.
struct PageKey {
    // The X key symbol, lower-case: Shift+Tab's ISO_Left_Tab is Tab, and a letter typed on
    // a non-Latin layout is the key's symbol in the first layout, so that Ctrl+T is the same
    // key whatever layout is in force.
    unsigned long keysym = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    // The character the key types in the layout in force (Shift applied); 0 when it types
    // none or Ctrl or Alt is held.
    char32_t text = 0;
    bool operator==(const PageKey&) const = default;
};

// A dialog the engine shows inside a view, over its page.
enum class PageDialogKind : std::uint8_t { authentication, alert, confirm, prompt, before_unload };

// One step of a resource load of a tab's page as the engine's UI process sees it: the
// request started, its response arrived, it finished or it failed. Observation only: no
// step can hold, cancel or rewrite the load (blocking goes through the content filters).
// The headers are what the engine hands the UI process, which may be fewer than went over
// the wire.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ResourceLoad {
    enum class Stage { Started, Redirected, Response, Finished, Failed };
    Stage stage = Stage::Started;
    // Numbers the load within the window, the same at each of its steps.
    std::uint64_t id = 0;
    std::string url;            // the request's address (after a redirect, the new one)
    std::string method;         // "GET" when the engine names none
    bool main_resource = false; // the page's own document
    double time_ms = 0;         // when the step happened, milliseconds since the epoch
    HeaderList request_headers; // Started and Redirected
    HeaderList response_headers;// Response, Redirected (the redirect's), Finished; Failed after a response
    unsigned status = 0;        // Response, Redirected, Finished; Failed after a response
    std::string mime_type;      // Response, Finished; Failed after a response
    std::string redirect_url;   // Redirected: where it went
    std::string error;          // Failed (a load ends with Finished or Failed, never both)
    bool operator==(const ResourceLoad&) const = default;
};

struct EngineEvent {
    // A tab's page started loading.
    struct LoadStarted {
        domain::NavigableUrl url;
        domain::TabId tab;
        bool operator==(const LoadStarted&) const = default;
    };
    // A tab's page finished loading (or failed: the load is over either way). `committed`:
    // the load was reported committed before (a load that never showed a page is not).
    struct LoadFinished {
        domain::NavigableUrl url;
        domain::TabId tab;
        bool committed = false;
        bool operator==(const LoadFinished&) const = default;
    };
    // A tab's load committed: its page now stands in the view at `url` (after redirects).
    struct LoadCommitted {
        domain::NavigableUrl url;
        domain::TabId tab;
        bool operator==(const LoadCommitted&) const = default;
    };
    struct TitleChanged {
        std::string title;
        domain::TabId tab;
        bool operator==(const TitleChanged&) const = default;
    };
    // A tab's page asked for a new window (a link with a target, window.open); the
    // engine opened nothing.
    struct NewWindow {
        std::optional<domain::TabId> opener;
        domain::NavigableUrl url;
        bool operator==(const NewWindow&) const = default;
    };
    // A page posted `body` (an IpcMessage's JSON, unparsed) to one of its view's message
    // handlers. Who posted is what the engine tells: the handler (each lives in one script
    // world), the view's page and its main-frame address when the text arrived. `reply`
    // numbers the answer handle the engine keeps for it (BrowserEngine::reply_to_message, release_message); 0 for
    // a message posted without one, whose answers go through post_to_page.
    struct PageMessage {
        std::string body;
        domain::PageOwner owner;
        std::string handler = "ipc";
        std::string main_frame_url;
        std::uint64_t reply = 0;
        bool operator==(const PageMessage&) const = default;
    };
    struct DownloadStarted {
        std::filesystem::path destination;
        bool operator==(const DownloadStarted&) const = default;
    };
    // `path` is none when the download failed.
    struct DownloadFinished {
        std::string url;
        std::optional<std::filesystem::path> path;
        bool operator==(const DownloadFinished&) const = default;
    };

    // A key of the window's own (the engine's window keys) was pressed while a tab's
    // page or the extension pop-up (no tab) had the keyboard, or a key was typed there
    // after one that gave the window the keyboard, before the focus had moved; the page
    // never saw it.
    struct WindowKey {
        PageKey key;
        std::optional<domain::TabId> tab;
        bool operator==(const WindowKey&) const = default;
    };

    // The tab's view has (or no longer has) an entry before or after the current one in
    // its back-forward list; sent when either changes.
    struct BackForwardChanged {
        domain::TabId tab;
        bool can_go_back = false;
        bool can_go_forward = false;
        bool operator==(const BackForwardChanged&) const = default;
    };

    // The view of a background page or of the pop-up panel went away, or was replaced by a
    // new one: what was kept for its page (hellos, events, waiting requests) is stale.
    struct PageClosed {
        domain::PageOwner page;
        bool operator==(const PageClosed&) const = default;
    };

    // A tab's page shows one of the engine's dialogs (HTTP authentication, alert, confirm,
    // prompt, leaving the page): the view took the keyboard when it is the one shown, and
    // keeps it until the dialog ends.
    struct PageDialog {
        domain::TabId tab;
        PageDialogKind kind = PageDialogKind::alert;
        bool operator==(const PageDialog&) const = default;
    };

    // A step of a resource load of a tab's page, while the engine watches them
    // (BrowserEngine::watch_resources). Sent with the message hook: taking it in draws nothing.
    struct Resource {
        domain::TabId tab;
        ResourceLoad load;
        bool operator==(const Resource&) const = default;
    };

    // A page asked to close: a tab's page or the pop-up's called window.close(), or Escape
    // was pressed in the pop-up. The owner decides what closes.
    struct CloseRequested {
        domain::PageOwner page;
        bool operator==(const CloseRequested&) const = default;
    };

    // A mouse button was pressed on a tab's page: outside whatever floats over the window.
    struct PagePressed {
        domain::TabId tab;
        bool operator==(const PagePressed&) const = default;
    };

    // The web process behind a tab's page ended: the view shows nothing of the page until
    // it loads again (a reload, another address, a step back or forward); the tab keeps its
    // address and its view's history. A load under way when it ended was reported over
    // (LoadFinished) before this.
    struct PageEnded {
        domain::TabId tab;
        domain::PageProcessEnd reason = domain::PageProcessEnd::crashed;
        bool operator==(const PageEnded&) const = default;
    };

    std::variant<LoadStarted, LoadFinished, TitleChanged, NewWindow, PageMessage, DownloadStarted, DownloadFinished,
                 WindowKey, LoadCommitted, BackForwardChanged, PageClosed, Resource, PageDialog, CloseRequested,
                 PagePressed, PageEnded>
        value;

    template <typename T>
    const T* get() const noexcept {
        return std::get_if<T>(&value);
    }
    bool operator==(const EngineEvent&) const = default;
};

}  // namespace sf::application
