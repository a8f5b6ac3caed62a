#pragma once
// A sync relay for tests on 127.0.0.1 with an ephemeral port. It speaks the protocol the
// sync client speaks:
//   PUT    .../v1/groups/{group}/devices/{device}   application/octet-stream, 204
//   GET    .../v1/groups/{group}                    200 {"devices":[{"id":..,"data":..}]}
//   DELETE .../v1/groups/{group}/devices/{device}   204
// (anything may stand before "/v1"). A group is 32 lower-case hexadecimal characters, a
// device 1 to 64 letters, digits, "-" or "_". Every request needs "Authorization: Bearer"
// with 64 lower-case hexadecimal characters (else 401); the first push into a group binds
// its token, and a request with another token is refused with 403. One blob per device,
// listed in the order of their first push.
//
// Faults can be injected for every following request: a refusal with any status and body,
// a delay before answering, an answer cut off after its headers, an oversized pull answer,
// or a raw pull answer; stored blobs can be altered or moved to another device's slot.
// Pushes can be held on arrival, before they are stored, to order them after other requests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sf/base/unique_fd.hpp"
#include "support/test_server.hpp"

namespace sf::test {

class TestRelay {
public:
    // Port 0: any free port.
    explicit TestRelay(std::uint16_t port = 0);
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    std::string url() const { return server_.origin(); }  // "http://127.0.0.1:PORT"
    // Another address on 127.0.0.1 where every connection is closed as soon as the request
    // has arrived, before any answer.
    std::string closing_url() const;

    // Faults, for every request from now on until clear_faults().
    void refuse(int status, std::string body, std::string content_type = "application/json");
    void delay(std::chrono::milliseconds wait);
    void cut_answers();                      // headers and part of the body, then the connection closes
    void oversize_pull(std::size_t bytes);   // a 200 pull answer of that many bytes
    void answer_pull(std::string body);      // a 200 pull answer with this body
    void clear_faults();

    // From hold_pushes() on, every push that arrives waits, unstored, until release_pushes().
    void hold_pushes();
    // Whether a push arrived and waits, within `limit`.
    bool wait_for_held_push(std::chrono::milliseconds limit);
    void release_pushes();

    // Stored state.
    std::vector<std::string> devices(const std::string& group) const;
    std::optional<std::string> blob(const std::string& group, const std::string& device) const;
    // Stores a blob, or a `data` text that need not be base64, as if pushed.
    void put_blob(const std::string& group, const std::string& device, const std::string& bytes);
    void put_data_text(const std::string& group, const std::string& device, std::string data);
    void flip_byte(const std::string& group, const std::string& device, std::size_t index);
    // Copies a device's blob into another device's slot, as a hostile relay could.
    void copy_blob(const std::string& group, const std::string& from, const std::string& to);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    void keep_requests(bool keep) { server_.keep_requests(keep); }

private:
    struct Faults {
        std::optional<std::pair<int, std::pair<std::string, std::string>>> refusal;
        std::chrono::milliseconds delay{0};
        bool cut = false;
        std::optional<std::size_t> oversize;
        std::optional<std::string> pull_body;
    };
    struct Slot {
        std::string device;
        std::string data;  // base64 text as served
    };
    struct Group {
        std::string token;
        std::vector<Slot> slots;
        Slot* find(const std::string& device);
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    void answer(const httplib::Request& req, httplib::Response& res, const Faults& faults);

    void run_closing_port();
    void hold_if_asked(const httplib::Request& req);

    sf::base::UniqueFd closing_fd_;
    std::uint16_t closing_port_ = 0;
    std::thread closing_thread_;
    mutable std::mutex mutex_;
    Faults faults_;
    std::map<std::string, Group> groups_;
    bool holding_ = false;
    std::size_t held_ = 0;
    std::condition_variable hold_changed_;
    // Last, so that it stops answering before the state its handler uses goes.
    TestServer server_;
};

}  // namespace sf::test
