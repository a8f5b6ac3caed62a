#include "opener_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sf/application/browser.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/process/windows.hpp"

namespace sf::app {

namespace {

auto log() {
    static auto logger = base::logger("sailingFireflies::ui::app");
    return logger;
}

// The descriptor while the word is still owed; empty once said, or when there was none.
base::UniqueFd g_ready_fd;

}  // namespace

void adopt_ready_fd(std::optional<int> fd) {
    if (!fd) return;
    struct stat st{};
    if (::fstat(*fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        log()->warn("--ready-fd={}: not a pipe this window was given; nobody is told when the tab shows", *fd);
        return;
    }
    ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
    g_ready_fd.reset(*fd);
}

void tell_opener_when_shown(const AppState& state) {
    if (!g_ready_fd || !state.browser) return;
    const application::Browser& browser = *state.browser;
    const std::optional<domain::TabId> active = browser.session().active;
    if (!active || browser.shown_tab() != active || !browser.has_view(*active)) return;
    const std::string_view line = process::kShownLine;
    ssize_t written = -1;
    while ((written = ::write(g_ready_fd.get(), line.data(), line.size())) < 0 && errno == EINTR) {
    }
    // The opener may have gone meanwhile (EPIPE; SIGPIPE is ignored): the tab is here anyway.
    if (written < 0) log()->info("the window the tab came from was not told: {}", base::os_error_text(errno));
    g_ready_fd.reset();
}

bool tab_window_fails_for_test(const CommandLine& line) {
    return line.tab_window && std::getenv("SF_TEST_HOOK") && std::getenv("SF_TEST_TAB_WINDOW_FAILS");
}

}  // namespace sf::app
