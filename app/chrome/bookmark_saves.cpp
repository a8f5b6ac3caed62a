#include "chrome/bookmark_saves.hpp"

#include <chrono>
#include <memory>

#include "chrome/app_state.hpp"

namespace sf::app::chrome {

namespace {

constexpr std::chrono::seconds kLastSaveWait{10};

void start_save(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    // The job owns its copy and a share of the store, so it never reads the window's state.
    std::shared_ptr<application::BookmarkRepository> store = state.browser->stores().bookmarks;
    saves.started(state.jobs.start(base::JobKind::Save, [store, copy = state.browser->bookmarks(), sender = saves.channel.sender,
                                   hook = saves.channel.hook](std::stop_token) mutable {
        // A save that has begun is finished even when the window closes: the file is
        // replaced whole or not at all, and the change would be lost otherwise.
        sender.send(store->save(copy));
        if (hook) hook();
    }));
}

void show_result(AppState& state, const BookmarkSaves::Result& result) {
    if (!result) state.show_not_saved("Bookmarks", base::AppError(result.error()));
}

}  // namespace

void queue_bookmark_save(AppState& state) {
    if (state.bookmark_saves.changed()) start_save(state);
}

void take_bookmark_save_result(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    if (!saves.running) return;
    auto result = saves.channel.receiver.try_recv();
    if (!result) return;
    const bool again = saves.ended();
    show_result(state, *result);
    if (again) start_save(state);
}

void finish_bookmark_saves(AppState& state) {
    BookmarkSaves& saves = state.bookmark_saves;
    if (saves.running) {
        if (auto result = saves.channel.receiver.recv_for(kLastSaveWait)) {
            (void)saves.ended();
            show_result(state, *result);
        } else {
            saves.abandoned();
        }
    }
    if (!saves.take_last()) return;
    show_result(state, state.browser->stores().bookmarks->save(state.browser->bookmarks()));
}

}  // namespace sf::app::chrome
