/*
 * Exercises the HTTP client of sf::net::http against servers running in this process, both through
 * the general http::send and through the fetch function that build_http_agent returns. Each
 * HttpTest gets a fresh TestServer that logs the requests it receives. SilentPort accepts
 * connections but never answers, so deadlines can be tested; TlsServer serves HTTPS under a
 * made-up authority; OneShotServer keeps the raw bytes of a single request. The tests cover what
 * goes on the wire, which requests and redirects are refused before anything is sent, body limits
 * and content decoding, timeouts and cancellation, the proxy from the environment, downloads to a
 * file, and which TLS roots are trusted.
 */
#include "sf/net/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "sf/base/jobs.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/waiting.hpp"
#include "test_ca.hpp"

namespace http = sf::net::http;
using sf::net::build_http_agent;
using namespace std::chrono_literals;

namespace {

// One mebibyte, 1,048,576 bytes; the fetch's body limit seen in the tests below is 100 of them,
// 104,857,600.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Builds a request for the URL with every other field at its default, then lets the optional tweak
// change fields; an empty std::function is skipped, so req(url) alone is the library's default
// request, a GET as the first test shows.
http::Request req(std::string url, const std::function<void(http::Request&)>& tweak = {}) {
    http::Request r;
    r.url = std::move(url);
    if (tweak) tweak(r);
    return r;
}

// http::global_init runs once, before the first test of the suite, while every test gets its own
// server, so request logs never carry over from one test to the next.
class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { http::global_init(); }
    sf::test::TestServer server;
};

// Serves `size` bytes of 'x' without holding them in memory.
void serve_bytes(sf::test::TestServer& server, const std::string& path, std::uint64_t size) {
    // Every request to the path gets the same handler, which keeps only the size.
    server.on(path, [size](const httplib::Request&, httplib::Response& res) {
        // The provider is given the full size up front, so the answer carries a Content-Length of
        // exactly `size`, and the server keeps calling the callback for the bytes still owed.
        res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // One shared 64 KiB block of 'x': every byte of the body is
                                     // the same letter, so the offset asked for does not change
                                     // what is written, and a call asking for 100 KiB gets 64 KiB
                                     // now and the rest on a later call.
                                     static const std::string block(64 * 1024, 'x');
                                     (void)offset;
                                     return sink.write(block.data(), std::min(length, block.size()));
                                 });
    });
}

