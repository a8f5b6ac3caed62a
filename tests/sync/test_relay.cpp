/*
 * Serves the sync protocol from memory for tests. Every request enters handle, which first parks
 * pushes while holding is on, then applies a snapshot of the injected faults, and otherwise passes
 * to answer, which checks path, method, identifiers and bearer token before storing, deleting or
 * listing blobs. Groups, faults and the hold flag are shared between the test thread and the
 * server's handler threads, and are touched only under mutex_. A second loopback listener, served
 * by its own thread, accepts connections and drops them unanswered. Blobs are kept as base64 text,
 * the form a pull lists them in.
 */
#include "sync/test_relay.hpp"

#include "sf/base/codec.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace sf::test {
namespace {

// Builds the JSON error answer by plain concatenation with the text unescaped; every caller here
// passes a fixed literal such as "no such resource".
std::string error_body(const std::string& text) { return R"({"error":")" + text + R"("})"; }

void refuse_with(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(error_body(text), "application/json");
}

// Quotes a text as a JSON string, escaping only quotes and backslashes: a"b becomes "a\"b".
std::string json_text(const std::string& text) {
    // Identifiers and base64 need no escaping, but injected texts might.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Linear search by device name. Returns a pointer into slots, which stays valid only until the
// vector next grows, or nullptr when the device has no slot.
TestRelay::Slot* TestRelay::Group::find(const std::string& device) {
    for (Slot& s : slots) {
        if (s.device == device) return &s;
    }
    return nullptr;
}

// Registers handle as the catch-all route, then opens the closing listener. Binding the zeroed
// port lets the kernel pick a free one, which getsockname reads back. Any failure along the chain
// throws before the accepting thread starts.
TestRelay::TestRelay(std::uint16_t port) : server_(port) {
    server_.otherwise([this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });

    closing_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    const int fd = closing_fd_.get();
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        throw std::runtime_error("test relay: cannot listen on 127.0.0.1");
    }
    // sin_port comes back in network byte order.
    closing_port_ = ntohs(addr.sin_port);
    closing_thread_ = std::thread([this] { run_closing_port(); });
}

TestRelay::~TestRelay() {
    // A held push would keep the server from stopping.
    release_pushes();
    ::shutdown(closing_fd_.get(), SHUT_RDWR);
    // Shutting the listener down makes the blocked accept4 fail, which ends run_closing_port, so
    // the join returns.
    if (closing_thread_.joinable()) closing_thread_.join();
    closing_fd_.reset();
}

std::string TestRelay::closing_url() const { return "http://127.0.0.1:" + std::to_string(closing_port_); }

// Accepts until accept4 fails. Each connection closes when fd leaves scope at the end of the
// iteration, after at most two seconds of waiting for data.
void TestRelay::run_closing_port() {
    for (;;) {
        const sf::base::UniqueFd fd(::accept4(closing_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) return;  // the listener was shut down
        // Wait for the request's first bytes, then hang up without a word.
        pollfd p{fd.get(), POLLIN, 0};
        ::poll(&p, 1, 2000);
        // Reads what has arrived, without blocking, so that little is left unread when the
        // descriptor closes; unread received data would turn the close into a reset.
        char buffer[4096];
        (void)::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    }
}

// Stores the status with the body and content type. handle answers every request with them, ahead
// of the cut and the normal answer, until clear_faults.
void TestRelay::refuse(int status, std::string body, std::string content_type) {
    std::lock_guard lock(mutex_);
    faults_.refusal = {status, {std::move(body), std::move(content_type)}};
}

void TestRelay::delay(std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    faults_.delay = wait;
}

void TestRelay::cut_answers() {
    std::lock_guard lock(mutex_);
    faults_.cut = true;
}

// A GET then gets that many spaces, e.g. 5 gives "     ". answer_pull takes precedence when both
// are set.
void TestRelay::oversize_pull(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    faults_.oversize = bytes;
}

void TestRelay::answer_pull(std::string body) {
    std::lock_guard lock(mutex_);
    faults_.pull_body = std::move(body);
}

// Resets every fault, the delay included, but leaves the hold flag and the stored groups alone.
void TestRelay::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_ = Faults{};
}

void TestRelay::hold_pushes() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

// Returns true at once if a push is already parked, and false when limit passes first. Parked
// pushes stay counted until they are released.
bool TestRelay::wait_for_held_push(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return hold_changed_.wait_for(lock, limit, [&] { return held_ > 0; });
}

// Notifies after unlocking. This wakes the parked handlers and any wait_for_held_push caller,
// whose predicates are rechecked.
void TestRelay::release_pushes() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    hold_changed_.notify_all();
}

