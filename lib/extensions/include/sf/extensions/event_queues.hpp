#pragma once
// Events reach the frames of a page as answers to "events" requests that each listening
// frame keeps outstanding (evaluating a script reaches only the main frame; an answer
// reaches the frame that asked). Per page and owner the browser keeps a log of the last
// events, numbered by one window-wide counter from 1, and the requests waiting for newer
// ones (docs/runtime-security.md). A log holds at most 256 events and 8 MiB (it keeps its
// newest event whatever its size), and all logs of the window at most 64 MiB together:
// past that the window's oldest events go first. Events are copied into every page's log
// and may be megabytes each (a storage value, a port message), so a bound on entries alone
// let a few pages hold gigabytes.
//
// Answer: {"events":[<event>,...],"seq":<newest number in it>} and "lost":true when events
// after the request's `after` were already dropped from the log. A message or connection
// that left a log before any top frame of its page was handed it can never be answered
// there: it is kept for the hub (take_unheard), which tells its sender. So is a port's
// message the hub watches (post with a Watch), and one that was handed out is reported
// (take_delivered): the hub answers its sender only then, so that a port's sender goes no
// faster than its other end takes.
//
// A page that is busy (its script runs on and asks for nothing) takes no events meanwhile,
// and every script that messages it may have dozens of messages on their way: many senders
// together would push their own messages out of its log. So a log holds at most
// kMessagesInLog messages its page has not taken; further messages wait in the page's
// line, outside the log and unnumbered, and go into the log in their order as the page
// asks again. The line is bounded too (kMaxLinedMessages and kLineBytes a page,
// kTotalLineBytes the window); a message past those is let go unheard at once, as if
// its log had dropped it. Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/extensions/browser_host.hpp"
#include "sf/extensions/page_messages.hpp"

namespace sf::extensions {

class EventQueues {
public:
    static constexpr std::size_t kLogSize = 256;
    static constexpr std::size_t kLogBytes = std::size_t{8} << 20;
    static constexpr std::size_t kTotalBytes = std::size_t{64} << 20;
    static constexpr std::size_t kMaxWaiting = 256;
    static constexpr std::size_t kMessagesInLog = 128;
    static constexpr std::size_t kMaxLinedMessages = 4096;
    static constexpr std::size_t kLineBytes = std::size_t{8} << 20;
    static constexpr std::size_t kTotalLineBytes = std::size_t{32} << 20;

    // An "events" request of `owner`'s scripts in the route's page, from its top frame or
    // not (`top`). Messages waiting in the page's line go into the log first, as far as it
    // takes them. With `after`, it is answered at once when the log holds a newer event;
    // without, it waits for events newer than the counter now. A 257th waiting request of
    // the page and owner answers the oldest with no events and the counter (its frame asks
    // again).
    void request(const ReplyRoute& route, const std::string& owner, std::optional<std::uint64_t> after,
                 BrowserHost& host, bool top = true);

    // Which requests an event must be handed to before it counts as taken: those of the
    // page's top frame (messages and connections always are: only top frames take them), or
    // any frame's.
    enum class Watch { top_frame, any_frame };

    // An event object (with `event` and `owner`) for the owner's scripts in the page:
    // numbered, logged and handed to every request of the page and owner that waits. Its
    // number. With `watch`, it is reported once taken (take_delivered), or once it left
    // the log untaken (take_unheard). A message that must wait in the page's line (see
    // above) gets its number only when it goes into the log: 0 then.
    std::uint64_t post(const webengine::PageOwner& page, const std::string& owner, base::json::Value event,
                       BrowserHost& host, std::optional<Watch> watch = std::nullopt);

    // The page went away or its main frame committed a new document: its logs are dropped and
    // its waiting requests let go of without an answer.
    void drop_page(const webengine::PageOwner& page, BrowserHost& host);
    // The owner was removed: the same for all its queues.
    void drop_owner(std::string_view owner, BrowserHost& host);