// The text deflated with the window bits given: 31 for gzip's format, 15 for zlib's, -15
// for the bare stream.
std::string compressed(const std::string& text, int window_bits) {
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocator.
    z_stream z{};
    // Best compression and memLevel 9; the window bits choose the wrapper. EXPECT rather than
    // ASSERT, since gtest's ASSERT macros return from the function and work only in functions
    // returning void.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the largest size the whole input can compress to, so a single deflate call
    // with Z_FINISH has room to end the stream and return Z_STREAM_END.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes actually written, which total_out counts.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// 31 is 15 window bits plus 16, which asks zlib for the gzip header and trailer around the stream.
std::string gzip(const std::string& text) { return compressed(text, 31); }

// A port that accepts connections (the kernel completes them) but never answers unless its
// owner reads them from `fd`.
class SilentPort {
public:
    // addr{} leaves sin_port zero, so bind lets the kernel pick a free loopback port and
    // getsockname reads it back. With a backlog of 8 the kernel completes connections nobody
    // accepts: a client connects and then waits for an answer that never comes.
    SilentPort() {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_.get(), 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // For an owner that accepts and reads the connections itself, as OneShotServer does.
    int fd() const { return fd_.get(); }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    sf::base::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// An HTTPS server whose certificate a made-up authority signed.
class TlsServer {
public:
    // Members initialise in declaration order, authority_ before server_, so the certificate and
    // key exist when the server is built from them.
    TlsServer()
        : authority_(sf::test::make_test_authority()),
          server_(authority_.server_cert.get(), authority_.server_key.get()) {
        // The port is bound and known before the thread starts listening, so url() is right from
        // the first request.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A server that fails to listen never runs: the wait ends, and the test's requests fail.
        EXPECT_TRUE(sf::test::wait_until([&] { return server_.is_running(); }, 30s, 1ms)) << "the TLS server did not start";
    }
    // stop makes listen_after_bind return on the server thread; joining first would wait for ever.
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    httplib::SSLServer& server() { return server_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    const std::string& ca_pem() const { return authority_.ca_pem; }
    // Trust roots holding only the made-up authority's certificate, for clients meant to accept
    // this server.
    http::TrustRoots roots() const { return std::make_shared<const std::string>(authority_.ca_pem); }

private:
    sf::test::TestAuthority authority_;
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

// Answers one request with an empty 200 and keeps what came on the wire, head and body as
// its Content-Length says: the test server does not read bodies of every method.
class OneShotServer {
public:
    OneShotServer() {
        // A client that never connects, or stops short of what it announced, ends the exchange
        // after this instead of keeping received() waiting for ever.
        const timeval deadline{.tv_sec = 30, .tv_usec = 0};
        ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
        // The exchange runs on its own thread, so the client call in the test can block on the
        // test thread while this one reads.
        thread_ = std::thread([this, deadline] {
            // Waits for the single connection; with the receive timeout on the listener it gives
            // up after 30 s, and after the destructor's shutdown, leaving received_ empty.
            const sf::base::UniqueFd connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) return;
            const int fd = connection.get();
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
            std::string in;
            char buffer[4096];
            // npos while the end of the head has not been seen; afterwards the total of head and
            // body that must arrive.
            std::size_t need = std::string::npos;
            while (need == std::string::npos || in.size() < need) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                // End of stream, an error or the receive timeout all end the reading with what has
                // arrived so far.
                if (n <= 0) break;
                in.append(buffer, static_cast<std::size_t>(n));
                const auto end = in.find("\r\n\r\n");
                // The length is read once, from the first complete head.
                if (need == std::string::npos && end != std::string::npos) {
                    std::size_t length = 0;
                    // Header names compare in lower case; requiring CR LF before the name matches
                    // it only at the start of a header line, never inside a value or the request
                    // line.
                    const std::string lower = sf::base::ascii_lower(in.substr(0, end));
                    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                        // 17 is the length of "\r\ncontent-length:", so stoul starts at the value,
                        // skipping blanks, and stops at the CR after the digits. Example: a head
                        // whose blank line starts at offset 120 with Content-Length: 7 gives need
                        // = 120 + 4 + 7 = 131.
                        length = std::stoul(lower.substr(at + 17));
                    }
                    need = end + 4 + length;
                }
            }
            // An empty 200 with Connection: close, so the client finishes without waiting for
            // more.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::write(fd, answer.data(), answer.size());
            // Set only after the answer is written; received() joins the thread before reading it,
            // which orders this write before that read.
            received_ = std::move(in);
        });
    }
    ~OneShotServer() {
        // A request that never came (the test failed before it) must not keep accept waiting.
        ::shutdown(listener_.fd(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return listener_.url("/api"); }
    // Everything the client sent; waits for the exchange to end.
    const std::string& received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    // Declared first, so the listening socket exists before the constructor body starts the thread
    // that accepts on it.
    SilentPort listener_;
    std::thread thread_;
    std::string received_;
};

using sf::test::ScopedEnv;

}  // namespace

TEST_F(HttpTest, GetSendsOnlyTheLibrarysDefaultsAndItsOwnUserAgent) {
    server.serve("/a", "hello", "text/plain");
    auto r = http::send(req(server.url("/a")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->status_text, "OK");
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->header("content-type"), "text/plain");
    EXPECT_EQ(r->url, server.url("/a"));

    // The request as the server logged it, the only one in this test.
    const auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    // The agent string names libcurl with major version 7, and the same string reaches the server.
    EXPECT_TRUE(http::user_agent().starts_with("libcurl/7.")) << http::user_agent();
    EXPECT_EQ(req.header("User-Agent"), http::user_agent());
    // Each header must be one libcurl sends on its own or one of the entries the server library
    // records about the connection; anything the client added beyond these fails, with its name
    // and value printed.
    for (const auto& [name, value] : req.headers) {
        const std::string lower = sf::base::ascii_lower(name);
        EXPECT_TRUE(lower == "host" || lower == "user-agent" || lower == "accept" || lower == "accept-encoding" ||
                    lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
                    lower == "local_port")
            << name << ": " << value;
    }
}

TEST_F(HttpTest, BodiesHeadersMethodsAndBearerToken) {
    // Answers 201 and echoes the method and body, so the client's view of both can be compared
    // with what went out.
    server.on("/api", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Echo-Method", req.method);
        res.set_header("X-Twice", "one");
        res.set_content(req.body, "application/octet-stream");
    });
    // Each method carries the same headers, body and token.
    for (const std::string method : {"POST", "PUT", "DELETE", "PATCH"}) {
        http::Request request = req(server.url("/api"));
        request.method = method;
        request.headers = {{"Content-Type", "application/json"}, {"X-Custom", "yes"}};
        // Nine bytes with a NUL in the middle: the body must travel as bytes in both directions,
        // not as a C string.
        request.body = std::string("{\"a\":1}\0z", 9);
        request.bearer_token = "secret-token";
        auto r = http::send(request);
        ASSERT_TRUE(r) << method << ": " << r.error().message;
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(r->status_text, "Created");
        EXPECT_EQ(r->body, *request.body) << method;
        EXPECT_EQ(r->header("x-echo-method"), method);
        const auto req = server.requests().back();
        EXPECT_EQ(req.method, method);
        EXPECT_EQ(req.header("Authorization"), "Bearer secret-token");
        EXPECT_EQ(req.header("Content-Type"), "application/json");
        EXPECT_EQ(req.header("X-Custom"), "yes");
        // The server saw no Expect header with the body.
        EXPECT_EQ(req.header("Expect"), "");
    }
    // A body without a type of its own gets none from the library either.
    auto r = http::send(req(server.url("/api"), [](http::Request& q) { q.method = "POST"; q.body = "raw"; }));
    ASSERT_TRUE(r);
    // Not even an empty Content-Type is sent.
    EXPECT_EQ(server.requests().back().headers.count("Content-Type"), 0u);
    // DELETE without a body.
    r = http::send(req(server.url("/api"), [](http::Request& q) { q.method = "DELETE"; }));
    ASSERT_TRUE(r);
    EXPECT_EQ(server.requests().back().method, "DELETE");
    EXPECT_EQ(r->body, "");
}

// A caller's header, method or token that would end its line early must not reach the
// wire: the rest of it would become headers (or a request) of its own.
TEST_F(HttpTest, LinesThatWouldSplitTheRequestAreRefusedBeforeSending) {
    server.serve("/api", "ok", "text/plain");
    struct Case {
        const char* what;
        std::function<void(http::Request&)> tweak;
    };
    // Each case puts CR, LF or NUL where a line could end, or breaks the token rules of a name or
    // method with a blank, a colon or emptiness; every one must fail as InvalidRequest.
    const std::vector<Case> cases = {
        {"CR LF in a value", [](http::Request& q) { q.headers = {{"X-A", "1\r\nX-Injected: yes"}}; }},
        {"LF in a value", [](http::Request& q) { q.headers = {{"X-A", "1\nX-Injected: yes"}}; }},
        {"CR in a value", [](http::Request& q) { q.headers = {{"X-A", "1\rX-Injected: yes"}}; }},
        {"NUL in a value", [](http::Request& q) { q.headers = {{"X-A", std::string("1\0X", 3)}}; }},
        {"CR LF in a name", [](http::Request& q) { q.headers = {{"X-Injected: yes\r\nX-A", "1"}}; }},
        {"colon in a name", [](http::Request& q) { q.headers = {{"X-Injected: yes\tX-A", "1"}}; }},
        {"blank in a name", [](http::Request& q) { q.headers = {{"X-Injected yes", "1"}}; }},
        {"empty name", [](http::Request& q) { q.headers = {{"", "1"}}; }},
        {"CR LF in the method",
         [](http::Request& q) { q.method = "GET /api HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET"; }},
        {"blank in the method", [](http::Request& q) { q.method = "GET /other"; }},
        {"empty method", [](http::Request& q) { q.method = ""; }},
        {"CR LF in the token", [](http::Request& q) { q.bearer_token = "t\r\nX-Injected: yes"; }},
    };
    for (const Case& c : cases) {
        auto r = http::send(req(server.url("/api"), c.tweak));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, http::ErrorKind::InvalidRequest) << c.what << ": " << r.error().message;
    }
    // No refused request reached the server, so the checks run before any connection.
    EXPECT_EQ(server.requests().size(), 0u);

    // What a caller may send stays sendable.
    auto fine = http::send(req(server.url("/api"), [](http::Request& q) {
        // A lower-case method passes the token rules.
        q.method = "get";
        // The name uses each punctuation mark a header name may hold; the value keeps inner
        // blanks, a tab and UTF-8 bytes, and an empty value is allowed.
        q.headers = {{"X-Token_1.a!#$%&'*+^`|~", "a b\tc \xc3\xa9"}, {"X-Empty", ""}};
        q.bearer_token = "abc.DEF-_~+/=";
    }));
    ASSERT_TRUE(fine) << fine.error().message;
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.header("X-Token_1.a!#$%&'*+^`|~"), "a b\tc \xc3\xa9");
    EXPECT_EQ(seen.header("Authorization"), "Bearer abc.DEF-_~+/=");
    // Nothing was split off into a header of its own.
    EXPECT_EQ(seen.header("X-Injected"), "");
}

