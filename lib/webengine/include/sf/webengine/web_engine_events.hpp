#pragma once
// What the web views of a window report to the frame loop, and the page a message came
// from. Each WebKit occurrence gives exactly one event, sent on the window's event channel
// and followed by one call of the repaint hook.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "sf/domain/extensions.hpp"
#include "sf/domain/navigable_url.hpp"
#include "sf/domain/page_owner.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/page_view.hpp"
#include "sf/webengine/page_key.hpp"
#include "sf/webengine/resource_load.hpp"

namespace sf::webengine {

// The page of a view (a tab's, an extension's background page, or the pop-up panel).
using PageOwner = domain::PageOwner;
using PageProcessEnd = domain::PageProcessEnd;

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
    // A tab's page asked for a new window (a link with a target, window.open); WebKit
    // opened nothing.
    struct NewWindow {
        std::optional<domain::TabId> opener;
        domain::NavigableUrl url;
        bool operator==(const NewWindow&) const = default;
    };
    // A page posted `body` (an IpcMessage's JSON, unparsed) to one of its view's message
    // handlers. Who posted is what WebKit tells: the handler (each lives in one script
    // world), the view's page and its main-frame address when the text arrived. `reply`
    // numbers the answer handle the engine keeps for it (WebEngine::reply, release); 0 for
    // a message posted without one, whose answers go through post_to_page.
    struct PageMessage {
        std::string body;
        PageOwner owner;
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

    // A key of the window's own (WebEngineConfig::window_key) was pressed while a tab's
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
        PageOwner page;
        bool operator==(const PageClosed&) const = default;
    };

    // A tab's page shows one of WebKit's dialogs (HTTP authentication, alert, confirm,
    // prompt, leaving the page): the view took the keyboard when it is the one shown, and
    // keeps it until the dialog ends.
    struct PageDialog {
        domain::TabId tab;
        PageDialogKind kind = PageDialogKind::alert;
        bool operator==(const PageDialog&) const = default;
    };

    // A step of a resource load of a tab's page, while the engine watches them
    // (WebEngine::watch_resources). Sent with the message hook: taking it in draws nothing.
    struct Resource {
        domain::TabId tab;
        ResourceLoad load;
        bool operator==(const Resource&) const = default;
    };

    // A page asked to close: a tab's page or the pop-up's called window.close(), or Escape
    // was pressed in the pop-up. The owner decides what closes.
    struct CloseRequested {
        PageOwner page;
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
        PageProcessEnd reason = PageProcessEnd::crashed;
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

}  // namespace sf::webengine