// Runs before any path or method check, so every PUT is parked, even one that answer later
// refuses. held_ counts parked handlers, and the notify lets wait_for_held_push see the increment.
void TestRelay::hold_if_asked(const httplib::Request& req) {
    if (req.method != "PUT") return;
    std::unique_lock lock(mutex_);
    if (!holding_) return;
    ++held_;
    hold_changed_.notify_all();
    hold_changed_.wait(lock, [&] { return !holding_; });
    --held_;
}

// Lists device names in the order they were first stored, since updates keep a slot's place; an
// unknown group yields an empty list.
std::vector<std::string> TestRelay::devices(const std::string& group) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (auto it = groups_.find(group); it != groups_.end()) {
        for (const Slot& s : it->second.slots) out.push_back(s.device);
    }
    return out;
}

// Decodes the stored text on the way out and returns the decoder's result as it is.
std::optional<std::string> TestRelay::blob(const std::string& group, const std::string& device) const {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(group);
    if (it == groups_.end()) return std::nullopt;
    for (const Slot& s : it->second.slots) {
        if (s.device == device) return base::base64_decode(s.data);
    }
    return std::nullopt;
}

void TestRelay::put_blob(const std::string& group, const std::string& device, const std::string& bytes) {
    put_data_text(group, device, base::base64_encode(bytes));
}

// Creates the group if needed, but with no token, so any bearer token opens it until a PUT binds
// one. A known device's data is replaced in place, which keeps its listing position.
void TestRelay::put_data_text(const std::string& group, const std::string& device, std::string data) {
    std::lock_guard lock(mutex_);
    Group& g = groups_[group];
    if (Slot* s = g.find(device)) s->data = std::move(data);
    else g.slots.push_back(Slot{device, std::move(data)});
}

// Requires an existing group (at throws out_of_range), an existing device (logic_error), data that
// decodes (value throws otherwise) and an index inside the decoded bytes. XOR with 0x01 flips the
// lowest bit, e.g. 'A' 0x41 becomes '@' 0x40.
void TestRelay::flip_byte(const std::string& group, const std::string& device, std::size_t index) {
    std::lock_guard lock(mutex_);
    Slot* s = groups_.at(group).find(device);
    if (!s) throw std::logic_error("test relay: no such device");
    std::string bytes = base::base64_decode(s->data).value();
    bytes.at(index) = static_cast<char>(bytes.at(index) ^ 0x01);
    s->data = base::base64_encode(bytes);
}

// Copies under the lock, then stores after releasing it. put_data_text takes the same
// non-recursive mutex, so calling it inside the block would deadlock.
void TestRelay::copy_blob(const std::string& group, const std::string& from, const std::string& to) {
    std::string data;
    {
        std::lock_guard lock(mutex_);
        Slot* s = groups_.at(group).find(from);
        if (!s) throw std::logic_error("test relay: no such device");
        data = s->data;
    }
    put_data_text(group, to, std::move(data));
}

// Copies the faults so the delay sleeps without the mutex held. The order matters: a parked push
// is released first, then the delay applies to every request, then a refusal beats a cut, and a
// cut beats the normal answer.
void TestRelay::handle(const httplib::Request& req, httplib::Response& res) {
    hold_if_asked(req);
    Faults faults;
    {
        std::lock_guard lock(mutex_);
        faults = faults_;
    }
    if (faults.delay.count() > 0) std::this_thread::sleep_for(faults.delay);
    if (faults.refusal) {
        res.status = faults.refusal->first;
        res.set_content(faults.refusal->second.first, faults.refusal->second.second.c_str());
        return;
    }
    if (faults.cut) {
        // Announce a body and close the connection after a part of it.
        res.status = 200;
        // Declares 4096 bytes but writes only 12. Returning false makes cpp-httplib abort, so the
        // connection closes mid-body.
        res.set_content_provider(4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("{\"devices\":[", 12);
            return false;
        });
        return;
    }
    answer(req, res, faults);
}