// A body goes with the method the caller named, whatever that is: libcurl on its own turns
// any request with a body into a POST.
TEST_F(HttpTest, ABodyKeepsTheMethodItWasSentWith) {
    // GET and OPTIONS with a body, besides POST and PUT.
    for (const std::string method : {"GET", "POST", "PUT", "OPTIONS"}) {
        // A new server per method, since each one answers a single request.
        OneShotServer wire;
        auto r = http::send(req(wire.url(), [&](http::Request& q) {
            q.method = method;
            q.body = "payload";
        }));
        ASSERT_TRUE(r) << method << ": " << r.error().message;
        // Joins the server thread, so the whole request is in.
        const std::string& sent = wire.received();
        EXPECT_TRUE(sent.starts_with(method + " /api HTTP/1.1\r\n")) << sent;
        // "payload" is 7 bytes; matching with line ends on both sides means the header holds
        // exactly this value.
        EXPECT_NE(sf::base::ascii_lower(sent).find("\r\ncontent-length: 7\r\n"), std::string::npos) << sent;
        // The body follows the blank line that ends the head, and nothing comes after it.
        EXPECT_TRUE(sent.ends_with("\r\n\r\npayload")) << sent;
    }
}

TEST_F(HttpTest, BearerTokenStaysWithTheHostItWasMeantFor) {
    server.serve("/target", "landed", "text/plain");
    // The same server under another host name is another host to the client.
    server.redirect("/hop", "http://localhost:" + std::to_string(server.port()) + "/target");
    auto r = http::send(req(server.url("/hop"), [](http::Request& q) { q.bearer_token = "secret"; }));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "landed");
    const auto log = server.requests();
    // Two requests, the hop and the target; the token went to the first only.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(log[1].header("Authorization"), "");
}

TEST_F(HttpTest, StatusesAreAnswersUnlessTheRequestFailsOnThem) {
    server.serve("/missing", "the page is gone", "text/plain", 404);
    auto r = http::send(req(server.url("/missing")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "the page is gone");

    // The fetch of build_http_agent, unlike send, turns the 404 into an error whose message names
    // the status.
    auto fetched = build_http_agent()(server.url("/missing"));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, "http status: 404");

    server.serve("/broken", "", "text/plain", 503);
    // fail_on_status makes send fail too, with kind Status and the number kept in the error.
    auto failed = http::send(req(server.url("/broken"), [](http::Request& q) { q.fail_on_status = true; }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, http::ErrorKind::Status);
    EXPECT_EQ(failed.error().status, 503);
}

TEST_F(HttpTest, BodyLimitIsExactAndCountsDecodedBytes) {
    // Exactly at the limit and one byte over it: 104,857,600 and 104,857,601 bytes.
    serve_bytes(server, "/exact", 100 * kMiB);
    serve_bytes(server, "/over", 100 * kMiB + 1);
    const auto fetch = build_http_agent();
    auto exact = fetch(server.url("/exact"));
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->size(), 100 * kMiB);
    // Frees the 100 MiB before the next fetch.
    exact = {};
    auto over = fetch(server.url("/over"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "the response body is larger than request limit: 104857600");

    // A small compressed body that unpacks beyond the limit is refused as well.
    const std::string packed = gzip(std::string(64 * 1024, 'z'));
    // 64 KiB of 'z' compresses to a small body that decodes back to 65,536 bytes.
    server.on("/bomb", [packed](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(packed, "application/octet-stream");
    });
    http::Limits limits;
    // 65,535, one byte below the decoded size and far above the compressed size, so only a count
    // of decoded bytes trips it.
    limits.max_body = 64 * 1024 - 1;
    auto bomb = http::send(req(server.url("/bomb"), [&](http::Request& q) { q.limits = limits; }));
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().kind, http::ErrorKind::TooLarge);
}

