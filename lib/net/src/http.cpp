#include "sf/net/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stop_token>

#include "sf/base/errors.hpp"
#include "sf/base/file_errors.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/url/url.hpp"

namespace sf::embedded {
extern const std::string_view web_roots_pem;
}

namespace sf::net::http {

namespace {

std::once_flag g_init_once;

void init_once() {
    std::call_once(g_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

std::string lower_ascii(std::string_view s) { return sf::base::ascii_lower(s); }

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Scheme, host and port: what decides where a request goes and who may see its token.
std::string origin_of(const url::Url& address) {
    return fmt::format("{}://{}:{}", address.scheme(), address.host().value_or(""),
                       address.port().value_or(default_port(address.scheme())));
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The first address of a request, read by our own URL parser. libcurl is only ever handed
// the parser's serialisation of what was checked here, never the text as given: the two
// parsers disagree on inputs such as "http://127.0.0.1:80\@192.0.2.1/", which ours reads
// as a path on 127.0.0.1 and libcurl would read as a login on 192.0.2.1.
std::expected<url::Url, Error> check_address(const std::string& text, PlainHttp plain_http) {
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::unexpected(Error{ErrorKind::InvalidAddress, "invalid address: " + text, 0});
    const std::string_view scheme = parsed->scheme();
    if (!is_web_scheme(scheme)) {
        return std::unexpected(Error{ErrorKind::UnsupportedScheme, fmt::format("unsupported scheme: {}", scheme), 0});
    }
    if (scheme == "http" && plain_http == PlainHttp::ThisComputer &&
        !url::is_loopback_host(parsed->host().value_or(""))) {
        return std::unexpected(Error{ErrorKind::InsecureAddress,
                                     fmt::format("refused {}: plain http goes only to this computer", parsed->href()), 0});
    }
    return std::move(*parsed);
}

// A redirect's target, resolved against the address that answered, under the rule of the
// first address; and once a request has reached https it never drops back to plain text.
std::expected<url::Url, Error> check_redirect(const url::Url& from, std::string_view location, bool secure,
                                              PlainHttp plain_http) {
    const auto refused = [](std::string why) {
        return std::unexpected(Error{ErrorKind::RedirectRefused, "redirect refused: " + why, 0});
    };
    auto next = url::Url::parse(location, &from);
    if (!next) return refused(fmt::format("invalid address {}", sf::base::debug_quote(location)));
    const std::string_view scheme = next->scheme();
    if (!is_web_scheme(scheme)) return refused(fmt::format("unsupported scheme {}", scheme));
    if (scheme == "http" && secure) return refused(fmt::format("{} leaves https for plain http", next->href()));
    if (scheme == "http" && plain_http == PlainHttp::ThisComputer &&
        !url::is_loopback_host(next->host().value_or(""))) {
        return refused(fmt::format("{}: plain http goes only to this computer", next->href()));
    }
    return std::move(*next);
}

// libcurl must read the serialisation as going where our parser says; anything else is a
// disagreement between the two parsers that no request may slip through.
std::expected<void, Error> check_library_agrees(const url::Url& address) {
    const auto disagree = [&] {
        return std::unexpected(Error{ErrorKind::InvalidAddress, "invalid address: " + address.href(), 0});
    };
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::unexpected(Error{ErrorKind::Transport, "out of memory", 0});
    if (curl_url_set(handle.get(), CURLUPART_URL, address.href().c_str(), 0) != CURLUE_OK) return disagree();
    const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    const auto scheme = part(CURLUPART_SCHEME, 0);
    const auto host = part(CURLUPART_HOST, 0);
    const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return disagree();
    if (lower_ascii(*scheme) != address.scheme()) return disagree();
    if (!sf::base::ascii_iequals(*host, address.host().value_or(""))) return disagree();
    if (*port != std::to_string(address.port().value_or(default_port(address.scheme())))) return disagree();
    return {};
}

// RFC 9110's token: what a method and a header name are made of. Anything else (a blank,
// a colon, a line break) would let the text end its line and start another.
bool is_token(std::string_view text) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSymbols.find(c) != std::string_view::npos;
    });
}

// A header value goes on the wire as it is: a CR or LF would end the header there and send
// the rest as headers (or a request) of its own, and libcurl stops at a NUL.
bool is_header_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The caller's method, headers and token, checked before anything is sent.
std::expected<void, Error> check_request_lines(const Request& request) {
    const auto refused = [](std::string what) {
        return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid request: " + what, 0});
    };
    if (!is_token(request.method)) return refused(fmt::format("method {}", sf::base::debug_quote(request.method)));
    for (const Header& h : request.headers) {
        if (!is_token(h.name)) return refused(fmt::format("header name {}", sf::base::debug_quote(h.name)));
        if (!is_header_value(h.value)) return refused(fmt::format("the value of the header {}", h.name));
    }
    if (request.bearer_token && !is_header_value(*request.bearer_token)) return refused("the bearer token");
    return {};
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Undoes one gzip or deflate coding of a body. libcurl's own decoding cannot be used: it
// takes a compressed stream that stops short for a whole one, so a body cut off on a
// connection that ends it by closing would come back as a success.
class Inflater {
public:
    enum class Format { Gzip, Deflate };
    explicit Inflater(Format format) : format_(format) {}
    ~Inflater() {
        if (started_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Decodes `data`, handing every decoded piece to `out` (false from it stops with false).
    // An error text when the data is not of its format.
    template <typename Out>
    std::expected<bool, std::string> feed(std::string_view data, Out&& out) {
        if (data.empty()) return true;
        if (ended_) {
            if (auto next = next_member(); !next) return std::unexpected(next.error());
        }
        if (!started_) {
            // "deflate" is meant to be zlib's format, but some servers send the bare stream:
            // the first two bytes tell which.
            pending_.append(data);
            if (format_ == Format::Deflate && pending_.size() < 2) return true;
            if (auto begun = begin(); !begun) return std::unexpected(begun.error());
            data = pending_;
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        char buffer[64 * 1024];
        // Also on while the last call filled the buffer: zlib may have taken the last input
        // byte and still hold output (a bare deflate stream has no trailer to keep it back).
        bool filled = false;
        while (z_.avail_in > 0 || filled) {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            const int code = inflate(&z_, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                return std::unexpected(fmt::format("the {} body cannot be decoded: {}", name(),
                                                   z_.msg ? z_.msg : "corrupt data"));
            }
            const std::size_t made = sizeof buffer - z_.avail_out;
            if (made > 0 && !out(std::string_view(buffer, made))) return false;
            filled = z_.avail_out == 0;
            if (code == Z_STREAM_END) {
                ended_ = true;
                if (z_.avail_in == 0) break;
                if (auto next = next_member(); !next) return std::unexpected(next.error());
                filled = false;
                continue;
            }
            if (code == Z_BUF_ERROR && made == 0) break;
        }
        pending_.clear();
        return true;
    }

    // Whether the stream is whole so far: ended, or not begun at all (an empty body).
    bool complete() const { return ended_ || (!started_ && pending_.empty()); }
    const char* name() const { return format_ == Format::Gzip ? "gzip" : "deflate"; }

private:
    // More data after the end of the stream: a gzip body may be several members one after
    // the other; a deflate stream is one.
    std::expected<void, std::string> next_member() {
        if (format_ != Format::Gzip) return std::unexpected(fmt::format("data after the end of the {} body", name()));
        if (inflateReset(&z_) != Z_OK) return std::unexpected(std::string("out of memory"));
        ended_ = false;
        return {};
    }

    std::expected<void, std::string> begin() {
        int window = 15 + 16;  // gzip
        if (format_ == Format::Deflate) {
            const auto b0 = static_cast<unsigned char>(pending_[0]);
            const auto b1 = static_cast<unsigned char>(pending_[1]);
            const bool zlib = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
            window = zlib ? 15 : -15;
        }
        if (inflateInit2(&z_, window) != Z_OK) return std::unexpected(std::string("out of memory"));
        started_ = true;
        return {};
    }

    Format format_;
    z_stream z_{};
    bool started_ = false;
    bool ended_ = false;
    std::string pending_;
};

struct Transfer {
    CURL* curl = nullptr;  // valid during the transfer only
    const Request* request = nullptr;
    const Sink* sink = nullptr;
    std::string* body = nullptr;  // when not streaming
    const Progress* progress = nullptr;
    // The token of the job making the request: a window that closes ends its transfers.
    std::stop_token stop = base::current_job_stop_token();

    std::uint64_t received = 0;
    std::string status_text;
    std::vector<Header> headers;

    std::chrono::steady_clock::time_point started;
    bool headers_done = false;
    bool headers_late = false;

    bool too_large = false;
    bool status_failed = false;
    std::optional<std::string> sink_error;

    // The answer's content codings, undone here (libcurl hands the body over as it came):
    // read from its headers at its first body byte.
    bool codings_known = false;
    std::vector<std::unique_ptr<Inflater>> codings;  // in the order they are undone
    std::optional<std::string> coding_error;

    // The redirect that ended this hop: its status and Location, taken before its body.
    bool follow = false;
    long redirect_status = 0;
    std::optional<std::string> redirect;
};

void trim_line_end(std::string_view& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    trim_line_end(line);
    if (line.empty()) {
        // The end of a header block; an interim 1xx answer's block does not count.
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;
        t->headers_done = true;
        if (t->follow && is_redirect(status)) {
            for (const Header& h : t->headers) {
                if (!sf::base::ascii_iequals(h.name, "location")) continue;
                // Stop here: the next hop is checked and sent by `perform`, and the
                // redirect's own body is of no use.
                t->redirect_status = status;
                t->redirect = h.value;
                return 0;
            }
        }
        return n;
    }
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim 1xx): only the last one counts.
        t->headers_done = false;
        t->headers.clear();
        t->status_text.clear();
        const auto first = line.find(' ');
        if (first != std::string_view::npos) {
            const auto second = line.find(' ', first + 1);
            if (second != std::string_view::npos) t->status_text = std::string(sf::base::trim(line.substr(second + 1)));
        }
        return n;
    }
    if (line.empty()) return n;
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        // An obsolete folded continuation line.
        t->headers.back().value += ' ';
        t->headers.back().value += std::string(sf::base::trim(line));
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->headers.push_back(Header{std::string(line.substr(0, colon)), std::string(sf::base::trim(line.substr(colon + 1)))});
    return n;
}

// Hands decoded body bytes on, within the body limit; false stops the transfer.
bool deliver(Transfer* t, std::string_view data) {
    if (data.size() > t->request->limits.max_body - t->received) {
        t->too_large = true;
        return false;
    }
    t->received += data.size();
    if (t->sink) {
        auto r = (*t->sink)(data);
        if (!r) {
            t->sink_error = std::move(r.error());
            return false;
        }
    } else {
        t->body->append(data);
    }
    return true;
}

// The codings of the answer's Content-Encoding headers, to be undone last first. Only
// what was offered (gzip, deflate) and "identity" are understood.
std::expected<std::vector<std::unique_ptr<Inflater>>, std::string> codings_of(const std::vector<Header>& headers) {
    std::vector<std::unique_ptr<Inflater>> codings;
    for (const Header& h : headers) {
        if (!sf::base::ascii_iequals(h.name, "content-encoding")) continue;
        std::string_view rest = h.value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string coding = lower_ascii(sf::base::trim(rest.substr(0, comma)));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (coding.empty() || coding == "identity") continue;
            if (coding == "gzip" || coding == "x-gzip") {
                codings.push_back(std::make_unique<Inflater>(Inflater::Format::Gzip));
            } else if (coding == "deflate") {
                codings.push_back(std::make_unique<Inflater>(Inflater::Format::Deflate));
            } else {
                return std::unexpected(fmt::format("unknown content encoding {}", sf::base::debug_quote(coding)));
            }
            if (codings.size() > 5) return std::unexpected(std::string("too many content encodings"));
        }
    }
    std::ranges::reverse(codings);
    return codings;
}

// Undoes the codings from `level` on, then delivers.
bool decode(Transfer* t, std::size_t level, std::string_view data) {
    if (level == t->codings.size()) return deliver(t, data);
    auto fed = t->codings[level]->feed(data, [&](std::string_view piece) { return decode(t, level + 1, piece); });
    if (!fed) {
        t->coding_error = std::move(fed.error());
        return false;
    }
    return *fed;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->request->fail_on_status) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400 && status <= 599) {
            // No need to read an error page that nobody will see.
            t->status_failed = true;
            return 0;
        }
    }
    if (!t->codings_known) {
        t->codings_known = true;
        auto codings = codings_of(t->headers);
        if (!codings) {
            t->coding_error = std::move(codings.error());
            return 0;
        }
        t->codings = std::move(*codings);
    }
    return decode(t, 0, std::string_view(data, n)) ? n : 0;
}

