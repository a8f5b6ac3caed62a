#pragma once
// Events reach the frames of a page as answers to "events" requests that each listening
// frame keeps outstanding (evaluating a script reaches only the main frame; an answer
// reaches the frame that asked). Per page and owner the browser keeps a log of the last
// 256 events, numbered by one window-wide counter from 1, and the requests waiting for
// newer ones (docs/runtime-security.md).
//
// Answer: {"events":[<event>,...],"seq":<newest number in it>} and "lost":true when events
// after the request's `after` were already dropped from the log. Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sf/base/json.hpp"
#include "sf/extensions/browser_host.hpp"
#include "sf/extensions/page_messages.hpp"

namespace sf::extensions {

class EventQueues {
public:
    static constexpr std::size_t kLogSize = 256;
    static constexpr std::size_t kMaxWaiting = 256;

    // An "events" request of `owner`'s scripts in the route's page. With `after`, it is
    // answered at once when the log holds a newer event; without, it waits for events newer
    // than the counter now. A 257th waiting request of the page and owner answers the
    // oldest with no events and the counter (its frame asks again).
    void request(const ReplyRoute& route, const std::string& owner, std::optional<std::uint64_t> after,
                 BrowserHost& host);

    // An event object (with `event` and `owner`) for the owner's scripts in the page:
    // numbered, logged and handed to every request of the page and owner that waits.
    void post(const webengine::PageOwner& page, const std::string& owner, base::json::Value event, BrowserHost& host);

    // The page went away or its main frame started a new load: its logs are dropped and
    // its waiting requests let go of without an answer.
    void drop_page(const webengine::PageOwner& page, BrowserHost& host);
    // The owner was removed: the same for all its queues.
    void drop_owner(std::string_view owner, BrowserHost& host);

    // The number of the newest event of the window; 0 before the first.
    std::uint64_t counter() const noexcept { return counter_; }
    // Requests waiting, over all pages and owners.
    std::size_t waiting() const noexcept;

private:
    struct Logged {
        std::uint64_t seq = 0;
        base::json::Value event;
    };
    struct Waiting {
        ReplyRoute route;
        std::uint64_t after = 0;
    };
    struct Queue {
        webengine::PageOwner page;
        std::string owner;
        std::deque<Logged> log;
        std::uint64_t dropped_up_to = 0;  // the newest number that left the log
        std::deque<Waiting> waiting;
    };

    static std::string key(const webengine::PageOwner& page, std::string_view owner);
    // Answers the request with every logged event newer than `after`.
    static void answer(const Queue& queue, const Waiting& waiting, BrowserHost& host);
    static void release_all(Queue& queue, BrowserHost& host);

    std::map<std::string, Queue, std::less<>> queues_;
    std::uint64_t counter_ = 0;
};

}  // namespace sf::extensions