TEST_F(HttpTest, GzipBodiesAreDecoded) {
    const std::string text = "a filter list line\n" + std::string(5000, 'a');
    const std::string packed = gzip(text);
    server.on("/list.txt", [packed](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(packed, "application/octet-stream");
    });
    auto r = build_http_agent()(server.url("/list.txt"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, text);
    // The client offered gzip in Accept-Encoding.
    EXPECT_NE(server.requests().at(0).header("Accept-Encoding").find("gzip"), std::string::npos);
}

// A compressed body whose stream stops short was cut off on the way, however the answer
// was framed: it is a failure, never a shorter body.
TEST_F(HttpTest, ACompressedBodyCutShortFails) {
    // 200,000 letters that vary from byte to byte, so the compressed stream stays long and half of
    // it stops in the middle of a gzip stream.
    std::string text(200000, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
    const std::string packed = gzip(text);
    const std::string half = packed.substr(0, packed.size() / 2);
    // Makes a handler that sends a fixed body under the given Content-Encoding; both strings are
    // moved into the lambda, so each handler owns its copy.
    const auto encoded = [&](std::string coding, std::string body) {
        return [coding = std::move(coding), body = std::move(body)](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", coding);
            res.set_content(body, "application/octet-stream");
        };
    };
    server.on("/cut", encoded("gzip", half));
    // The same half body framed as chunks: the framing ends properly with done(), so only the
    // stream itself shows the cut.
    server.on("/cut-chunked", [half](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_chunked_content_provider("application/octet-stream", [half](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(half.data(), half.size());
            sink.done();
            return true;
        });
    });
    // A body that is not gzip at all, a coding the client does not know, and a deflate stream
    // followed by extra bytes.
    server.on("/not-gzip", encoded("gzip", "plain text, not gzip"));
    server.on("/unknown", encoded("compress", "whatever"));
    server.on("/deflate-then-more", encoded("deflate", compressed(text, 15) + "more"));
    // Each must fail through the fetch and through send.
    for (const char* path : {"/cut", "/cut-chunked", "/not-gzip", "/unknown", "/deflate-then-more"}) {
        auto fetched = build_http_agent()(server.url(path));
        EXPECT_FALSE(fetched) << path << " gave " << fetched->size() << " bytes";
        auto sent = http::send(req(server.url(path)));
        ASSERT_FALSE(sent) << path;
        // 200 records that the server's answer had begun before decoding failed.
        EXPECT_EQ(sent.error().answer_status, 200) << path;
    }

    // Whole bodies in every coding offered come out whole; "deflate" both as zlib's format
    // and as the bare stream that some servers send.
    server.on("/gzip", encoded("gzip", packed));
    server.on("/x-gzip", encoded("x-gzip", packed));
    // 15 gives zlib's header and checksum, -15 the bare deflate stream with neither.
    server.on("/zlib", encoded("deflate", compressed(text, 15)));
    server.on("/raw-deflate", encoded("deflate", compressed(text, -15)));
    // Codings are listed in the order applied, deflate then gzip, so the client undoes gzip first;
    // the body is built in that same order.
    server.on("/twice", encoded("deflate, gzip", gzip(compressed(text, 15))));
    server.on("/identity", encoded("identity", text));
    // Registered now, fetched at the end: the gzip coding with no bytes at all.
    server.on("/empty", encoded("gzip", ""));
    for (const char* path : {"/gzip", "/x-gzip", "/zlib", "/raw-deflate", "/twice", "/identity"}) {
        auto fetched = build_http_agent()(server.url(path));
        ASSERT_TRUE(fetched) << path << ": " << fetched.error().message;
        EXPECT_EQ(*fetched, text) << path;
    }
    // A gzip body of two members is both of them.
    const std::string second = "and a second member";
    // The first member is the whole text, the second a separate gzip stream appended after its
    // trailer.
    server.on("/two-members", encoded("gzip", packed + gzip(second)));
    auto both = build_http_agent()(server.url("/two-members"));
    ASSERT_TRUE(both) << both.error().message;
    // EXPECT_TRUE, so a mismatch does not print both 200 KB strings.
    EXPECT_TRUE(*both == text + second);
    // A bare deflate stream whose last input byte leaves output in the decoder when its
    // buffer fills: nothing after the stream holds that byte back.
    std::string runs(65'579, 'a');
    // Every 997th byte changes: i = 0 gives 'b', i = 997 gives 'c', and after 20 letters the cycle
    // starts again at 'b'.
    for (std::size_t i = 0; i < runs.size(); i += 997) runs[i] = static_cast<char>('b' + (i / 997) % 20);
    server.on("/raw-full-buffer", encoded("deflate", compressed(runs, -15)));
    auto raw = build_http_agent()(server.url("/raw-full-buffer"));
    ASSERT_TRUE(raw) << raw.error().message;
    EXPECT_TRUE(*raw == runs) << raw->size() << " bytes";
    // Bodies that unpack to far more than they take: the decoder may still hold output when
    // the last compressed byte has gone in.
    for (std::size_t size : {std::size_t{65536}, std::size_t{3 * 65536}, std::size_t{1} << 20, std::size_t{5} << 20}) {
        // 64 KiB, 192 KiB, 1 MiB and 5 MiB of 'a' after 1,000 bytes of varied text.
        const std::string run = text.substr(0, 1000) + std::string(size, 'a');
        const std::string path = "/run" + std::to_string(size);
        server.on(path, encoded("gzip", gzip(run)));
        auto fetched = build_http_agent()(server.url(path));
        ASSERT_TRUE(fetched) << path << ": " << fetched.error().message;
        // Size first, so a short result shows its length, then the whole content.
        EXPECT_EQ(fetched->size(), run.size()) << path;
        EXPECT_TRUE(*fetched == run) << path;
    }
    auto empty = build_http_agent()(server.url("/empty"));
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, "");
    // HEAD on a gzip resource: no body comes, and an empty body is not taken for a cut stream.
    auto head = http::send(req(server.url("/gzip"), [](http::Request& q) { q.method = "HEAD"; }));
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->body, "");
}

TEST_F(HttpTest, TenRedirectsAreFollowedAndTheEleventhFails) {
    // r0 redirects to r1 and so on, up to r10 to r11, which answers. From r1 that is ten
    // redirects, r1 through r10; from r0 it is eleven.
    for (int i = 0; i < 11; ++i) server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
    server.serve("/r11", "end", "text/plain");
    const auto fetch = build_http_agent();
    auto ten = fetch(server.url("/r1"));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(*ten, "end");
    auto eleven = http::send(req(server.url("/r0")));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind, http::ErrorKind::TooManyRedirects);

    // Not following: the redirect is the answer.
    auto raw = http::send(req(server.url("/r0"), [](http::Request& q) { q.follow_redirects = false; }));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 302);
    EXPECT_EQ(raw->header("Location"), "/r1");
}