// Whether every coding of the body came to its end: a compressed stream that stops short
// means the body was cut off.
std::optional<std::string> unfinished_coding(const Transfer& t) {
    for (const auto& coding : t.codings) {
        if (!coding->complete()) return fmt::format("the {} body ended before its end", coding->name());
    }
    return std::nullopt;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) return 1;
    const auto header_limit = t->request->limits.headers;
    if (header_limit.count() > 0 && !t->headers_done &&
        std::chrono::steady_clock::now() - t->started > header_limit) {
        t->headers_late = true;
        return 1;
    }
    if (!t->progress || !*t->progress) return 0;
    std::optional<std::uint64_t> expected;
    if (dltotal > 0) expected = static_cast<std::uint64_t>(dltotal);
    return (*t->progress)(t->received, expected) ? 0 : 1;
}

bool is_tls_error(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

std::string detail_text(CURLcode code, const char* buffer) {
    if (buffer && *buffer) return buffer;
    return curl_easy_strerror(code);
}

std::string status_message(long status) { return fmt::format("http status: {}", status); }

// What one hop of a request sends.
struct Hop {
    const url::Url* address = nullptr;
    std::string method;  // upper case
    bool with_body = false;
    bool with_token = false;
    Milliseconds total{0};  // what is left of the whole request's time; zero: no limit
};

std::expected<Head, Error> perform_hop(CURL* c, const Request& request, const Hop& hop, Transfer& t) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, hop.address->href().c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by `perform`, one checked hop at a time.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(hop.total.count()));
    if (request.limits.stall.count() > 0) {
        // libcurl measures in whole seconds; round up so a short test limit still trips.
        const long seconds = static_cast<long>((request.limits.stall.count() + 999) / 1000);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    // Offered and undone here, in on_body: only codings whose end can be told.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "deflate, gzip");
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    // Only the built-in roots: clear the CA file and folder libcurl was built with, so
    // neither the system store nor local additions can vouch for a server.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    const std::string_view roots = request.trust_roots ? std::string_view(*request.trust_roots) : builtin_roots_pem();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

    bool has_user_agent = false;
    bool has_content_type = false;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const Header& h : request.headers) {
        const std::string name = lower_ascii(h.name);
        // A body dropped by a redirect takes the headers that described it along.
        if (!hop.with_body && request.body && name.starts_with("content-")) continue;
        has_user_agent |= name == "user-agent";
        has_content_type |= name == "content-type";
        // "Name;" is libcurl's way to send a header with an empty value.
        add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (!has_user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
    if (hop.with_body) {
        // libcurl would otherwise add a form Content-Type and "Expect: 100-continue".
        if (!has_content_type) add_header("Content-Type:");
        add_header("Expect:");
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (hop.with_token) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
    }

    if (hop.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else if (hop.method != "GET" || hop.with_body) {
        // A body makes libcurl send POST unless the method is named.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.with_body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (hop.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if ((t.progress && *t.progress) || request.limits.headers.count() > 0 || t.stop.stop_possible()) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    }

    t.headers_done = false;
    t.codings_known = false;
    t.codings.clear();
    t.headers.clear();
    t.status_text.clear();
    t.redirect.reset();
    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string detail = detail_text(code, error_buffer);

    if (code == CURLE_OK || t.redirect) {
        if (!t.redirect && request.fail_on_status && status >= 400 && status <= 599) {
            return std::unexpected(Error{ErrorKind::Status, status_message(status), status});
        }
        if (!t.redirect) {
            if (auto cut = unfinished_coding(t)) {
                return std::unexpected(Error{ErrorKind::Transport, std::move(*cut), 0, status});
            }
        }
        Head head;
        head.status = status;
        head.status_text = std::move(t.status_text);
        head.headers = std::move(t.headers);
        head.received = t.received;
        head.url = hop.address->href();
        return head;
    }
    const auto fail = [status](Error e) {
        e.answer_status = status;
        return std::unexpected(std::move(e));
    };
    if (t.status_failed) return fail(Error{ErrorKind::Status, status_message(status), status});
    if (t.too_large) {
        return fail(Error{ErrorKind::TooLarge,
                          fmt::format("the response body is larger than request limit: {}", request.limits.max_body),
                          0});
    }
    if (t.sink_error) return fail(Error{ErrorKind::Sink, *t.sink_error, 0});
    if (t.coding_error) return fail(Error{ErrorKind::Transport, *t.coding_error, 0});
    if (t.headers_late) {
        return fail(Error{ErrorKind::Timeout,
                          fmt::format("timeout: no answer within {} ms", request.limits.headers.count()), 0});
    }
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return fail(Error{ErrorKind::Timeout, "timeout: " + detail, 0});
        case CURLE_ABORTED_BY_CALLBACK:
            return fail(Error{ErrorKind::Cancelled, "cancelled", 0});
        case CURLE_UNSUPPORTED_PROTOCOL:
            return fail(Error{ErrorKind::UnsupportedScheme, "unsupported scheme: " + detail, 0});
        case CURLE_URL_MALFORMAT:
            return fail(Error{ErrorKind::InvalidAddress, "invalid address: " + detail, 0});
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return fail(Error{ErrorKind::Connect, "connection failed: " + detail, 0});
        default:
            break;
    }
    if (is_tls_error(code)) return fail(Error{ErrorKind::Tls, "tls: " + detail, 0});
    return fail(Error{ErrorKind::Transport, fmt::format("{}: {}", curl_easy_strerror(code), detail), 0});
}

std::expected<Head, Error> perform(const Request& request, Transfer& t) {
    init_once();
    auto first = check_address(request.url, request.plain_http);
    if (!first) return std::unexpected(std::move(first.error()));
    if (auto lines = check_request_lines(request); !lines) return std::unexpected(std::move(lines.error()));

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(Error{ErrorKind::Transport, "could not create an HTTP handle", 0});
    CURL* c = handle.get();
    t.curl = c;
    t.request = &request;
    t.follow = request.follow_redirects;
    t.started = std::chrono::steady_clock::now();

    url::Url address = std::move(*first);
    const std::string first_origin = origin_of(address);
    bool secure = address.scheme() == "https";
    Hop hop;
    hop.method = sf::base::ascii_upper(request.method);
    hop.with_body = request.body.has_value();
    for (long redirects = 0;; ++redirects) {
        if (auto agreed = check_library_agrees(address); !agreed) return std::unexpected(std::move(agreed.error()));
        hop.address = &address;
        // The token goes only where the request began, never across a redirect elsewhere.
        hop.with_token = request.bearer_token && origin_of(address) == first_origin;
        hop.total = Milliseconds::zero();
        if (request.limits.total.count() > 0) {
            const auto spent = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - t.started);
            if (spent >= request.limits.total) {
                return std::unexpected(Error{
                    ErrorKind::Timeout, fmt::format("timeout: no answer within {} ms", request.limits.total.count()), 0});
            }
            hop.total = request.limits.total - spent;
        }
        if (redirects > 0) curl_easy_reset(c);  // keeps the open connections for the next hop
        auto head = perform_hop(c, request, hop, t);
        if (!head || !t.redirect) return head;

        if (redirects >= request.limits.max_redirects) {
            return std::unexpected(Error{ErrorKind::TooManyRedirects,
                                         fmt::format("too many redirects: more than {}", request.limits.max_redirects),
                                         0});
        }
        auto next = check_redirect(address, *t.redirect, secure, request.plain_http);
        if (!next) return std::unexpected(std::move(next.error()));
        // As browsers do: a 303 turns any method but HEAD into GET, and a 301 or 302 turns
        // a POST into one; the body goes with the method.
        const long status = t.redirect_status;
        if ((status == 303 && hop.method != "GET" && hop.method != "HEAD") ||
            ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.with_body = false;
        }
        address = std::move(*next);
        secure = secure || address.scheme() == "https";
    }
}

}  // namespace

