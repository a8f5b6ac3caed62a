/*
 * Sender and Receiver share one ChannelState through a shared_ptr, whose mutex guards the queue,
 * the count of senders and the receiver's flag. Each Sender holding a state counts itself in and
 * counts itself out when destroyed, which lets a blocking receive end once no sender is left. The
 * Receiver's close marks it gone and drops the queued values. channel() makes a connected pair.
 */
#pragma once
// A multi-producer, single-consumer channel. Sending never blocks; once the receiver is
// gone a send fails quietly (returns false) so that a job outliving its window ends
// without fuss.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sf::base {

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    // Counts only Sender objects holding this state: a moved-from or default Sender holds none and
    // is not counted.
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    // Takes over the other's count without attaching again; the other is left empty, so its
    // destructor detaches nothing.
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    // Copy-and-swap: the parameter's copy or move has already counted the new state, and its
    // destructor detaches the state this sender held before.
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (the value is dropped) or the sender is empty.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        // Notified after the lock is released, so the woken receiver can take the mutex at once.
        state_->ready.notify_one();
        return true;
    }

    bool connected() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        // Wakes every waiter so that a recv or recv_for can see the count reach zero and return
        // empty.
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    // Closes the channel held before, so its senders start failing, then takes the other's state
    // and leaves the other empty.
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Receiver() { close(); }

    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // Waits for a value; none once every sender is gone and the queue is empty, or when
    // the time is up.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        // Checks the queue rather than the wait's result: a value that is already queued is still
        // returned after the last sender has gone or the time has run out.
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        // Blocks for as long as any sender lives and nothing is sent.
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    bool valid() const noexcept { return state_ != nullptr; }

private:
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        // Values sent but never received are destroyed here, and every later send returns false.
        state_->queue.clear();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    // Built from one state; the Sender constructor counts itself, so the channel starts with one
    // sender.
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sf::base