// 192.0.2.1 (TEST-NET-1) is never reachable: a request that went there would hang until
// the connect limit, which these tests keep short so that a fault fails them quickly.
http::Limits short_connect() {
    http::Limits limits;
    limits.connect = 2s;
    limits.total = 20s;
    return limits;
}

// Each address is read by the library's own parser, and libcurl must be given the same host: every
// case must reach the local server with the target shown, never 192.0.2.1.
TEST_F(HttpTest, LibcurlGetsTheAddressAsOurParserReadsIt) {
    server.otherwise([](const httplib::Request&, httplib::Response& res) { res.set_content("local", "text/plain"); });
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string address;
        std::string target;  // what the local server must be asked for
    };
    const std::vector<Case> cases = {
        // libcurl alone reads a login "127.0.0.1:PORT\" for the host 192.0.2.1.
        {"http://127.0.0.1:" + port + "\\@192.0.2.1/asset", "/@192.0.2.1/asset"},
        {"http://127.0.0.1:" + port + "\\\\192.0.2.1\\asset", "//192.0.2.1/asset"},
        {"http:\\\\127.0.0.1:" + port + "\\asset", "/asset"},
        {"  http://127.0.0.1:" + port + "/a\t/b\n ", "/a/b"},
        {"http://0x7f.1:" + port + "/./x/../asset", "/asset"},
        {"HTTP://LOCALHOST:" + port + "/asset?q=a b", "/asset?q=a%20b"},
    };
    for (const Case& c : cases) {
        // Cleared per case, so the single logged request belongs to this case.
        server.clear_log();
        auto r = http::send(req(c.address, [](http::Request& q) { q.limits = short_connect(); }));
        ASSERT_TRUE(r) << c.address << ": " << r.error().message;
        EXPECT_EQ(r->body, "local") << c.address;
        ASSERT_EQ(server.requests().size(), 1u) << c.address;
        EXPECT_EQ(server.requests()[0].target, c.target) << c.address;
    }
    // The answer names the address as it was sent.
    auto r = http::send(req("http://127.0.0.1:" + port + "\\@192.0.2.1/asset"));
    ASSERT_TRUE(r);
    // The answer's url is the address as sent, with the backslash turned into a slash.
    EXPECT_EQ(r->url, "http://127.0.0.1:" + port + "/@192.0.2.1/asset");
}

TEST_F(HttpTest, PlainHttpGoesOnlyToThisComputer) {
    server.serve("/here", "here", "text/plain");
    // Loopback written as a full address, a short form, a name and with a hex part; each reaches
    // the local server.
    for (const std::string host : {"127.0.0.1", "127.1", "localhost", "0x7f.0.0.1"}) {
        auto r = http::send(req("http://" + host + ":" + std::to_string(server.port()) + "/here"));
        ASSERT_TRUE(r) << host << ": " << r.error().message;
        EXPECT_EQ(r->body, "here");
    }
    for (const std::string address : {"http://192.0.2.1/asset", "http://127.example.com/", "http://10.0.0.1:80/",
                                       "http://[::ffff:127.0.0.1]/", "http://0.0.0.0/", "http://localhost.example/"}) {
        const auto start = std::chrono::steady_clock::now();
        auto r = http::send(req(address, [](http::Request& q) { q.limits = short_connect(); }));
        ASSERT_FALSE(r) << address;
        EXPECT_EQ(r.error().kind, http::ErrorKind::InsecureAddress) << address << ": " << r.error().message;
        EXPECT_TRUE(r.error().message.find("plain http goes only to this computer") != std::string::npos)
            << r.error().message;
        // Refused before any name lookup or connection.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << address;
    }
    // The fetch reports the refusal with the address in front of the reason.
    auto fetched = build_http_agent(short_connect())("http://192.0.2.1/list.txt");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, "refused http://192.0.2.1/list.txt: plain http goes only to this computer");
}

