#pragma once
// The program's one HTTP client, over libcurl. Every part of the program that talks HTTP
// goes through here: the filter-list download, the extension and user-script installers
// (through `HttpFetch`), the sync relay client (`http::send`) and the updater
// (`http::download_to_file`).
//
// What every request gets, whatever the caller asks:
// - the address is read by our own URL parser (lib/url) and libcurl is handed only that
//   parser's serialisation of it, never the text as given, so that the address checked is
//   the address connected to;
// - only `https` addresses, and `http` ones to this computer (localhost, 127.0.0.0/8,
//   [::1]), unless the request takes plain http to any host (`PlainHttp::AnyHost`: an
//   extension's fetch, whose every address its host permissions decide); every redirect is
//   followed here, hop by hop, under the same rule, and a request that has reached `https`
//   never follows a redirect back to `http`. A refused hop fails before anything connects
//   to it;
// - TLS verified (peer and host name) against the built-in set of public web roots made at
//   build time from the Mozilla root files that Debian ships; the system's store, libcurl's
//   CA file and path, and variables such as SSL_CERT_FILE or CURL_CA_BUNDLE play no part;
// - proxies from the environment's usual variables (http_proxy, https_proxy, all_proxy,
//   no_proxy; libcurl ignores upper-case HTTP_PROXY on purpose);
// - a method or header name that is not an HTTP token, or a header value or bearer token
//   with a CR, LF or NUL, fails as `InvalidRequest` before anything is sent: no caller's
//   text can end a line early and add headers or a request of its own;
// - no header added by the program except the User-Agent, which is the library's own name
//   and version ("libcurl/7.88.1"); a request may name its own User-Agent instead. libcurl's
//   own defaults stay (Accept: */*), with "Accept-Encoding: deflate, gzip"; for bodies it
//   does not add a Content-Type or Expect header of its own;
// - the body decoded (gzip, deflate) here and its decoded size limited while it is read; a
//   compressed body whose stream stops short fails, however the answer was framed;
// - no signals (CURLOPT_NOSIGNAL), one easy handle per request: any thread may call;
// - a request made inside a window's job ends as `Cancelled` soon after that window's job
//   runner is asked to stop (`base::current_job_stop_token`), so that closing a window
//   never waits for a download to finish.
//
// The first request sets libcurl up (its set-up is thread-safe since 7.84; the program
// loads libcurl only then). The process should ignore SIGPIPE (a peer that goes away must
// not kill the browser).
//
// Failures are `http::Error` values, never exceptions. Their `message` is a short English
// text for logs and notices: "http status: 404", "timeout: ...", "the response body is
// larger than request limit: 104857600", "tls: ...", "redirect refused: ..." and so on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sf::net::http {

// libcurl's global set-up, which the first request also does; later calls do nothing.
void global_init();

// The User-Agent sent when a request names none: "libcurl/" and the library's version.
const std::string& user_agent();

// The built-in public roots (PEM), for diagnostics and tests.
std::string_view builtin_roots_pem();

using Milliseconds = std::chrono::milliseconds;

// Limits of one request. Tests shorten them; production code keeps the defaults unless
// it has a reason (the updater allows a longer download).
struct Limits {
    Milliseconds connect = std::chrono::seconds(10);
    // The whole request: connecting, sending, the answer and its body. Zero: no limit.
    Milliseconds total = std::chrono::seconds(120);
    // Fails when no body byte arrives for this long. Zero: off.
    Milliseconds stall = Milliseconds::zero();
    // The final answer's status line and headers must have arrived this long after the
    // request started (redirects included); otherwise it fails as a time-out. The body
    // may take longer. Zero: off.
    Milliseconds headers = Milliseconds::zero();
    // Decoded body bytes; one more fails the request and nothing is returned.
    std::uint64_t max_body = 100ull * 1024 * 1024;
    // Redirects followed at most (when the request follows them).
    long max_redirects = 10;
};

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// Certificates (PEM) trusted in place of the built-in roots. Only tests use this, against
// a local authority they made themselves; null means the built-in set.
using TrustRoots = std::shared_ptr<const std::string>;

// Where plain http may go. The browser's own clients (filter lists, updates, the relay,
// installers) keep `ThisComputer`.
enum class PlainHttp {
    ThisComputer,  // localhost, 127.0.0.0/8, [::1]
    AnyHost,       // the caller checks every address itself (an extension's host permissions)
};

