#include "support/test_server.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/waiting.hpp"

namespace sf::test {

TestServer::TestServer(std::uint16_t port) {
    // One handler serves every method. The pattern ".*" lets every path through, and routing by
    // exact path happens in dispatch.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.Patch(".*", handler);
    server_.Options(".*", handler);
    // bind_to_any_port returns the port it chose, or -1 on failure. For a fixed port, the bool
    // result becomes either that port or -1.
    const int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                                : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    port_ = static_cast<std::uint16_t>(bound);
    // The port is bound before the thread starts, so port_ is final before the constructor
    // returns.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs: a server dropped before its
    // thread got going would keep that thread, and the destructor's join, waiting forever.
    wait_until([&] { return server_.is_running(); }, std::chrono::seconds(30), std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string TestServer::url(const std::string& path) const { return origin() + path; }

void TestServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // This replaces any handler already on that exact path. The lock lets routes change while the
    // server is answering requests.
    routes_[path] = std::move(handler);
}

void TestServer::serve(const std::string& path, std::string body, std::string content_type, int status) {
    // The body and content type move into the handler, which answers every request on the path
    // with the same status and body.
    on(path, [body = std::move(body), content_type = std::move(content_type), status](const httplib::Request&,
                                                                                        httplib::Response& res) {
        res.status = status;
        res.set_content(body, content_type.c_str());
    });
}

void TestServer::redirect(const std::string& path, std::string location, int status) {
    on(path, [location = std::move(location), status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        // Only the status and the Location header are set, and the body stays empty.
        res.set_header("Location", location);
    });
}

void TestServer::otherwise(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can go through it while requests keep arriving.
    return log_;
}

std::size_t TestServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Matches the path without its query, so requests for "/a?x=1" and "/a" both count for "/a".
    for (const auto& r : log_) n += r.path == path ? 1 : 0;
    return n;
}

void TestServer::keep_requests(bool keep) {
    std::lock_guard lock(mutex_);
    keep_requests_ = keep;
    // Turning keeping off also drops what was already kept.
    if (!keep) log_.clear();
}

void TestServer::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void TestServer::dispatch(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (keep_requests_) {
            RecordedRequest r;
            r.method = req.method;
            r.path = req.path;
            r.target = req.target;
            // Headers go into the case-insensitive map, so header("content-type") finds
            // "Content-Type".
            r.headers.insert(req.headers.begin(), req.headers.end());
            r.body = req.body;
            log_.push_back(std::move(r));
        }
        auto it = routes_.find(req.path);
        // The handler is copied out under the lock. An on() call replacing the route meanwhile
        // leaves the running copy untouched.
        handler = it != routes_.end() ? it->second : fallback_;
    }
    if (handler) {
        handler(req, res);
    } else {
        res.status = 404;
        res.set_content("not found", "text/plain");
    }
}

}  // namespace sf::test