void TestRelay::answer(const httplib::Request& req, httplib::Response& res, const Faults& faults) {
    // These are full matches: anything may precede /v1, and [^/]* allows empty captures, which the
    // identifier checks below turn into a 400.
    static const std::regex group_path(R"(.*/v1/groups/([^/]*))");
    static const std::regex device_path(R"(.*/v1/groups/([^/]*)/devices/([^/]*))");
    static const std::regex group_id("[0-9a-f]{32}");
    static const std::regex device_id("[A-Za-z0-9_-]{1,64}");
    static const std::regex bearer("Bearer ([0-9a-f]{64})");

    std::smatch m;
    std::string group;
    std::string device;
    // The device pattern is tried first; a device path cannot fully match the group pattern, since
    // that capture excludes slashes.
    const bool is_device = std::regex_match(req.path, m, device_path);
    if (is_device) {
        group = m[1];
        device = m[2];
    } else if (std::regex_match(req.path, m, group_path)) {
        group = m[1];
    } else {
        return refuse_with(res, 404, "no such resource");
    }
    // Device paths accept only PUT and DELETE, group paths only GET.
    const bool method_fits = is_device ? (req.method == "PUT" || req.method == "DELETE") : req.method == "GET";
    if (!method_fits) return refuse_with(res, 405, "method not allowed");
    if (!std::regex_match(group, group_id) || (is_device && !std::regex_match(device, device_id))) {
        return refuse_with(res, 400, "malformed group or device identifier");
    }
    std::smatch token_match;
    const std::string authorization = req.get_header_value("Authorization");
    if (!std::regex_match(authorization, token_match, bearer)) return refuse_with(res, 401, "missing bearer token");
    const std::string token = token_match[1];

    // Injected pull answers come after the 401 check but before the token comparison, so any
    // well-formed token gets them. pull_body wins over oversize.
    if (req.method == "GET" && (faults.oversize || faults.pull_body)) {
        res.status = 200;
        res.set_content(faults.pull_body ? *faults.pull_body : std::string(*faults.oversize, ' '), "application/json");
        return;
    }

    std::lock_guard lock(mutex_);
    auto it = groups_.find(group);
    // A group that does not exist, or has no bound token, lets any token through.
    if (it != groups_.end() && !it->second.token.empty() && it->second.token != token) {
        return refuse_with(res, 403, "this token does not open the group");
    }
    if (req.method == "PUT") {
        // The comparison is exact, so a type followed by a parameter such as "; charset=..." also
        // gets a 415.
        if (req.get_header_value("Content-Type") != "application/octet-stream") {
            return refuse_with(res, 415, "records are application/octet-stream");
        }
        Group& g = groups_[group];
        if (g.token.empty()) g.token = token;  // the first push binds the group's token
        const std::string data = base::base64_encode(req.body);
        if (Slot* s = g.find(device)) s->data = data;
        else g.slots.push_back(Slot{device, data});
        res.status = 204;
        return;
    }
    // Deleting an absent device or group still answers 204. The group and its bound token remain
    // even after its last slot is gone.
    if (req.method == "DELETE") {
        if (it != groups_.end()) {
            std::erase_if(it->second.slots, [&](const Slot& s) { return s.device == device; });
        }
        res.status = 204;
        return;
    }
    // An unknown group lists as {"devices":[]} and is not created.
    std::string body = "{\"devices\":[";
    if (it != groups_.end()) {
        bool first = true;
        for (const Slot& s : it->second.slots) {
            if (!first) body += ',';
            first = false;
            body += "{\"id\":" + json_text(s.device) + ",\"data\":" + json_text(s.data) + "}";
        }
    }
    body += "]}";
    res.status = 200;
    // With a charset the server library does not compress the answer: sealed records do
    // not shrink, and its brotli would spend seconds on a group's records that tests and
    // benchmarks would wait for.
    res.set_content(body, "application/json; charset=utf-8");
}

}  // namespace sf::test
