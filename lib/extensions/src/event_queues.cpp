#include "sf/extensions/event_queues.hpp"

namespace sf::extensions {

namespace json = base::json;

namespace {

// What a value costs beyond its text: about the size of one value node.
constexpr std::size_t kValueCost = 16;

// Only the top frame answers messages and accepts connections (the runtime's rule).
bool needs_top_frame(const json::Value& event) {
    if (!event.is_object()) return false;
    auto it = event.find("event");
    return it != event.end() && it->is_string() && (*it == "message" || *it == "connect");
}

}  // namespace

std::size_t EventQueues::event_bytes(const json::Value& event) noexcept {
    switch (event.type()) {
        case json::Value::value_t::string: return kValueCost + event.get_ref<const std::string&>().size();
        case json::Value::value_t::array: {
            std::size_t n = kValueCost;
            for (const json::Value& item : event) n += event_bytes(item);
            return n;
        }
        case json::Value::value_t::object: {
            std::size_t n = kValueCost;
            for (auto member = event.begin(); member != event.end(); ++member)
                n += kValueCost + member.key().size() + event_bytes(*member);
            return n;
        }
        default: return kValueCost;
    }
}

std::string EventQueues::key(const webengine::PageOwner& page, std::string_view owner) {
    std::string k = page.debug();
    k += '\n';
    k += owner;
    return k;
}

void EventQueues::answer(Queue& queue, const Waiting& waiting, BrowserHost& host) {
    json::Value events = json::Value::array();
    std::uint64_t seq = waiting.after;
    for (Logged& logged : queue.log) {
        if (logged.seq <= waiting.after) continue;
        events.push_back(logged.event);
        seq = logged.seq;
        if (logged.unheard && (waiting.top || logged.any_frame)) {
            logged.unheard = false;
            if (logged.report) delivered_.push_back(logged.seq);
        }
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

void EventQueues::drop_oldest(Queue& queue) {
    Logged& oldest = queue.log.front();
    if (oldest.unheard) unheard_.push_back(Unheard{queue.page, queue.owner, std::move(oldest.event), oldest.seq});
    queue.dropped_up_to = oldest.seq;
    queue.bytes -= oldest.bytes;
    total_bytes_ -= oldest.bytes;
    index_.erase(oldest.seq);
    queue.log.pop_front();
}

void EventQueues::forget_log(const Queue& queue) {
    for (const Logged& logged : queue.log) index_.erase(logged.seq);
    total_bytes_ -= queue.bytes;
}

void EventQueues::request(const ReplyRoute& route, const std::string& owner, std::optional<std::uint64_t> after,
                          BrowserHost& host, bool top) {
    const std::string k = key(route.page, owner);
    auto it = queues_.find(k);
    if (it == queues_.end()) it = queues_.emplace(k, Queue{route.page, owner, {}, 0, 0, {}}).first;
    Queue& queue = it->second;
    const Waiting waiting{route, after.value_or(counter_), top};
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

std::uint64_t EventQueues::post(const webengine::PageOwner& page, const std::string& owner, json::Value event,
                                BrowserHost& host, std::optional<Watch> watch) {
    const std::string k = key(page, owner);
    auto it = queues_.find(k);
    if (it == queues_.end()) it = queues_.emplace(k, Queue{page, owner, {}, 0, 0, {}}).first;
    Queue& queue = it->second;
    const std::uint64_t seq = ++counter_;
    const std::size_t bytes = event_bytes(event);
    const bool unheard = watch.has_value() || needs_top_frame(event);
    queue.log.push_back(Logged{seq, std::move(event), bytes, unheard, watch == Watch::any_frame, watch.has_value()});
    queue.bytes += bytes;
    total_bytes_ += bytes;
    index_.emplace(seq, &queue);
    std::deque<Waiting> still;
    for (const Waiting& waiting : queue.waiting) {
        if (waiting.after < seq) {
            answer(queue, waiting, host);
        } else {
            still.push_back(waiting);  // asked with a number from the future: nothing new for it
        }
    }
    queue.waiting = std::move(still);
    // Bounded after the waiting frames had their share: an event larger than a log still
    // reaches those that wait for it.
    while (queue.log.size() > kLogSize || (queue.bytes > kLogBytes && queue.log.size() > 1)) drop_oldest(queue);
    // One that the whole window could not hold goes alone, not with everyone's logs.
    if (bytes > kTotalBytes) drop_oldest(queue);
    while (total_bytes_ > kTotalBytes && !index_.empty()) drop_oldest(*index_.begin()->second);
    return seq;
}

void EventQueues::drop_page(const webengine::PageOwner& page, BrowserHost& host) {
    for (auto it = queues_.begin(); it != queues_.end();) {
        if (it->second.page == page) {
            release_all(it->second, host);
            forget_log(it->second);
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
            forget_log(it->second);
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
