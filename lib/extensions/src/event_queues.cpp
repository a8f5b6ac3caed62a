#include "sf/extensions/event_queues.hpp"

namespace sf::extensions {

namespace json = base::json;

std::string EventQueues::key(const webengine::PageOwner& page, std::string_view owner) {
    std::string k = page.debug();
    k += '\n';
    k += owner;
    return k;
}

void EventQueues::answer(const Queue& queue, const Waiting& waiting, BrowserHost& host) {
    json::Value events = json::Value::array();
    std::uint64_t seq = waiting.after;
    for (const Logged& logged : queue.log) {
        if (logged.seq <= waiting.after) continue;
        events.push_back(logged.event);
        seq = logged.seq;
    }
    json::Value result = json::Value::object();
    result["events"] = std::move(events);
    result["seq"] = seq;
    if (queue.dropped_up_to > waiting.after) result["lost"] = true;
    reply_to_page(host, waiting.route, ReplyOutcome(std::move(result)));
}

void EventQueues::release_all(Queue& queue, BrowserHost& host) {
    for (const Waiting& waiting : queue.waiting) {
        if (waiting.route.reply != kNoReply) host.release(waiting.route.reply);
    }
    queue.waiting.clear();
}

void EventQueues::request(const ReplyRoute& route, const std::string& owner, std::optional<std::uint64_t> after,
                          BrowserHost& host) {
    const std::string k = key(route.page, owner);
    auto it = queues_.find(k);
    if (it == queues_.end()) it = queues_.emplace(k, Queue{route.page, owner, {}, 0, {}}).first;
    Queue& queue = it->second;
    const Waiting waiting{route, after.value_or(counter_)};
    if (!queue.log.empty() && queue.log.back().seq > waiting.after) {
        answer(queue, waiting, host);
        return;
    }
    if (queue.waiting.size() >= kMaxWaiting) {
        // The oldest request gives way: an empty answer makes its frame ask again later.
        json::Value result = json::Value::object();
        result["events"] = json::Value::array();
        result["seq"] = counter_;
        reply_to_page(host, queue.waiting.front().route, ReplyOutcome(std::move(result)));
        queue.waiting.pop_front();
    }
    queue.waiting.push_back(waiting);
}

void EventQueues::post(const webengine::PageOwner& page, const std::string& owner, json::Value event,
                       BrowserHost& host) {
    const std::string k = key(page, owner);
    auto it = queues_.find(k);
    if (it == queues_.end()) it = queues_.emplace(k, Queue{page, owner, {}, 0, {}}).first;
    Queue& queue = it->second;
    const std::uint64_t seq = ++counter_;
    queue.log.push_back(Logged{seq, std::move(event)});
    if (queue.log.size() > kLogSize) {
        queue.dropped_up_to = queue.log.front().seq;
        queue.log.pop_front();
    }
    std::deque<Waiting> still;
    for (const Waiting& waiting : queue.waiting) {
        if (waiting.after < seq) {
            answer(queue, waiting, host);
        } else {
            still.push_back(waiting);  // asked with a number from the future: nothing new for it
        }
    }
    queue.waiting = std::move(still);
}

void EventQueues::drop_page(const webengine::PageOwner& page, BrowserHost& host) {
    for (auto it = queues_.begin(); it != queues_.end();) {
        if (it->second.page == page) {
            release_all(it->second, host);
            it = queues_.erase(it);
        } else {
            ++it;
        }
    }
}

void EventQueues::drop_owner(std::string_view owner, BrowserHost& host) {
    for (auto it = queues_.begin(); it != queues_.end();) {
        if (it->second.owner == owner) {
            release_all(it->second, host);
            it = queues_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t EventQueues::waiting() const noexcept {
    std::size_t n = 0;
    for (const auto& [k, queue] : queues_) n += queue.waiting.size();
    return n;
}

}  // namespace sf::extensions
