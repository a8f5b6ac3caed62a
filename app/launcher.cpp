#include "launcher.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "sf/base/glib.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/process/windows.hpp"

namespace sf::app {

// One tab window's pipe, watched on the default main context (the window's loop runs it)
// until its line or its end arrives.
struct ProcessWindowLauncher::Watch {
    ProcessWindowLauncher* owner = nullptr;
    domain::TabId tab;
    base::UniqueFd fd;
    base::glib::AttachedSource source;
    std::string got;

    // Reads what is there; false once the watch is done (and `this` is gone).
    static gboolean on_ready(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Watch*>(data);
        char buffer[64];
        for (;;) {
            const ssize_t n = ::read(self->fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                self->got.append(buffer, static_cast<std::size_t>(n));
                // The whole line: no need to wait for the window to close its end.
                if (self->got.size() >= process::kShownLine.size()) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            break;  // the end of the file, or an error: the window has said what it will say
        }
        // Only the whole line counts: the window may have ended halfway through it.
        std::optional<std::string> failure;
        if (!self->got.starts_with(process::kShownLine)) failure = std::string(kEndedEarly);
        // finish() drops this watch; the source is destroyed with it, so GLib must not
        // touch it again: it is told so by the return value, after the last use of `self`.
        self->owner->finish(self->tab, std::move(failure));
        return G_SOURCE_REMOVE;
    }
};

ProcessWindowLauncher::ProcessWindowLauncher(base::RepaintHook wake) : wake_(std::move(wake)) {}

ProcessWindowLauncher::~ProcessWindowLauncher() = default;

std::expected<void, process::ProcessError> ProcessWindowLauncher::open_profile_window(std::string_view profile_id) {
    return process::open_profile_window(profile_id);
}

std::expected<void, process::ProcessError> ProcessWindowLauncher::open_private_window(std::string_view profile_id) {
    return process::open_private_window(profile_id);
}

std::expected<void, process::ProcessError> ProcessWindowLauncher::open_tab_window(
    std::string_view profile_id, std::string_view url, const application::WindowGeometry& geometry, domain::TabId tab) {
    auto fd = process::open_reporting_tab_window(profile_id, url, geometry.x, geometry.y, geometry.width,
                                                 geometry.height);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto watch = std::make_unique<Watch>();
    watch->owner = this;
    watch->tab = tab;
    watch->fd = std::move(*fd);
    watch->source = base::glib::AttachedSource(base::glib::Source::adopt(
        g_unix_fd_source_new(watch->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR))));
    g_source_set_callback(watch->source.get(),
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Watch::on_ready)), watch.get(),
                          nullptr);
    g_source_attach(watch->source.get(), nullptr);
    watches_[tab] = std::move(watch);
    return {};
}

void ProcessWindowLauncher::finish(domain::TabId tab, std::optional<std::string> failure) {
    auto it = watches_.find(tab);
    if (it == watches_.end()) return;
    // The source is being dispatched: it goes with the watch, without destroying it twice.
    it->second->source.forget();
    watches_.erase(it);
    reports_.push_back(application::TabWindowReport{tab, std::move(failure)});
    wake_();
}

std::vector<application::TabWindowReport> ProcessWindowLauncher::take_tab_window_reports() {
    return std::exchange(reports_, {});
}

bool ProcessWindowLauncher::tab_window_pending(domain::TabId tab) const { return watches_.contains(tab); }

}  // namespace sf::app
