/*
 * Turns a web-engine resource load into webRequest-style event names and a details object.
 * `web_request_names` picks the events for the load's stage. `web_request_type` classifies the
 * load by its main-resource flag, then its Accept header, then the file extension in its URL path.
 * `web_request_details` builds the common fields and then adds the fields for the current stage.
 */
#include "sf/extensions/web_request.hpp"

#include <array>

#include <fmt/format.h>

#include "sf/base/text.hpp"
#include "sf/extensions/extension_fetch.hpp"
#include "sf/url/url.hpp"

namespace sf::extensions {

namespace json = base::json;
using Stage = webengine::ResourceLoad::Stage;

namespace {

// `web_request_names` hands out these arrays by stage; the Started stage fires all three names, in
// this order.
constexpr std::array<std::string_view, 3> kRequestNames = {"onBeforeRequest", "onBeforeSendHeaders", "onSendHeaders"};
constexpr std::array<std::string_view, 2> kResponseNames = {"onHeadersReceived", "onResponseStarted"};
constexpr std::array<std::string_view, 1> kRedirectNames = {"onBeforeRedirect"};
constexpr std::array<std::string_view, 1> kCompletedNames = {"onCompleted"};
constexpr std::array<std::string_view, 1> kErrorNames = {"onErrorOccurred"};

// Returns the first header whose lower-cased key equals `name`, so `name` must be given in lower
// case; a missing header and an empty value both come back as an empty view.
std::string_view header(const webengine::HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (base::ascii_lower(key) == name) return value;
    }
    return {};
}

// Keeps the headers' order and any duplicates, with one {name, value} object for each header.
json::Value header_array(const webengine::HeaderList& headers) {
    json::Value out = json::Value::array();
    for (const auto& [name, value] : headers) {
        json::Value entry = json::Value::object();
        entry["name"] = name;
        entry["value"] = value;
        out.push_back(std::move(entry));
    }
    return out;
}

// Reads only the last path segment, so a query cannot change the type; for example "/a/B.JS" gives
// "js" and then "script". An unparsable URL, a segment with no dot or an unknown extension gives
// "other".
std::string_view type_of_extension(std::string_view url) {
    auto parsed = url::Url::parse(url);
    if (!parsed) return "other";
    const std::string_view path = parsed->path();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "other";
    const std::string extension = base::ascii_lower(name.substr(dot + 1));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
        {"js", "script"},    {"mjs", "script"},  {"css", "stylesheet"}, {"png", "image"},  {"jpg", "image"},
        {"jpeg", "image"},   {"gif", "image"},   {"webp", "image"},     {"svg", "image"},  {"ico", "image"},
        {"avif", "image"},   {"woff", "font"},   {"woff2", "font"},     {"ttf", "font"},   {"otf", "font"},
        {"mp4", "media"},    {"webm", "media"},
    }};
    for (const auto& [ending, type] : kTypes) {
        if (extension == ending) return type;
    }
    return "other";
}

}  // namespace

std::span<const std::string_view> web_request_names(Stage stage) {
    switch (stage) {
        case Stage::Started: return kRequestNames;
        case Stage::Redirected: return kRedirectNames;
        case Stage::Response: return kResponseNames;
        case Stage::Finished: return kCompletedNames;
        case Stage::Failed: return kErrorNames;
    }
    // Reached only for a stage value outside the enumerators; callers then get no event names.
    return {};
}

std::string_view web_request_type(const webengine::ResourceLoad& load) {
    if (load.main_resource) return "main_frame";
    const std::string accept = base::ascii_lower(header(load.request_headers, "accept"));
    if (base::starts_with(accept, "text/html") || base::starts_with(accept, "application/xhtml")) return "sub_frame";
    if (base::starts_with(accept, "text/css")) return "stylesheet";
    if (base::starts_with(accept, "image/")) return "image";
    if (base::starts_with(accept, "video/") || base::starts_with(accept, "audio/")) return "media";
    return type_of_extension(load.url);
}

json::Value web_request_details(domain::TabId tab, const webengine::ResourceLoad& load, std::string_view page_url) {
    const std::string_view type = web_request_type(load);
    json::Value details = json::Value::object();
    details["requestId"] = fmt::format("{}", load.id);
    details["url"] = load.url;
    // A load with an empty method is reported as GET.
    details["method"] = load.method.empty() ? std::string("GET") : load.method;
    // Frames are not told apart below the page: a sub-frame's document gets a number of
    // its own, every other load counts as the top frame's.
    details["frameId"] = type == "sub_frame" ? load.id : 0;
    details["parentFrameId"] = type == "main_frame" ? -1 : 0;
    details["tabId"] = tab.value;
    details["type"] = type;
    details["timeStamp"] = load.time_ms;
    details["fromCache"] = false;
    if (type != "main_frame" && !page_url.empty()) {
        auto page = url::Url::parse(page_url);
        if (page && (page->scheme() == "http" || page->scheme() == "https") && page->host()) {
            const auto port = page->port();
            details["initiator"] = fmt::format("{}://{}{}", page->scheme(), *page->host(),
                                               port ? fmt::format(":{}", *port) : std::string());
        }
        details["originUrl"] = page_url;
        details["documentUrl"] = page_url;
    }
    switch (load.stage) {
        case Stage::Started:
            details["requestHeaders"] = header_array(load.request_headers);
            break;
        case Stage::Redirected:
            details["redirectUrl"] = load.redirect_url;
            // A redirect also reports the status and response headers of the answer that
            // redirected.
            [[fallthrough]];
        case Stage::Response:
        case Stage::Finished: {
            details["statusCode"] = load.status;
            const std::string_view reason = status_reason(load.status);
            // When `status_reason` has text it follows the code, as in "HTTP/1.1 <code> <reason>";
            // otherwise the line ends at the code.
            details["statusLine"] = reason.empty() ? fmt::format("HTTP/1.1 {}", load.status)
                                                   : fmt::format("HTTP/1.1 {} {}", load.status, reason);
            details["responseHeaders"] = header_array(load.response_headers);
            break;
        }
        case Stage::Failed:
            details["error"] = load.error;
            break;
    }
    return details;
}

}  // namespace sf::extensions
