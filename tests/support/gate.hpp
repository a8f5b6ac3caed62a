#pragma once
// Work a test holds back (a server's answer, a job) until the test lets it go: the gate opens
// when the test says so, or at the latest when the gate goes, so that a test that failed
// early never leaves a held thread waiting for ever.

#include <future>
#include <utility>

namespace sf::test {

class Gate {
public:
    Gate() : opened_(promise_.get_future().share()) {}
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Lets the held work go on; once only, later calls do nothing.
    void open() {
        if (!std::exchange(done_, true)) promise_.set_value();
    }
    // What held work waits on; copied into whatever holds it.
    std::shared_future<void> opened() const { return opened_; }

private:
    std::promise<void> promise_;
    std::shared_future<void> opened_;
    bool done_ = false;
};

}  // namespace sf::test
