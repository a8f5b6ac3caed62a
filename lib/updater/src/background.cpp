/*
 * Keeps the window-side state of update checks and installs, and starts the jobs that do them.
 * check and install run a job on the JobStarter. Each job sends one UpdaterMessage through the
 * channel made in the constructor, then calls the repaint hook. poll, called from the window,
 * takes at most one message and lets apply move state_ on, turning it into an UpdateEvent that
 * notice_for can render. skip, dismiss, restart_now and install_on_exit act only in the states
 * they test, and on_exit hands the chosen post-exit action to the caller's slot.
 */
#include "sf/updater/background.hpp"

#include <stop_token>

#include <fmt/format.h>

#include "sf/base/log.hpp"
#include "sf/updater/install.hpp"
#include "sf/updater/memory.hpp"

namespace sf::updater {

namespace {

// The least gap between automatic checks, measured as a difference of clock_() values against the
// time stored in the last-check file.
constexpr std::uint64_t kCheckEvery = 86'400;

}  // namespace

// Only UpToDate and Failed events give a notice, whose flag is true for the failure; any other
// event gives none.
std::optional<UpdateNotice> notice_for(const UpdateEvent& event, const UpdaterConfig& config) {
    if (std::holds_alternative<UpdateEvent::UpToDate>(event.value)) {
        return UpdateNotice{false, fmt::format("{} is up to date.", config.name)};
    }
    if (const auto* failed = std::get_if<UpdateEvent::Failed>(&event.value)) {
        return UpdateNotice{true, "Update: " + failed->error};
    }
    return std::nullopt;
}

BackgroundUpdater::BackgroundUpdater(std::shared_ptr<const UpdaterConfig> config, base::RepaintHook repaint,
                                     std::optional<std::filesystem::path> data_dir, base::JobStarter& jobs,
                                     Clock clock)
    : config_(std::move(config)),
      repaint_(std::move(repaint)),
      data_dir_(std::move(data_dir)),
      jobs_(jobs),
      clock_(clock ? std::move(clock) : Clock(unix_now)) {
    // Each job captures a copy of sender_, so all check and install results arrive at receiver_,
    // which only poll reads.
    auto [sender, receiver] = base::channel<UpdaterMessage>();
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
}

void BackgroundUpdater::check_if_due() {
    if (!data_dir_) return;
    const auto last = read_last_update_check(*data_dir_);
    const std::uint64_t now = clock_();
    // A time in the future means the clock was set back: check now rather than never.
    const bool due = !last || *last > now || now - *last > kCheckEvery;
    if (!due) return;
    // Tells poll to store the check time once this check has left Checking, whatever its outcome.
    auto_check_pending_ = true;
    check(false, read_memory_file(*data_dir_, kSkippedVersionFile));
}

void BackgroundUpdater::check(bool manual, std::optional<std::string> skipped) {
    // A new check is ignored while a check or install runs and after an install has finished; from
    // any other state one starts.
    if (state_.is<UpdateState::Checking>() || state_.is<UpdateState::Installing>() ||
        state_.is<UpdateState::Installed>()) {
        return;
    }
    manual_ = manual;
    banner_dismissed_ = false;
    state_ = {UpdateState::Checking{}};
    // A manual check offers even the remembered skipped version.
    if (manual) skipped.reset();
    jobs_.start(base::JobKind::Download, [config = config_, skipped = std::move(skipped), sender = sender_, repaint = repaint_](std::stop_token) {
        run_update_check(*config, skipped, sender, repaint);
    });
}

void BackgroundUpdater::install() {
    // Installing needs Available; the release is copied out before state_ is replaced, since
    // available points into it.
    const auto* available = state_.get<UpdateState::Available>();
    if (available == nullptr) return;
    Release release = available->release;
    state_ = {UpdateState::Installing{release}};
    jobs_.start(base::JobKind::Download, [config = config_, release = std::move(release), sender = sender_,
                 repaint = repaint_](std::stop_token) mutable {
        run_update_install(*config, std::move(release), sender, repaint);
    });
}

std::optional<std::string> BackgroundUpdater::skip() {
    const auto* available = state_.get<UpdateState::Available>();
    if (available == nullptr) return std::nullopt;
    std::string version = available->release.version.to_string();
    state_ = {UpdateState::Idle{}};
    banner_dismissed_ = false;
    manual_ = false;
    return version;
}

std::optional<std::string> BackgroundUpdater::skip_and_remember() {
    auto version = skip();
    // Without a data folder the skip lasts only until the next check.
    if (version && data_dir_) write_memory_file(*data_dir_, kSkippedVersionFile, *version);
    return version;
}

void BackgroundUpdater::dismiss() {
    if (state_.is<UpdateState::Available>()) {
        banner_dismissed_ = true;
    } else if (state_.is<UpdateState::Installed>()) {
        banner_dismissed_ = true;
        install_on_exit();
    }
}

void BackgroundUpdater::restart_now() {
    const auto* installed = state_.get<UpdateState::Installed>();
    if (installed == nullptr) return;
    post_exit_ = installed->installer ? PostExitAction::run_msi_then_relaunch(*installed->installer)
                                      : PostExitAction::relaunch();
}

void BackgroundUpdater::install_on_exit() {
    const auto* installed = state_.get<UpdateState::Installed>();
    // Does nothing without an installer path or once an action is chosen, so restart_now's
    // relaunch is never replaced.
    if (installed == nullptr || !installed->installer || post_exit_) return;
    post_exit_ = PostExitAction::run_msi(*installed->installer);
}

void BackgroundUpdater::on_exit(const PostExitSlot& slot) {
    install_on_exit();
    slot.put(post_exit_);
}

bool BackgroundUpdater::banner_visible() const noexcept {
    // The banner stays while installing even after a dismiss; in Available and Installed a dismiss
    // hides it.
    if (state_.is<UpdateState::Installing>()) return true;
    return (state_.is<UpdateState::Available>() || state_.is<UpdateState::Installed>()) && !banner_dismissed_;
}

std::optional<UpdateEvent> BackgroundUpdater::apply(UpdaterMessage message) {
    static const auto log = base::logger("updater::background");
    return std::visit(
        [&](auto& m) -> std::optional<UpdateEvent> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, UpdaterMessage::NoUpdate>) {
                state_ = {UpdateState::UpToDate{}};
                // Automatic checks end silently; only a manual check reports being up to date or
                // failing.
                if (manual_) return UpdateEvent{UpdateEvent::UpToDate{}};
                return std::nullopt;
            } else if constexpr (std::is_same_v<M, UpdaterMessage::Failed>) {
                log->warn("update check failed: {}", m.error);
                state_ = {UpdateState::Failed{m.error.message()}};
                if (manual_) return UpdateEvent{UpdateEvent::Failed{m.error.message()}};
                return std::nullopt;
            } else if constexpr (std::is_same_v<M, UpdaterMessage::Found>) {
                Version version = m.release.version;
                state_ = {UpdateState::Available{std::move(m.release)}};
                return UpdateEvent{UpdateEvent::Available{std::move(version)}};
            } else {
                // An install result counts only while Installing; otherwise it is dropped without
                // an event.
                auto* installing = std::get_if<UpdateState::Installing>(&state_.value);
                if (installing == nullptr) return std::nullopt;
                if (!m.result) {
                    std::string error = m.result.error().message();
                    state_ = {UpdateState::Failed{error, true}};
                    return UpdateEvent{UpdateEvent::Failed{std::move(error)}};
                }
                Release release = std::move(installing->release);
                // The release moves from Installing into Installed together with the installer
                // path, and the banner shows again.
                state_ = {UpdateState::Installed{std::move(release), std::move(*m.result)}};
                banner_dismissed_ = false;
                return UpdateEvent{UpdateEvent::Installed{}};
            }
        },
        message.value);
}

std::optional<UpdateEvent> BackgroundUpdater::poll() {
    std::optional<UpdateEvent> event;
    // At most one message per call; any others wait for later polls.
    if (auto message = receiver_.try_recv()) event = apply(std::move(*message));
    // Tested after apply, so the time is written in the same poll that ends the check.
    if (auto_check_pending_ && !state_.is<UpdateState::Checking>()) {
        auto_check_pending_ = false;
        if (data_dir_) write_memory_file(*data_dir_, kLastUpdateCheckFile, std::to_string(clock_()));
    }
    return event;
}

}  // namespace sf::updater
