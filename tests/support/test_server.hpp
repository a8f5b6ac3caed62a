#pragma once
// An HTTP server on 127.0.0.1 with an ephemeral port for tests: fixed bodies, status
// codes, redirects, slow or cut-off bodies through raw handlers, and a log of every
// request. No test reaches the internet.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sf::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;  // path with the query
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class TestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Port 0: any free port.
    explicit TestServer(std::uint16_t port = 0);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string origin() const;                  // "http://127.0.0.1:PORT"
    std::string url(const std::string& path) const;  // origin + path

    // Routes match the whole path exactly; any method. A request made through the server
    // as a proxy (a window started with SF_WEB_PROXY=origin()) names the absolute address
    // ("GET http://news.test/a.js HTTP/1.1"): its path is that address without the query,
    // so "http://news.test/a.js" routes it, whatever host name it names.
    void on(const std::string& path, Handler handler);
    void serve(const std::string& path, std::string body, std::string content_type = "text/html; charset=utf-8",
               int status = 200);
    void redirect(const std::string& path, std::string location, int status = 302);
    // Answers every request whose path has no route (without one: 404 "not found").
    void otherwise(Handler handler);

    std::vector<RecordedRequest> requests() const;
    // Whether requests are kept for requests() (on at first); a server that runs for long,
    // such as a relay started by hand, turns it off so that memory does not grow.
    void keep_requests(bool keep);
    std::size_t count(const std::string& path) const;
    void clear_log();

private:
    void dispatch(const httplib::Request& req, httplib::Response& res);

    httplib::Server server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    Handler fallback_;
    std::vector<RecordedRequest> log_;
    bool keep_requests_ = true;
};

}  // namespace sf::test
