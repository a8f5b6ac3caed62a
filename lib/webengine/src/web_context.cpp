// One WebKit web context per window: its website data, cookies and cache in the window's
// data folder, its custom schemes, and the download folder.
#include <exception>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "web_view_glue.hpp"

namespace sf::webengine {

using detail::gstring;

namespace {

auto log() { return detail::view_log(); }

// Answers one request of a custom scheme with what the handler serves.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& serve = *static_cast<SchemeHandler*>(data);
    SchemeRequest req{gstring(webkit_uri_scheme_request_get_uri(request)),
                      gstring(webkit_uri_scheme_request_get_http_method(request)),
                      webkit_uri_scheme_request_get_web_view(request)};
    SchemeResponse res;
    try {
        res = serve(req);
    } catch (const std::exception& e) {
        log()->warn("{}: {}", req.uri, e.what());
        res = SchemeResponse{500, "text/plain", {}, "internal error"};
    }
    auto bytes = glib::Bytes::adopt(g_bytes_new(res.body.data(), res.body.size()));
    auto stream = glib::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = glib::Ref<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(res.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), res.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), res.content_type.c_str());
    if (!res.headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : res.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKit starts these from fixed paths for its web-process sandbox.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Runs bubblewrap once with the namespaces WebKit asks of it; why it failed, none when it ran.
std::optional<std::string> bubblewrap_fails() {
    const char* argv[] = {kBubblewrap,     "--ro-bind",     "/",           "/",     "--unshare-pid",
                          "--unshare-ipc", "--unshare-uts", "--unshare-net", "--proc", "/proc",
                          "--dev",         "/dev",          "--",          "true",  nullptr};
    glib::CharPtr errors;
    glib::ErrorPtr error;
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                      nullptr, nullptr, errors.out(), &status, error.out())) {
        return fmt::format("bubblewrap could not start: {}", error.message());
    }
    if (!g_spawn_check_wait_status(status, error.out())) {
        std::string said(base::trim(errors.view()));
        if (const auto end = said.find('\n'); end != std::string::npos) said.resize(end);
        return fmt::format("bubblewrap cannot make its namespaces here ({})", said.empty() ? error.message() : said);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> web_sandbox_unavailable() {
    // Asked once per process: every window's context gets the same answer.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        for (const char* tool : {kBubblewrap, kDbusProxy}) {
            if (!g_file_test(tool, G_FILE_TEST_IS_EXECUTABLE)) return fmt::format("{} is not installed", tool);
        }
        return bubblewrap_fails();
    }();
    return reason;
}

std::expected<void, std::string> WebContext::make_data_folders(const std::filesystem::path& data_dir) {
    // Cookies, caches and site storage: for this user alone.
    if (const std::error_code ec = base::create_private_folders(data_dir)) {
        return std::unexpected(fmt::format("{}: {}", data_dir.string(), base::os_error_text(ec.value())));
    }
    return {};
}

// This machine's own addresses never go through the pages' proxy.
const gchar* const kProxyIgnoredHosts[] = {"localhost", "127.0.0.0/8", "::1", nullptr};

std::expected<std::unique_ptr<WebContext>, std::string> WebContext::create(const std::filesystem::path& data_dir,
                                                                          const std::optional<std::string>& proxy) {
    if (auto made = make_data_folders(data_dir); !made) return std::unexpected(made.error());
    const std::filesystem::path cache_dir = data_dir / "cache";

    std::unique_ptr<WebContext> context(new WebContext);
    context->data_dir_ = data_dir;
    auto data = glib::Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    if (!data) return std::unexpected("WebKit could not make the website data manager");
    if (proxy) {
        const std::unique_ptr<WebKitNetworkProxySettings, decltype(&webkit_network_proxy_settings_free)> settings(
            webkit_network_proxy_settings_new(proxy->c_str(), kProxyIgnoredHosts), &webkit_network_proxy_settings_free);
        webkit_website_data_manager_set_network_proxy_settings(data.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                               settings.get());
        log()->info("web pages go through the proxy {}", *proxy);
    }
    context->context_ =
        glib::Ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    // WebKit keeps cookies in memory unless it is given a store.
    const std::filesystem::path cookies = data_dir / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    if (!context->context_) return std::unexpected("WebKit could not make the web context");
    // Pages run inside bubblewrap: no view of the user's files, other processes or the
    // network but through WebKit's own processes. The web process reads nothing of ours
    // (pages, scripts and the extension scheme come to it from this process and the network
    // process), so no path is added to the sandbox. It must be on before the context has
    // started any process; where it cannot run, the window says so and goes on without it.
    if (const auto unavailable = web_sandbox_unavailable()) {
        log()->warn("web content runs without WebKit's sandbox: {}", *unavailable);
    } else {
        webkit_web_context_set_sandbox_enabled(context->context_.get(), TRUE);
        context->sandboxed_ = true;
        log()->debug("web content runs in WebKit's sandbox (bubblewrap)");
    }
    g_signal_connect(context->context_.get(), "download-started", G_CALLBACK(detail::on_context_download_started),
                     context.get());
    return context;
}

WebContext::~WebContext() {
    if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
}

void WebContext::register_scheme(const std::string& scheme, SchemeHandler handler, bool secure, bool cors) {
    if (schemes_.contains(scheme)) return;
    schemes_.insert(scheme);
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_scheme_request,
                                           new SchemeHandler(std::move(handler)),
                                           [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    if (secure) webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (cors) webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::filesystem::path WebContext::download_dir() const {
    g_reload_user_special_dirs_cache();
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
        std::filesystem::path path(dir);
        // GLib falls back to the home folder itself when the user has no download folder.
        if (path != std::filesystem::path(g_get_home_dir())) return path;
    }
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace sf::webengine