struct Request {
    std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE, PATCH, ...
    std::string url;
    std::vector<Header> headers;     // sent as given
    std::optional<std::string> body;  // sent with its length; none: no body
    // Sent as "Authorization: Bearer <token>", and only to the host the request began
    // with (never across a redirect to another host).
    std::optional<std::string> bearer_token;
    // Follows 301, 302, 303, 307 and 308 answers that carry a Location (a 303, and a 301 or
    // 302 of a POST, continue as a GET without the body); false: a 3xx answer is returned
    // as it is.
    bool follow_redirects = true;
    bool fail_on_status = false;     // true: statuses 400-599 are an `ErrorKind::Status` error
    PlainHttp plain_http = PlainHttp::ThisComputer;
    Limits limits;
    TrustRoots trust_roots;
};

struct Response {
    long status = 0;
    std::string status_text;     // reason phrase of the final status line ("" over HTTP/2)
    std::vector<Header> headers;  // of the final answer, in order, names as the server wrote them
    std::string body;            // decoded
    std::string url;             // the address finally answered, after redirects (serialised)

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
    InvalidAddress,     // not an absolute address
    InvalidRequest,     // a method, header or token that cannot be sent as it is
    UnsupportedScheme,  // not http or https
    InsecureAddress,    // plain http to another computer, where only this computer is allowed
    RedirectRefused,    // a redirect that breaks the address rule, or from https to http
    TooManyRedirects,
    Connect,            // name resolution or connection refused
    Timeout,            // connect, total or stall limit
    Tls,                // handshake or certificate verification
    Status,             // 400-599 when the request fails on status
    TooLarge,           // decoded body above the limit
    Cancelled,          // the progress callback said stop
    Sink,               // the body's receiver failed (for example a full disk)
    Transport,          // anything else the library reports
};

struct Error {
    ErrorKind kind = ErrorKind::Transport;
    std::string message;
    long status = 0;  // for `Status`
    // The status of the answer whose status line had arrived when the request failed (the
    // failure came while its headers or body were read), 0 when no answer had begun.
    long answer_status = 0;
};

// Performs one request and returns the final answer; any status is a success unless the
// request fails on status.
std::expected<Response, Error> send(const Request& request);

// Streaming: the body goes to `sink` chunk by chunk instead of into memory. A sink error
// text stops the transfer with `ErrorKind::Sink` carrying that text. The body limit and
// every other rule still apply.
using Sink = std::function<std::expected<void, std::string>(std::string_view chunk)>;
// Called now and then with the body bytes received so far and the size announced by the
// server (none when unknown); returning false cancels the transfer.
using Progress = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> expected)>;

// What a streamed request returns: the answer without its body.
struct Head {
    long status = 0;
    std::string status_text;
    std::vector<Header> headers;
    std::string url;
    std::uint64_t received = 0;  // decoded body bytes handed to the sink
};
std::expected<Head, Error> send_streaming(const Request& request, const Sink& sink, const Progress& progress = {});

// Downloads the body of `request` into a new file at `path` (created, or truncated when it
// exists, mode 0600 before umask, close-on-exec) and flushes it to the disk. Statuses
// 400-599 fail. On any failure the file is removed. Returns the number of bytes written.
std::expected<std::uint64_t, Error> download_to_file(Request request, const std::filesystem::path& path,
                                                     const Progress& progress = {});

}  // namespace sf::net::http

namespace sf::net {

// The download function shared by the filter-list job and the extension and user-script
// installers: a GET of an address giving the body bytes or the HTTP client's error, whose
// kind tells a refused address from a failed transfer and whose message is the text shown.
// Copies share one function; callable from any thread at once; blocks the calling thread.
// Tests build one from a lambda.
using FetchResult = std::expected<std::string, http::Error>;

class HttpFetch {
public:
    using Function = std::function<FetchResult(std::string_view url)>;
    explicit HttpFetch(Function function);
    FetchResult operator()(std::string_view url) const { return (*function_)(url); }

private:
    std::shared_ptr<const Function> function_;
};

// A fetch with the download limits: connect 10 s, 120 s in all, 100 MiB body, up to 10
// redirects, statuses 400-599 failing with "http status: {code}". Cannot fail.
HttpFetch build_http_agent();
// The same with other limits or roots (tests).
HttpFetch build_http_agent(http::Limits limits, http::TrustRoots trust_roots = nullptr);

}  // namespace sf::net