TEST_F(HttpTest, EveryRedirectHopFollowsTheAddressRule) {
    server.otherwise([](const httplib::Request&, httplib::Response& res) { res.set_content("local", "text/plain"); });
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string location;
        std::string hop;  // the hop's path on the local server
    };
    // Plain http to other hosts, named or numeric, even on the server's own port; a
    // scheme-relative location; another scheme; a malformed IPv6 host.
    const std::vector<Case> refused = {
        {"http://192.0.2.1/", "/r1"},
        {"//192.0.2.1/asset", "/r2"},
        {"http://192.0.2.1:" + port + "/", "/r3"},
        {"http://example.com/", "/r4"},
        {"ftp://127.0.0.1/", "/r5"},
        {"http://[::1/", "/r6"},
    };
    // All hops are registered before any request is made.
    for (const Case& c : refused) server.redirect(c.hop, c.location);
    for (const Case& c : refused) {
        const auto start = std::chrono::steady_clock::now();
        auto r = http::send(req(server.url(c.hop), [](http::Request& q) { q.limits = short_connect(); }));
        ASSERT_FALSE(r) << c.location;
        EXPECT_EQ(r.error().kind, http::ErrorKind::RedirectRefused) << c.location << ": " << r.error().message;
        EXPECT_TRUE(r.error().message.starts_with("redirect refused: ")) << r.error().message;
        // The refusal carries no answer status, although a redirect answer arrived first.
        EXPECT_EQ(r.error().answer_status, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.location;
        // The filter-list fetch says the same.
        auto fetched = build_http_agent(short_connect())(server.url(c.hop));
        ASSERT_FALSE(fetched);
        EXPECT_TRUE(fetched.error().message.starts_with("redirect refused: ")) << fetched.error().message;
    }
    // A 303's hop through a later 302 to the refused address: every hop is checked.
    server.redirect("/chain", "/r1", 303);
    auto chain = http::send(req(server.url("/chain"), [](http::Request& q) { q.limits = short_connect(); }));
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().kind, http::ErrorKind::RedirectRefused);

    // A Location is read by our parser too: the backslash keeps this one at home.
    server.redirect("/slash", "http://127.0.0.1:" + port + "\\@192.0.2.1/asset");
    // A 301 to a relative location with a query: followed, and the answer's url shows the final
    // address.
    server.redirect("/moved", "/kept?x=1", 301);
    for (const auto& [hop, target] : {std::pair<std::string, std::string>{"/slash", "/@192.0.2.1/asset"},
                                      {"/moved", "/kept?x=1"}}) {
        server.clear_log();
        auto r = http::send(req(server.url(hop), [](http::Request& q) { q.limits = short_connect(); }));
        ASSERT_TRUE(r) << hop << ": " << r.error().message;
        EXPECT_EQ(r->body, "local");
        EXPECT_EQ(server.requests().back().target, target);
        EXPECT_EQ(r->url, server.url(target));
    }
}

TEST_F(HttpTest, RedirectsKeepOrDropTheMethodAsBrowsersDo) {
    server.on("/echo", [](const httplib::Request& q, httplib::Response& res) {
        res.set_content(q.method + " " + q.body + " " + q.get_header_value("Content-Type"), "text/plain");
    });
    struct Case {
        std::string method;
        int status;
        std::string answer;
    };
    // The answer is method, body and Content-Type joined by spaces, so "GET  " means a GET with
    // body and type dropped. 301, 302 and 303 turn POST into GET, 303 does so for PUT and DELETE
    // too, and 307, 308 and a PUT on 302 keep all three.
    const std::vector<Case> cases = {
        {"POST", 301, "GET  "},         {"POST", 302, "GET  "},           {"POST", 303, "GET  "},
        {"PUT", 303, "GET  "},          {"DELETE", 303, "GET  "},         {"POST", 307, "POST body text/x"},
        {"PUT", 308, "PUT body text/x"}, {"PUT", 302, "PUT body text/x"},
    };
    for (const Case& c : cases) {
        // One hop per case, such as "/POST-301".
        const std::string hop = fmt::format("/{}-{}", c.method, c.status);
        server.redirect(hop, "/echo", c.status);
        auto r = http::send(req(server.url(hop), [&](http::Request& q) {
            q.method = c.method;
            q.body = "body";
            q.headers = {{"Content-Type", "text/x"}};
        }));
        ASSERT_TRUE(r) << hop << ": " << r.error().message;
        EXPECT_EQ(r->body, c.answer) << hop;
    }
}

TEST_F(HttpTest, OnlyHttpAndHttpsAddressesAndRedirects) {
    struct Case {
        std::string url;
        http::ErrorKind kind;
    };
    // file and ftp, in either case, are unsupported schemes; text that is no address and the empty
    // string are invalid addresses.
    for (const Case& c : {Case{"file:///etc/passwd", http::ErrorKind::UnsupportedScheme},
                          Case{"ftp://127.0.0.1/x", http::ErrorKind::UnsupportedScheme},
                          Case{"FILE:///etc/passwd", http::ErrorKind::UnsupportedScheme},
                          Case{"not an address", http::ErrorKind::InvalidAddress},
                          Case{"", http::ErrorKind::InvalidAddress}}) {
        auto r = http::send(req(c.url));
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().kind, c.kind) << c.url << ": " << r.error().message;
    }
    // A redirect to file: is refused once the first answer arrives.
    server.redirect("/to-file", "file:///etc/passwd");
    auto r = build_http_agent()(server.url("/to-file"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("redirect refused")) << r.error().message;
}

