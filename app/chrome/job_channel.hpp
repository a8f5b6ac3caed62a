#pragma once
// What a background job of the window reports through: the channel its result comes back
// on and the call that wakes the window when it does.

#include <utility>

#include "sf/base/channel.hpp"
#include "sf/base/repaint.hpp"

namespace sf::app::chrome {

template <typename Result>
struct JobChannel {
    base::Sender<Result> sender;
    base::Receiver<Result> receiver;
    base::RepaintHook hook;

    static JobChannel make(base::RepaintHook hook) {
        auto [tx, rx] = base::channel<Result>();
        return JobChannel{std::move(tx), std::move(rx), std::move(hook)};
    }
};

}  // namespace sf::app::chrome
