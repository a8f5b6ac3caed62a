#pragma once
// Fakes of what a window reaches outside itself, shared by the core window's tests and the
// shell's: a launcher that records the windows it was asked to start, and an extension
// installer that answers what the test scripted (from an install job's thread too).
// Header only: the test support library itself links no part of the browser.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sf/application/window.hpp"

namespace sf::test {

class FakeLauncher final : public application::WindowLauncher {
public:
    std::expected<void, base::ProcessError> open_profile_window(std::string_view id) override {
        return record("profile " + std::string(id));
    }
    std::expected<void, base::ProcessError> open_private_window(std::string_view id) override {
        return record("private " + std::string(id));
    }
    std::expected<void, base::ProcessError> open_tab_window(std::string_view id, std::string_view url,
                                                            const application::WindowGeometry& g,
                                                            domain::TabId tab) override {
        auto opened = record("tab " + std::string(id) + " " + std::string(url) + " " +
                              std::to_string(static_cast<int>(g.x)) + "," + std::to_string(static_cast<int>(g.y)) +
                              "," + std::to_string(static_cast<int>(g.width)) + "," +
                              std::to_string(static_cast<int>(g.height)));
        if (opened) pending.insert(tab);
        return opened;
    }
    std::vector<application::TabWindowReport> take_tab_window_reports() override {
        return std::exchange(reports, {});
    }
    bool tab_window_pending(domain::TabId tab) const override { return pending.contains(tab); }
    // What the tab's window says (none: it shows the tab); taken in the next frame.
    void report(domain::TabId tab, std::optional<std::string> failure = std::nullopt) {
        pending.erase(tab);
        reports.push_back({tab, std::move(failure)});
    }
    // The system's error number every start fails with, when set.
    std::optional<int> fail;
    std::vector<std::string> started;
    std::set<domain::TabId> pending;
    std::vector<application::TabWindowReport> reports;

private:
    std::expected<void, base::ProcessError> record(std::string what) {
        if (fail) return std::unexpected(base::ProcessError(*fail));
        started.push_back(std::move(what));
        return {};
    }
};

// Installs run on a job's thread: what the test reads of the sources asked for is guarded
// by `mutex`.
class ScriptedExtensionInstaller final : public application::ExtensionInstaller {
public:
    std::expected<domain::InstalledExtension, application::InstallError> install(
        const application::InstallSource& source) override {
        auto given = [&] {
            std::lock_guard lock(mutex);
            sources.push_back(source);
            return answer_for ? std::nullopt : std::optional(answer);
        }();
        if (!given) given = answer_for(source);
        if (!*given) {
            return std::unexpected(application::InstallError(application::InstallErrorKind::Download, given->error()));
        }
        return std::move(**given);
    }
    std::expected<void, application::InstallError> remove(std::string_view) override { return {}; }
    void prune(std::span<const domain::InstalledExtension>) override {}

    std::mutex mutex;
    std::vector<application::InstallSource> sources;
    // A failure's text comes back as a failed download.
    std::expected<domain::InstalledExtension, std::string> answer = std::unexpected(std::string("unset"));
    // When set, answers in place of `answer`, after the source is recorded (it may wait).
    std::function<std::expected<domain::InstalledExtension, std::string>(const application::InstallSource&)> answer_for;
};

}  // namespace sf::test
