#include "chrome/bookmark_saves.hpp"

#include <chrono>
#include <memory>

#include "chrome/app_state.hpp"

namespace sf::app::chrome {

namespace {

constexpr std::chrono::seconds kLastSaveWait{10};

void start_save(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    saves.running = true;
    saves.again = false;
    // The job owns its copy and a share of the store, so it never reads the window's state.
    std::shared_ptr<application::BookmarkRepository> store = state.browser->stores().bookmarks;
    const bool started = state.jobs.start(base::JobKind::Save, [store, copy = state.browser->bookmarks(), sender = saves.channel.sender,
                                           hook = saves.channel.hook](std::stop_token) mutable {
        // A save that has begun is finished even when the window closes: the file is
        // replaced whole or not at all, and the change would be lost otherwise.
        sender.send(store->save(copy));
        if (hook) hook();
    });
    if (!started) {
        // The runner has stopped: the window is closing, and its last save writes it.
        saves.running = false;
        saves.again = true;
    }
}

void show_result(AppState& state, const BookmarkSaves::Result& result) {
    if (!result) state.show_error(base::AppError(result.error()));
}

}  // namespace

void queue_bookmark_save(AppState& state) {
    if (state.bookmark_saves.running) {
        state.bookmark_saves.again = true;
        return;
    }
    start_save(state);
}

void take_bookmark_save_result(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    if (!saves.running) return;
    auto result = saves.channel.receiver.try_recv();
    if (!result) return;
    saves.running = false;
    show_result(state, *result);
    if (saves.again) start_save(state);
}

void finish_bookmark_saves(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    if (saves.running) {
        // A save waiting behind long jobs (a download) is not waited for: the copy written
        // below holds every change it holds, and the file merges either order the same way.
        if (auto result = saves.channel.receiver.recv_for(kLastSaveWait)) {
            show_result(state, *result);
        } else {
            saves.again = true;
        }
        saves.running = false;
    }
    if (!saves.again) return;
    saves.again = false;
    show_result(state, state.browser->stores().bookmarks->save(state.browser->bookmarks()));
}

}  // namespace sf::app::chrome