    // A "message" or "connect" event that left its log before a top frame of its page was
    // handed it, or a message its page's line had no room for: the page will never answer
    // or accept it.
    struct Unheard {
        webengine::PageOwner page;
        std::string owner;
        base::json::Value event;
        std::uint64_t seq = 0;  // 0 for a message that never went into the log
    };
    // The unheard events dropped since the last call, oldest first.
    std::vector<Unheard> take_unheard() { return std::exchange(unheard_, {}); }
    // The numbers of the watched events taken since the last call, in the order taken.
    std::vector<std::uint64_t> take_delivered() { return std::exchange(delivered_, {}); }

    // The number of the newest event of the window; 0 before the first.
    std::uint64_t counter() const noexcept { return counter_; }
    // Requests waiting, over all pages and owners.
    std::size_t waiting() const noexcept;
    // What the logs hold, over all pages and owners: events, and their size as counted
    // against the bounds (event_bytes).
    std::size_t logged() const noexcept { return index_.size(); }
    std::size_t logged_bytes() const noexcept { return total_bytes_; }
    // Messages waiting in the pages' lines, over all pages and owners, and their size.
    std::size_t lined_up() const noexcept;
    std::size_t lined_up_bytes() const noexcept { return lined_bytes_; }

    // An event's size as the bounds count it: the text it holds and a fixed cost per value,
    // about what it takes in memory.
    static std::size_t event_bytes(const base::json::Value& event) noexcept;

private:
    struct Logged {
        std::uint64_t seq = 0;
        base::json::Value event;
        std::size_t bytes = 0;
        // Not yet handed to a request that takes it (a message or connection: of a top frame;
        // a watched event: as its Watch says).
        bool unheard = false;
        bool any_frame = false;
        // Reported to the hub when taken.
        bool report = false;
        // A message: counted among the page's untaken ones while `unheard`.
        bool message = false;
    };
    struct Lined {
        base::json::Value event;
        std::size_t bytes = 0;
    };
    struct Waiting {
        ReplyRoute route;
        std::uint64_t after = 0;
        bool top = true;
    };
    struct Queue {
        webengine::PageOwner page;
        std::string owner;
        std::deque<Logged> log;
        std::size_t bytes = 0;
        std::uint64_t dropped_up_to = 0;  // the newest number that left the log
        std::deque<Waiting> waiting;
        // Messages in the log its page has not taken yet.
        std::size_t untaken_messages = 0;
        // Messages waiting to go into the log, oldest first, and their size.
        std::deque<Lined> line;
        std::size_t line_bytes = 0;
    };

    static std::string key(const webengine::PageOwner& page, std::string_view owner);
    // Answers the request with every logged event newer than `after`.
    void answer(Queue& queue, const Waiting& waiting, BrowserHost& host);
    static void release_all(Queue& queue, BrowserHost& host);
    // Drops the queue's oldest event.
    void drop_oldest(Queue& queue);
    // Numbers and logs an event; the log is bounded afterwards (bound).
    std::uint64_t log_event(Queue& queue, base::json::Value event, std::size_t bytes, bool unheard, bool any_frame,
                            bool report, bool message);
    // Keeps the queue's log, and all logs of the window, within their bounds.
    void bound(Queue& queue, std::size_t newest_bytes);
    // Moves the messages of the queue's line into its log while the log takes them.
    void admit(Queue& queue);
    Queue& queue_of(const webengine::PageOwner& page, const std::string& owner);
    // Forgets the queue's events in the window's index and totals (the queue goes).
    void forget_log(const Queue& queue);

    std::map<std::string, Queue, std::less<>> queues_;
    // Every logged event's number with its queue, oldest first: where the window-wide
    // bound takes from.
    std::map<std::uint64_t, Queue*> index_;
    std::size_t total_bytes_ = 0;
    std::size_t lined_bytes_ = 0;
    std::vector<Unheard> unheard_;
    std::vector<std::uint64_t> delivered_;
    std::uint64_t counter_ = 0;
};

}  // namespace sf::extensions
