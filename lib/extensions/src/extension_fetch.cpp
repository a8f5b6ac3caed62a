/*
 * Carries out an extension's HTTP request one hop at a time, so the starting address and every
 * redirect target pass the caller's host check before anything is sent to them. call builds each
 * hop from the page's headers, leaving out those fetch_header_dropped names and leaving out
 * Authorization once the hop leaves the first address's scheme, host and port. It sends the hop
 * with redirects off, then either moves on to the Location target or turns the answer into a
 * FetchResponse. One deadline taken at the start bounds all hops together. host_permitted is a
 * check callers can pass in, and status_reason supplies the response's status text.
 */
#include "sf/extensions/extension_fetch.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "sf/base/errors.hpp"
#include "sf/base/text.hpp"
#include "sf/extensions/host_access.hpp"
#include "sf/url/url.hpp"

namespace sf::extensions {

namespace http = net::http;
using Clock = std::chrono::steady_clock;

namespace {

// True only for text that parses as a URL whose scheme is http or https; text that fails to parse
// counts as false.
bool web_address(std::string_view text) {
    auto parsed = url::Url::parse(text);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

// Value bytes from 32 to 126 and tabs only.
bool visible_ascii(std::string_view value) {
    // A value holding a newline (10), or any byte of 127 or above such as part of a UTF-8
    // sequence, fails; an empty value passes.
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

// These are the only redirect codes call follows; any other status, 300 and 304 included, reaches
// the page as the final answer even when it carries a Location header.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool host_permitted(const std::filesystem::path& extension_folder, std::string_view url,
                    const std::vector<std::string>& granted) {
    // An address that is not http or https is refused before the extension folder's host data is
    // read.
    return web_address(url) && HostAccess::read(extension_folder, granted).covers(url);
}

bool fetch_header_dropped(std::string_view name) {
    // Names are compared lower-cased, so "Cookie" and "COOKIE" both match; "Sec-Fetch-Mode" is
    // caught by the "sec-" prefix and "Proxy-Authorization" by "proxy-".
    const std::string lower = base::ascii_lower(name);
    static constexpr std::array kDropped = {"host",   "content-length",    "connection", "cookie", "origin",
                                            "referer", "keep-alive", "transfer-encoding", "upgrade"};
    return std::ranges::find(kDropped, lower) != kDropped.end() || base::starts_with(lower, "sec-") ||
           base::starts_with(lower, "proxy-");
}

// Returns the reason phrase for a status code; a code not listed gives an empty text, which call
// copies into status_text as it is.
std::string_view status_reason(unsigned status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

ExtensionFetcher::ExtensionFetcher(http::Limits limits, http::TrustRoots roots)
    : limits_(limits), roots_(std::move(roots)) {}

// The connection must open within 15 seconds, the whole exchange, redirects included, must finish
// within 120, and the body is capped at kFetchBodyLimit.
http::Limits ExtensionFetcher::default_limits() {
    http::Limits limits;
    limits.connect = std::chrono::seconds(15);
    limits.total = std::chrono::seconds(120);
    limits.max_body = kFetchBodyLimit;
    return limits;
}

std::expected<FetchResponse, std::string> ExtensionFetcher::call(const FetchRequest& request,
                                                                 const HopCheck& permitted) const {
    // One deadline covers all hops, and each hop gets only what is left, so a chain of redirects
    // cannot stretch the exchange past limits_.total.
    const Clock::time_point deadline = Clock::now() + limits_.total;
    std::string address = request.url;
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    // The first address is the origin that Authorization belongs to; if it fails to parse, every
    // hop counts as another origin and the header is never sent.
    const auto first = url::Url::parse(request.url);
    // An empty check refuses everything, the same as a check that answers no.
    if (!permitted || !permitted(request.url))
        return std::unexpected(fmt::format("not permitted: {} is not among the extension's hosts", request.url));
    // hop counts the redirects followed so far; the loop ends only by returning a response or an
    // error.
    for (long hop = 0;; ++hop) {
        http::Request out;
        out.method = method;
        out.url = address;
        // The page's credentials were given for the address it asked for; a redirect, the
        // server's choice, does not take them to another origin.
        const auto here = url::Url::parse(address);
        // Ports are compared as parsed, so a hop to the same host on another port also loses
        // Authorization.
        const bool other_origin = !first || !here || first->scheme() != here->scheme() ||
                                  first->host() != here->host() || first->port() != here->port();
        for (const auto& [name, value] : request.headers) {
            if (fetch_header_dropped(name)) continue;
            if (other_origin && base::ascii_iequals(name, "authorization")) continue;
            out.headers.push_back(http::Header{name, value});
        }
        out.body = body;
        // Each hop is checked here, so the layer hands redirects back instead of following;
        // the extension's hosts, not the browser's own rule, decide where plain http goes.
        out.follow_redirects = false;
        out.plain_http = http::PlainHttp::AnyHost;
        out.limits = limits_;
        // A zero total means there is no overall deadline, and each hop keeps limits_ unchanged.
        if (limits_.total != http::Milliseconds::zero()) {
            const auto left = std::chrono::duration_cast<http::Milliseconds>(deadline - Clock::now());
            // Example: with a 120 s total and 119.5 s spent on two hops, the third hop gets 500
            // ms; once nothing is left, the exchange fails before sending.
            if (left <= http::Milliseconds::zero()) return std::unexpected("timeout: the exchange took too long");
            out.limits.total = left;
        }
        out.trust_roots = roots_;
        auto answer = http::send(out);
        // A transport failure reaches the page as the client's message text alone.
        if (!answer) return std::unexpected(answer.error().message);
        const auto location = answer->header("location");
        if (is_redirect(answer->status) && location) {
            // With a limit of N, redirects answered on hops 0 to N-1 are followed, so N redirects
            // are allowed and the next one fails.
            if (hop >= kFetchRedirectLimit)
                return std::unexpected(fmt::format("too many redirects: more than {}", kFetchRedirectLimit));
            // A relative Location resolves against the address the client reports it reached,
            // falling back to the address requested.
            auto from = url::Url::parse(answer->url.empty() ? address : answer->url);
            if (!from) return std::unexpected("redirect refused: invalid address " + address);
            auto next = url::Url::parse(*location, &*from);
            if (!next) return std::unexpected(fmt::format("redirect refused: invalid address {}", base::debug_quote(*location)));
            if (next->scheme() != "http" && next->scheme() != "https")
                return std::unexpected(fmt::format("redirect refused: unsupported scheme {}", next->scheme()));
            // Every redirect target goes through the same host check as the first address, in its
            // resolved full form.
            if (!permitted || !permitted(next->href()))
                return std::unexpected(fmt::format("redirect refused: {} is not among the extension's hosts", next->href()));
            // A 303, and a 301 or 302 of a POST, continue as a GET without the body.
            if (answer->status == 303 || ((answer->status == 301 || answer->status == 302) && method == "POST")) {
                if (method != "HEAD") method = "GET";
                body.reset();
            }
            address = next->href();
            continue;
        }
        FetchResponse response;
        // The final address is the one the client reports, else the last one requested, so a
        // followed redirect shows in response.url.
        response.url = answer->url.empty() ? address : answer->url;
        response.status = static_cast<std::uint16_t>(answer->status);
        response.status_text = std::string(status_reason(static_cast<unsigned>(answer->status)));
        for (http::Header& header : answer->headers) {
            // A header whose value has a control byte or a non-ASCII byte is dropped whole rather
            // than trimmed; names are lower-cased, and repeated names are kept in order.
            if (!visible_ascii(header.value)) continue;
            response.headers.emplace_back(base::ascii_lower(header.name), std::move(header.value));
        }
        response.body = std::move(answer->body);
        return response;
    }
}

}  // namespace sf::extensions