TEST_F(HttpTest, TimeOutsFollowTheInjectedLimits) {
    SilentPort silent;
    http::Limits limits;
    // 300 ms in all against a port that never answers: the fetch fails with a timeout message well
    // within 5 s.
    limits.total = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = build_http_agent(limits)(silent.url());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("timeout: ")) << r.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A body that stops flowing. libcurl judges the flow by its average over the last
    // seconds, so the first byte keeps it going for a while: the server stays silent until
    // the client has given up, and sends a type it does not compress (a compressed body
    // would begin with more bytes: the coding's header).
    std::promise<void> gave_up;
    // A shared_future, because the handler is copied into a std::function and a std::future cannot
    // be copied; every copy waits on the same promise.
    server.on("/stall", [answered = gave_up.get_future().share()](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [answered](std::size_t offset, httplib::DataSink& sink) {
                                             // One byte first; then the server waits until the
                                             // client has given up, 30 s at most, and ends the
                                             // body by returning false.
                                             if (offset == 0) return sink.write("x", 1);
                                             answered.wait_for(30s);
                                             return false;
                                         });
    });
    http::Limits stall;
    // Fails after 500 ms with no flow.
    stall.stall = 500ms;
    auto s = http::send(req(server.url("/stall"), [&](http::Request& q) { q.limits = stall; }));
    // Releases the server thread that still waits in the provider.
    gave_up.set_value();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, http::ErrorKind::Timeout) << s.error().message;
}

TEST_F(HttpTest, TheHeaderDeadlineCoversTheAnswerNotItsBody) {
    server.on("/slow-answer", [](const httplib::Request&, httplib::Response& res) {
        // 1.5 s before the head goes out, well past the 300 ms header limit.
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    server.on("/slow-body", [](const httplib::Request&, httplib::Response& res) {
        // The head goes out at once and the only chunk after 1.5 s; the header limit must not cut
        // this body short.
        res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(1500ms);
            return sink.write("body", 4);
        });
    });
    http::Limits limits;
    limits.headers = 300ms;
    auto late = http::send(req(server.url("/slow-answer"), [&](http::Request& q) { q.limits = limits; }));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, http::ErrorKind::Timeout) << late.error().message;
    EXPECT_EQ(late.error().answer_status, 0);
    auto slow_body = http::send(req(server.url("/slow-body"), [&](http::Request& q) { q.limits = limits; }));
    ASSERT_TRUE(slow_body) << slow_body.error().message;
    EXPECT_EQ(slow_body->body, "body");
}

TEST_F(HttpTest, FailuresTellWhetherAnAnswerHadBegun) {
    server.on("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.status = 202;
        // Announces 4,096 bytes, sends 4 and aborts: the answer began with 202 and ended early.
        res.set_content_provider(4096, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("part", 4);
            return false;
        });
    });
    auto cut = http::send(req(server.url("/cut")));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().answer_status, 202) << cut.error().message;

    server.serve("/big-refusal", std::string(100, 'x'), "text/plain", 503);
    // A 100-byte refusal against a limit of 10: too large, with the answer's 503 kept.
    auto big = http::send(req(server.url("/big-refusal"), [](http::Request& q) { q.limits.max_body = 10; }));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, http::ErrorKind::TooLarge);
    EXPECT_EQ(big.error().answer_status, 503);

    SilentPort silent;
    // No answer at all: a timeout with status 0.
    auto none = http::send(req(silent.url(), [](http::Request& q) { q.limits.total = 300ms; }));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, http::ErrorKind::Timeout);
    EXPECT_EQ(none.error().answer_status, 0);
}

