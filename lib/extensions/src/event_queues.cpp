/*
 * Keeps one event log per page and owner, for pages that fetch events by long polling. post logs
 * an event under a new number from counter_ and answers every parked request that has not seen it.
 * request answers at once with events newer than the caller's number, or parks the request until a
 * post. Once a queue holds kMessagesInLog messages not yet taken, further messages wait in its
 * line and enter the log on the page's next request. Logs are bounded per queue and across all
 * queues; events dropped still unheard go to unheard_, and taken reports have their numbers put in
 * delivered_.
 */
#include "sf/extensions/event_queues.hpp"

namespace sf::extensions {

namespace json = base::json;

namespace {

// What a value costs beyond its text: about the size of one value node.
constexpr std::size_t kValueCost = 16;

bool is_event(const json::Value& event, std::string_view name) {
    if (!event.is_object()) return false;
    auto it = event.find("event");
    return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

// Only the top frame answers messages and accepts connections (the runtime's rule).
bool needs_top_frame(const json::Value& event) { return is_event(event, "message") || is_event(event, "connect"); }

}  // namespace

// Estimates memory as kValueCost per value plus text and key lengths; e.g. {"event": "message"}
// costs 16 + (16 + 5 + 16 + 7) = 60.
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

// Sends every logged event numbered above waiting.after, with the last one's number as seq, or
// after itself when none is newer. An event counts as heard only when the asker is the top frame
// or the event was posted for any frame.
void EventQueues::answer(Queue& queue, const Waiting& waiting, BrowserHost& host) {
    json::Value events = json::Value::array();
    std::uint64_t seq = waiting.after;
    for (Logged& logged : queue.log) {
        if (logged.seq <= waiting.after) continue;
        events.push_back(logged.event);
        seq = logged.seq;
        if (logged.unheard && (waiting.top || logged.any_frame)) {
            logged.unheard = false;
            if (logged.message) --queue.untaken_messages;
            if (logged.report) delivered_.push_back(logged.seq);
        }
    }
    json::Value result = json::Value::object();
    result["events"] = std::move(events);
    result["seq"] = seq;
    // Events past the asker's number were dropped before it saw them, e.g. after 5 with
    // dropped_up_to 7.
    if (queue.dropped_up_to > waiting.after) result["lost"] = true;
    reply_to_page(host, waiting.route, ReplyOutcome(std::move(result)));
}

// Parked replies are given up unanswered; routes without a reply are skipped.
void EventQueues::release_all(Queue& queue, BrowserHost& host) {
    for (const Waiting& waiting : queue.waiting) {
        if (waiting.route.reply != kNoReply) host.release(waiting.route.reply);
    }
    queue.waiting.clear();
}

// Needs a non-empty log. dropped_up_to lets a later answer report the loss to an asker behind it.
void EventQueues::drop_oldest(Queue& queue) {
    Logged& oldest = queue.log.front();
    if (oldest.unheard && oldest.message) --queue.untaken_messages;
    if (oldest.unheard) unheard_.push_back(Unheard{queue.page, queue.owner, std::move(oldest.event), oldest.seq});
    queue.dropped_up_to = oldest.seq;
    queue.bytes -= oldest.bytes;
    total_bytes_ -= oldest.bytes;
    index_.erase(oldest.seq);
    queue.log.pop_front();
}

// The queue's own counters stay as they are, because each caller erases the queue right after.
void EventQueues::forget_log(const Queue& queue) {
    for (const Logged& logged : queue.log) index_.erase(logged.seq);
    total_bytes_ -= queue.bytes;
    lined_bytes_ -= queue.line_bytes;
}

EventQueues::Queue& EventQueues::queue_of(const webengine::PageOwner& page, const std::string& owner) {
    const std::string k = key(page, owner);
    auto it = queues_.find(k);
    if (it == queues_.end()) {
        Queue queue;
        queue.page = page;
        queue.owner = owner;
        it = queues_.emplace(k, std::move(queue)).first;
    }
    return it->second;
}

// Numbers grow by one per logged event across all queues. A message counts toward untaken_messages
// only while unheard.
std::uint64_t EventQueues::log_event(Queue& queue, json::Value event, std::size_t bytes, bool unheard, bool any_frame,
                                     bool report, bool message) {
    const std::uint64_t seq = ++counter_;
    queue.log.push_back(Logged{seq, std::move(event), bytes, unheard, any_frame, report, message && unheard});
    if (message && unheard) ++queue.untaken_messages;
    queue.bytes += bytes;
    total_bytes_ += bytes;
    index_.emplace(seq, &queue);
    return seq;
}

// The byte bound never drops a queue's last event; the last loop drops across queues, from the
// queue of index_'s first entry, until all logs together fit kTotalBytes.
void EventQueues::bound(Queue& queue, std::size_t newest_bytes) {
    while (queue.log.size() > kLogSize || (queue.bytes > kLogBytes && queue.log.size() > 1)) drop_oldest(queue);
    // One that the whole window could not hold goes alone, not with everyone's logs.
    if (newest_bytes > kTotalBytes && !queue.log.empty()) drop_oldest(queue);
    while (total_bytes_ > kTotalBytes && !index_.empty()) drop_oldest(*index_.begin()->second);
}

// Each admitted message enters unheard, for the top frame only, and is bounded like a posted
// event.
void EventQueues::admit(Queue& queue) {
    while (!queue.line.empty() && queue.untaken_messages < kMessagesInLog) {
        Lined next = std::move(queue.line.front());
        queue.line.pop_front();
        queue.line_bytes -= next.bytes;
        lined_bytes_ -= next.bytes;
        log_event(queue, std::move(next.event), next.bytes, true, false, false, true);
        bound(queue, next.bytes);
    }
}

void EventQueues::request(const ReplyRoute& route, const std::string& owner, std::optional<std::uint64_t> after,
                          BrowserHost& host, bool top) {
    Queue& queue = queue_of(route.page, owner);
    // Without a number the asker gets only events newer than now, so it is parked.
    const Waiting waiting{route, after.value_or(counter_), top};
    // The page asks again: what waited in its line goes into the log, newer than what it
    // has seen, and so to this request.
    admit(queue);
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

// Returns the event's number, or 0 when the message was lined or let go. Watched events and those
// only the top frame takes start unheard; a watch makes the event a report, and Watch::any_frame
// lets any frame take it.
std::uint64_t EventQueues::post(const webengine::PageOwner& page, const std::string& owner, json::Value event,
                                BrowserHost& host, std::optional<Watch> watch) {
    Queue& queue = queue_of(page, owner);
    const std::size_t bytes = event_bytes(event);
    const bool message = is_event(event, "message");
    // The page has not taken as many messages as its log holds for it: this one waits in
    // line, behind any that already wait, or is let go at once when the line is full.
    if (message && (!queue.line.empty() || queue.untaken_messages >= kMessagesInLog)) {
        if (queue.line.size() >= kMaxLinedMessages || queue.line_bytes + bytes > kLineBytes ||
            lined_bytes_ + bytes > kTotalLineBytes) {
            unheard_.push_back(Unheard{page, owner, std::move(event), 0});
            return 0;
        }
        queue.line.push_back(Lined{std::move(event), bytes});
        queue.line_bytes += bytes;
        lined_bytes_ += bytes;
        return 0;
    }
    const bool unheard = watch.has_value() || needs_top_frame(event);
    const std::uint64_t seq =
        log_event(queue, std::move(event), bytes, unheard, watch == Watch::any_frame, watch.has_value(), message);
    // Every request whose number is below the new event's is answered and removed; the rest stay
    // parked.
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
    bound(queue, bytes);
    return seq;
}

// Parked requests are released, not answered, and the queue's logged and lined events go with it.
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

// As drop_page, for every queue of the owner across all pages.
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

std::size_t EventQueues::lined_up() const noexcept {
    std::size_t n = 0;
    for (const auto& [k, queue] : queues_) n += queue.line.size();
    return n;
}

}  // namespace sf::extensions
