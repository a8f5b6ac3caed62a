#pragma once
// The updater's part of a window: the update state the banner and side panel show, the
// check and install jobs it starts, their messages taken once per frame, the user's
// update actions, the two memory files, and the action to run after the window closes.
//
// Wiring (all on the main thread):
//   App::new:     BackgroundUpdater updater(config, repaint, data_dir, jobs);  // data_dir: the
//                 profile folder in a normal window, none in private and tab windows
//   App::update:  updater.check_if_due();           // once, when the first tabs' views are made
//   App::update:  if (auto event = updater.poll())                       // once per frame
//                     if (auto notice = notice_for(*event, updater.config())) { show it }
//   actions:      check(true, {}), install(), dismiss(), skip_and_remember(), restart_now()
//   App::on_exit: updater.on_exit(slot);                                 // after the save

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sf/base/channel.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/repaint.hpp"
#include "sf/updater/config.hpp"
#include "sf/updater/post_exit.hpp"
#include "sf/updater/release.hpp"

namespace sf::updater {

struct UpdateState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    struct Available {
        Release release;
        bool operator==(const Available&) const = default;
    };
    struct Installing {
        Release release;
        bool operator==(const Installing&) const = default;
    };
    struct Installed {
        Release release;
        std::optional<std::filesystem::path> installer;  // Windows installers only
        bool operator==(const Installed&) const = default;
    };
    struct Failed {
        std::string error;
        // The install failed, not the check: the user is told which of the two went wrong.
        bool install = false;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Idle, Checking, UpToDate, Available, Installing, Installed, Failed> value;

    template <typename T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <typename T>
    const T* get() const noexcept { return std::get_if<T>(&value); }
    bool operator==(const UpdateState&) const = default;
};

// What poll() reports to the shell, at most one per frame.
struct UpdateEvent {
    struct UpToDate {  // after a manual check only: "sailingFireflies is up to date."
        bool operator==(const UpToDate&) const = default;
    };
    struct Available {
        Version version;
        bool operator==(const Available&) const = default;
    };
    struct Installed {
        bool operator==(const Installed&) const = default;
    };
    struct Failed {  // after a manual check and after every install: "Update: {}"
        std::string error;
        bool operator==(const Failed&) const = default;
    };
    std::variant<UpToDate, Available, Installed, Failed> value;
    bool operator==(const UpdateEvent&) const = default;
};

// The window's notice line for an event: "sailingFireflies is up to date." (information)
// or "Update: {}" (an error); none for the events the banner shows.
struct UpdateNotice {
    bool error = false;
    std::string text;
    bool operator==(const UpdateNotice&) const = default;
};
std::optional<UpdateNotice> notice_for(const UpdateEvent& event, const UpdaterConfig& config);

class BackgroundUpdater {
public:
    // Unix seconds; the memory files' clock.
    using Clock = std::function<std::uint64_t()>;

    // Checks and installs run as jobs on `jobs`, which must outlive the updater.
    BackgroundUpdater(std::shared_ptr<const UpdaterConfig> config, base::RepaintHook repaint,
                      std::optional<std::filesystem::path> data_dir, base::JobStarter& jobs, Clock clock = {});
    BackgroundUpdater(const BackgroundUpdater&) = delete;
    BackgroundUpdater& operator=(const BackgroundUpdater&) = delete;

    // The automatic check at window start: with a data folder, when "last_update_check" is
    // missing, in the future or more than a day old, starts a check with the remembered
    // skipped version and marks that its end must be written down.
    void check_if_due();
    // Starts a check job unless a check, an install or an installed update is under way.
    // The skipped version is passed on only to automatic checks.
    void check(bool manual, std::optional<std::string> skipped);
    // In Available: starts the install job.
    void install();
    // In Available: forgets the release and gives its version text.
    std::optional<std::string> skip();
    // skip(), and the version written to "skipped_version" when there is a data folder.
    std::optional<std::string> skip_and_remember();
    // "Later": hides the banner of an available or installed update (the latter also gets
    // its exit action).
    void dismiss();
    // In Installed: the exit action becomes a relaunch (or installer then relaunch).
    void restart_now();
    // In Installed with an installer and no exit action yet: the installer runs at exit.
    void install_on_exit();
    // The window is closing: install_on_exit(), then the pending action (or none) into the
    // entry's slot.
    void on_exit(const PostExitSlot& slot);

    // Once per frame: takes at most one message, applies it, writes the end of an automatic
    // check, and gives the event for the shell, if any.
    std::optional<UpdateEvent> poll();

    const UpdateState& state() const noexcept { return state_; }
    const std::optional<PostExitAction>& post_exit() const noexcept { return post_exit_; }
    const UpdaterConfig& config() const noexcept { return *config_; }
    const std::optional<std::filesystem::path>& data_dir() const noexcept { return data_dir_; }
    bool banner_dismissed() const noexcept { return banner_dismissed_; }
    bool manual() const noexcept { return manual_; }
    bool auto_check_pending() const noexcept { return auto_check_pending_; }
    // The banner shows while installing, and for an available or installed update unless
    // dismissed.
    bool banner_visible() const noexcept;

private:
    std::optional<UpdateEvent> apply(UpdaterMessage message);

    std::shared_ptr<const UpdaterConfig> config_;
    base::RepaintHook repaint_;
    std::optional<std::filesystem::path> data_dir_;
    base::JobStarter& jobs_;
    Clock clock_;
    base::Sender<UpdaterMessage> sender_;
    base::Receiver<UpdaterMessage> receiver_;
    std::optional<PostExitAction> post_exit_;
    UpdateState state_;
    bool banner_dismissed_ = false;
    bool manual_ = false;
    bool auto_check_pending_ = false;
};

}  // namespace sf::updater