// A window that closes does not wait for its jobs' downloads: they end as cancelled.
TEST_F(HttpTest, AJobsRequestEndsWhenItsRunnerStops) {
    SilentPort silent;
    std::promise<http::Error> failed;
    std::promise<void> started;
    sf::base::JobRunner runner;
    // The job blocks in send on a port that never answers, for up to 60 s; started tells the test
    // the job runs before it stops the runner.
    runner.start(sf::base::JobKind::Download, [&](std::stop_token) {
        started.set_value();
        auto r = http::send(req(silent.url(), [](http::Request& request) { request.limits.total = 60s; }));
        // A success is stored as a default Error, so the future is always set and the kind check
        // fails instead of the wait.
        failed.set_value(r ? http::Error{} : r.error());
    });
    started.get_future().wait();
    runner.request_stop();
    auto error = failed.get_future();
    // 30 s, well below the request's own 60 s, so a send that ignored the stop fails here.
    ASSERT_EQ(error.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(error.get().kind, http::ErrorKind::Cancelled);
}

TEST_F(HttpTest, OneFetchServesManyThreadsAtOnce) {
    server.serve("/shared", "same for all", "text/plain");
    const auto fetch = build_http_agent();
    std::atomic<int> good = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Eight threads, each with its own copy of the fetch, make five requests: 8 × 5 = 40
        // matching answers.
        threads.emplace_back([&, copy = fetch] {
            for (int j = 0; j < 5; ++j) good += copy(server.url("/shared")) == "same for all" ? 1 : 0;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 40);
}

TEST_F(HttpTest, ProxyComesFromTheEnvironment) {
    // Another loopback address than the proxy's own, so that only the proxy can answer.
    server.serve("http://127.0.0.2/page", "through the proxy", "text/plain");
    // http_proxy names this server for the rest of the test.
    ScopedEnv proxy("http_proxy", server.origin());
    auto r = http::send(req("http://127.0.0.2/page"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "through the proxy");
    const auto asked = server.requests().at(0);
    // A proxy is sent the full address as its target, which is why the handler was registered
    // under it.
    EXPECT_EQ(asked.target, "http://127.0.0.2/page");
    // Host names the site asked for, not the proxy.
    EXPECT_EQ(asked.header("Host"), "127.0.0.2");

    // A proxy does not make plain http to another computer acceptable.
    auto refused = http::send(req("http://site.invalid/page"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::ErrorKind::InsecureAddress) << refused.error().message;
    // Still one logged request: the refusal came before any contact with the proxy.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpTest, DownloadToFileStreamsAndCleansUp) {
    sf::test::TempDir dir;
    serve_bytes(server, "/big", 3 * kMiB);
    std::uint64_t last_progress = 0;
    // The callback gets the bytes received so far and the total when known; returning true goes
    // on.
    auto n = http::download_to_file(req(server.url("/big")), dir / "asset",
                                    [&](std::uint64_t received, std::optional<std::uint64_t>) {
                                        last_progress = received;
                                        return true;
                                    });
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 3 * kMiB);
    EXPECT_EQ(std::filesystem::file_size(dir / "asset"), 3 * kMiB);
    EXPECT_GT(last_progress, 0u);

    struct Case {
        std::string name;
        http::Request request;
        http::Progress progress;
        http::ErrorKind kind;
    };
    http::Limits small;
    small.max_body = kMiB;
    server.serve("/gone", "no", "text/plain", 404);
    // A 404, a 1 MiB limit on a 3 MiB body, and a callback that returns false once 1 MiB has
    // arrived.
    const std::vector<Case> cases = {
        {"status", req(server.url("/gone")), {}, http::ErrorKind::Status},
        {"limit", req(server.url("/big"), [&](http::Request& q) { q.limits = small; }), {}, http::ErrorKind::TooLarge},
        {"cancelled", req(server.url("/big")), [](std::uint64_t r, auto) { return r < kMiB; },
         http::ErrorKind::Cancelled},
    };
    for (const Case& c : cases) {
        auto failed = http::download_to_file(c.request, dir / c.name, c.progress);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().kind, c.kind) << c.name << ": " << failed.error().message;
        // No failed download leaves a file behind.
        EXPECT_FALSE(std::filesystem::exists(dir / c.name)) << c.name;
    }
    // A folder where the file must go.
    std::filesystem::create_directory(dir / "taken");
    // A directory where the file must go makes writing fail as Sink, with the path in front of the
    // message.
    auto blocked = http::download_to_file(req(server.url("/big")), dir / "taken");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, http::ErrorKind::Sink);
    EXPECT_TRUE(blocked.error().message.starts_with((dir / "taken").string() + ": ")) << blocked.error().message;
}

TEST(HttpTls, OnlyTheBuiltInRootsAreTrusted) {
    http::global_init();
    TlsServer tls;
    tls.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secret", "text/plain");
    });

    // The local authority is trusted where the system and libcurl's tools would look.
    sf::test::TempDir dir;
    sf::test::write_file(dir / "ca.pem", tls.ca_pem());
    ScopedEnv a("SSL_CERT_FILE", (dir / "ca.pem").string());
    ScopedEnv b("CURL_CA_BUNDLE", (dir / "ca.pem").string());
    ScopedEnv c("SSL_CERT_DIR", dir.path().string());
    // Even so the fetch refuses the server, with a tls error: it trusts only its built-in roots.
    auto refused = build_http_agent()(tls.url("/secure"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("tls: ")) << refused.error().message;

    // The same server is fine for a client that trusts the authority: the refusal above
    // is about trust, not about a broken server.
    auto trusted = build_http_agent(http::Limits{}, tls.roots())(tls.url("/secure"));
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(*trusted, "secret");

    // The built-in roots hold PEM certificates, and the test authority's is not among them.
    EXPECT_NE(http::builtin_roots_pem().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
    EXPECT_EQ(http::builtin_roots_pem().find(tls.ca_pem()), std::string_view::npos);
}

TEST(HttpTls, HttpsFollowsOnlyHttpsRedirects) {
    http::global_init();
    TlsServer tls;
    sf::test::TestServer plain;
    plain.serve("/plain", "downgraded", "text/plain");
    // HTTPS sending the client on to plain http.
    tls.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("/plain"));
    });
    tls.server().Get("/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url("/end")); });
    tls.server().Get("/end", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const auto fetch = build_http_agent(http::Limits{}, tls.roots());

    auto down = fetch(tls.url("/down"));
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().message.starts_with("redirect refused")) << down.error().message;
    // The plain server was never asked.
    EXPECT_EQ(plain.count("/plain"), 0u);

    // HTTPS to HTTPS on the same server is followed.
    auto same = fetch(tls.url("/up"));
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(*same, "ok");

    // Plain http may move up to https.
    plain.redirect("/secure", tls.url("/end"));
    // Plain http moving up to HTTPS is followed.
    auto up = fetch(plain.url("/secure"));
    ASSERT_TRUE(up) << up.error().message;
    EXPECT_EQ(*up, "ok");
}
