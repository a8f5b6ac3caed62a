// A view's resource loads, as WebKit's UI process reports them: each load that starts while
// the view watches gets a record on the WebKitWebResource (freed with it) and handlers on
// its own signals, which report the later steps. The view's handlers are held weakly, so a
// resource that outlives its view reports nothing more.
#include <chrono>
#include <memory>

#include "web_view_glue.hpp"

namespace sf::webengine {

using detail::gstring;

namespace {

struct ResourceTrack {
    std::weak_ptr<const ViewHandlers> handlers;
    ResourceLoad base;  // id, url, method, main_resource
    bool failed = false;
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HeaderList header_list(SoupMessageHeaders* headers) {
    HeaderList out;
    if (!headers) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer list) {
            static_cast<HeaderList*>(list)->emplace_back(gstring(name), gstring(value));
        },
        &out);
    return out;
}

ResourceLoad step(const ResourceTrack& track, ResourceLoad::Stage stage) {
    ResourceLoad load;
    load.stage = stage;
    load.id = track.base.id;
    load.url = track.base.url;
    load.method = track.base.method;
    load.main_resource = track.base.main_resource;
    load.time_ms = now_ms();
    return load;
}

void report(const ResourceTrack& track, const ResourceLoad& load) {
    auto handlers = track.handlers.lock();
    if (handlers && handlers->on_resource) handlers->on_resource(load);
}

void with_response(ResourceLoad& load, WebKitURIResponse* response) {
    if (!response) return;
    load.status = webkit_uri_response_get_status_code(response);
    load.mime_type = gstring(webkit_uri_response_get_mime_type(response));
    load.response_headers = header_list(webkit_uri_response_get_http_headers(response));
}

void on_sent_request(WebKitWebResource*, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer data) {
    auto* track = static_cast<ResourceTrack*>(data);
    // The first sending repeats what the start reported; only a redirect is news.
    if (!redirected || !request) return;
    ResourceLoad load = step(*track, ResourceLoad::Stage::Redirected);
    with_response(load, redirected);
    load.redirect_url = gstring(webkit_uri_request_get_uri(request));
    load.request_headers = header_list(webkit_uri_request_get_http_headers(request));
    track->base.url = load.redirect_url;
    if (const char* method = webkit_uri_request_get_http_method(request)) track->base.method = method;
    report(*track, load);
}

void on_response(WebKitWebResource* resource, GParamSpec*, gpointer data) {
    auto* track = static_cast<ResourceTrack*>(data);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    if (!response) return;
    ResourceLoad load = step(*track, ResourceLoad::Stage::Response);
    with_response(load, response);
    report(*track, load);
}

void on_finished(WebKitWebResource* resource, gpointer data) {
    auto* track = static_cast<ResourceTrack*>(data);
    // WebKit ends a failed load with "finished" too, right after "failed": that load has
    // already reported its end, and must not also count as completed.
    if (track->failed) return;
    ResourceLoad load = step(*track, ResourceLoad::Stage::Finished);
    with_response(load, webkit_web_resource_get_response(resource));
    report(*track, load);
}

void on_failed(WebKitWebResource* resource, GError* error, gpointer data) {
    auto* track = static_cast<ResourceTrack*>(data);
    track->failed = true;
    ResourceLoad load = step(*track, ResourceLoad::Stage::Failed);
    // WebKit gives up on some loads after their response came (a script answered 404):
    // the end still tells what the server said.
    with_response(load, webkit_web_resource_get_response(resource));
    load.error = error && error->message ? error->message : "failed";
    report(*track, load);
}

std::uint64_t next_resource_id() {
    static std::uint64_t counter = 0;  // main thread only
    return ++counter;
}

}  // namespace

void WebView::watch_resources(bool on) {
    if (!view_ || on == (resource_signal_ != 0)) return;
    if (on) {
        resource_signal_ =
            g_signal_connect(view_.get(), "resource-load-started", G_CALLBACK(Glue::on_resource_load_started), this);
    } else {
        g_signal_handler_disconnect(view_.get(), resource_signal_);
        resource_signal_ = 0;
    }
}

void WebView::Glue::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                             WebKitURIRequest* request, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (!self->handlers_->on_resource || !resource || !request) return;
    auto* track = new ResourceTrack;
    track->handlers = self->handlers_;
    track->base.id = next_resource_id();
    track->base.url = gstring(webkit_uri_request_get_uri(request));
    const char* method = webkit_uri_request_get_http_method(request);
    track->base.method = method ? method : "GET";
    track->base.main_resource = resource == webkit_web_view_get_main_resource(view);
    g_object_set_data_full(G_OBJECT(resource), "sf-resource-track", track,
                           [](gpointer p) { delete static_cast<ResourceTrack*>(p); });
    g_signal_connect(resource, "sent-request", G_CALLBACK(on_sent_request), track);
    g_signal_connect(resource, "notify::response", G_CALLBACK(on_response), track);
    g_signal_connect(resource, "finished", G_CALLBACK(on_finished), track);
    g_signal_connect(resource, "failed", G_CALLBACK(on_failed), track);

    ResourceLoad load = step(*track, ResourceLoad::Stage::Started);
    load.request_headers = header_list(webkit_uri_request_get_http_headers(request));
    report(*track, load);
}

}  // namespace sf::webengine