void global_init() { init_once(); }

const std::string& user_agent() {
    static const std::string agent = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return std::string("libcurl/") + (info && info->version ? info->version : LIBCURL_VERSION);
    }();
    return agent;
}

std::string_view builtin_roots_pem() { return sf::embedded::web_roots_pem; }

std::optional<std::string> Response::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (sf::base::ascii_iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::expected<Response, Error> send(const Request& request) {
    Response response;
    Transfer t;
    t.body = &response.body;
    auto head = perform(request, t);
    if (!head) return std::unexpected(std::move(head.error()));
    response.status = head->status;
    response.status_text = std::move(head->status_text);
    response.headers = std::move(head->headers);
    response.url = std::move(head->url);
    return response;
}

std::expected<Head, Error> send_streaming(const Request& request, const Sink& sink, const Progress& progress) {
    Transfer t;
    t.sink = &sink;
    t.progress = &progress;
    return perform(request, t);
}

std::expected<std::uint64_t, Error> download_to_file(Request request, const std::filesystem::path& path,
                                                     const Progress& progress) {
    request.fail_on_status = true;
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return std::unexpected(Error{ErrorKind::Sink, base::format_io_error(path, errno), 0});
    }
    const Sink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
        while (!chunk.empty()) {
            const ssize_t n = ::write(fd.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(base::format_io_error(path, errno));
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    };
    auto head = send_streaming(request, sink, progress);
    std::optional<Error> failure;
    if (!head) failure = std::move(head.error());
    if (!failure && ::fsync(fd.get()) != 0) {
        failure = Error{ErrorKind::Sink, base::format_io_error(path, errno), 0};
    }
    if (int e = fd.close(); e != 0 && !failure) {
        failure = Error{ErrorKind::Sink, base::format_io_error(path, e), 0};
    }
    if (failure) {
        ::unlink(path.c_str());
        return std::unexpected(std::move(*failure));
    }
    return head->received;
}

}  // namespace sf::net::http

namespace sf::net {

HttpFetch::HttpFetch(Function function) : function_(std::make_shared<const Function>(std::move(function))) {}

HttpFetch build_http_agent() { return build_http_agent(http::Limits{}); }

HttpFetch build_http_agent(http::Limits limits, http::TrustRoots trust_roots) {
    return HttpFetch([limits, trust_roots = std::move(trust_roots)](std::string_view url) -> FetchResult {
        http::Request request;
        request.url = std::string(url);
        request.fail_on_status = true;
        request.limits = limits;
        request.trust_roots = trust_roots;
        auto response = http::send(request);
        if (!response) return std::unexpected(std::move(response.error()));
        return std::move(response->body);
    });
}

}  // namespace sf::net
