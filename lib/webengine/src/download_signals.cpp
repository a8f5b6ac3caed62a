// A download's life in WebKit: where it goes (a fresh, safe name in the download folder),
// what the tab view that started it is told, and the empty placeholder removed when WebKit
// gave up before writing.
#include <memory>
#include <system_error>

#include "sf/webengine/webkit_downloads.hpp"
#include "web_view_glue.hpp"

namespace sf::webengine::detail {

namespace {

auto log() { return view_log(); }

struct DownloadState {
    std::shared_ptr<const ViewHandlers> handlers;  // none: a download of no tab view
    std::filesystem::path download_dir;
    std::optional<std::filesystem::path> destination;
    std::string uri;
    bool failed = false;
};

std::string download_uri(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request ? gstring(webkit_uri_request_get_uri(request)) : std::string();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    std::string name = safe_download_name(suggested ? suggested : "");
    auto reserved = reserve_download_path(state->download_dir, name);
    if (!reserved) {
        log()->warn("download: {}", reserved.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    std::filesystem::path destination = *reserved;
    bool allow = true;
    if (state->handlers && state->handlers->on_download_started)
        allow = state->handlers->on_download_started(state->uri, destination);
    if (!allow) {
        std::error_code ec;
        std::filesystem::remove(*reserved, ec);
        webkit_download_cancel(download);
        return TRUE;
    }
    if (destination != *reserved) {
        std::error_code ec;
        std::filesystem::remove(*reserved, ec);
    }
    state->destination = destination;
    // The reserved file exists (empty) so no other download takes the name; WebKit
    // replaces it with the downloaded data.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    state->failed = true;
    log()->debug("download of {} failed: {}", state->uri, error && error->message ? error->message : "unknown error");
}

void on_download_finished(WebKitDownload*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (state->failed && state->destination) {
        // Our reserved placeholder stays behind when WebKit gave up before writing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(*state->destination, ec) &&
            std::filesystem::file_size(*state->destination, ec) == 0 && !ec)
            std::filesystem::remove(*state->destination, ec);
    }
    if (state->handlers && state->handlers->on_download_finished) {
        std::optional<std::filesystem::path> path;
        if (!state->failed) path = state->destination;
        state->handlers->on_download_finished(state->uri, path);
    }
}

}  // namespace

void on_context_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* context = static_cast<WebContext*>(data);
    auto* state = new DownloadState;
    state->download_dir = context->download_dir();
    state->uri = download_uri(download);
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        if (auto* handlers = static_cast<std::shared_ptr<const ViewHandlers>*>(
                g_object_get_data(G_OBJECT(view), "sf-view-handlers")))
            state->handlers = *handlers;
    }
    g_object_set_data_full(G_OBJECT(download), "sf-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

}  // namespace sf::webengine::detail
