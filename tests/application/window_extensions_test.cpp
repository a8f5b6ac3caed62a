// The core window's extension and user-script actions over fakes: installs run as jobs one
// at a time and their results are taken by the frame, what the extension runtime is told,
// and when the toolbar's pop-up opens.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/gate.hpp"
#include "support/waiting.hpp"
#include "window_fakes.hpp"

namespace sf::test {
namespace {

using application::Action;
using application::InstallStatus;
using application::WindowKind;
using domain::TabId;
using Calls = std::vector<std::string>;

TEST(Extensions, AnUnusableSourceSetsTheStatusLineAndStartsNothing) {
    WindowOverFakes h;
    h.apply(Action::InstallExtension{"hello"});
    EXPECT_EQ(h.window().extension_install_status,
              InstallStatus::error(std::string(application::kExtensionSourceHint)));
    EXPECT_FALSE(h.window().extension_install_queue.running());
    EXPECT_FALSE(h.window().notice);
    std::lock_guard lock(h.installer->mutex);
    EXPECT_TRUE(h.installer->sources.empty());
}

// Whether the text names a folder is the window's disk's to say.
TEST(Extensions, AFolderIsToldByTheWindowsDisk) {
    WindowOverFakes h(WindowKind::Normal, WindowOverFakes::Jobs::Inline);
    h.apply(Action::InstallExtension{"/home/u/unpacked"});
    EXPECT_EQ(h.window().extension_install_status,
              InstallStatus::error(std::string(application::kExtensionSourceHint)));
    h.services.disk_probe.folders = {"/home/u/unpacked"};
    h.apply(Action::InstallExtension{"/home/u/unpacked"});
    std::lock_guard lock(h.installer->mutex);
    EXPECT_EQ(h.installer->sources, (std::vector<application::InstallSource>{
                                        {application::InstallSource::Kind::Folder, "/home/u/unpacked"}}));
}

// The install runs on a thread; its result is taken by the frame, which puts the
// extension in the list, in the engine and in the list's store.
TEST(Extensions, AnInstallRunsOffTheMainThreadAndItsResultIsTakenLater) {
    WindowOverFakes h;
    const std::string id(32, 'b');
    h.installer->answer = domain::InstalledExtension{id, "Blocker", "1.2", "", std::nullopt, std::nullopt, true};
    h.apply(Action::InstallExtension{" \"" + id + "\" "});
    EXPECT_EQ(h.window().extension_install_queue.running(), "\"" + id + "\"");
    // The install runs as a job; its result is taken as the frame would take it.
    wait_until([&] {
        h.window().take_extension_install_result();
        return !h.window().extension_install_queue.running();
    });
    EXPECT_FALSE(h.window().extension_install_queue.running());
    EXPECT_EQ(h.window().extension_install_status, InstallStatus::message("Blocker 1.2 installed."));
    ASSERT_EQ(h.engine->extensions.size(), 1u);
    EXPECT_EQ(h.window().extensions->items().size(), 1u);
    EXPECT_EQ(h.extension_file->items, h.window().extensions->items());

    // Switched off, its native hosts end; removed, the runtime forgets what it kept of it.
    h.apply(Action::SetExtensionEnabled{id, false});
    EXPECT_FALSE(h.engine->extensions.at(0).enabled);
    EXPECT_EQ(h.services.take(), Calls{"extension_disabled " + id});
    h.apply(Action::SetExtensionEnabled{id, true});
    EXPECT_EQ(h.services.take(), Calls{});
    h.apply(Action::RemoveExtension{id});
    EXPECT_TRUE(h.engine->extensions.empty());
    EXPECT_TRUE(h.extension_file->items.empty());
    EXPECT_EQ(h.services.take(), Calls{"forget_page_owner ext:" + id});
    EXPECT_FALSE(h.window().notice);

    h.installer->answer = std::unexpected(std::string("the store did not answer"));
    h.apply(Action::InstallExtension{id});
    // The install runs as a job; its result is taken as the frame would take it.
    wait_until([&] {
        h.window().take_extension_install_result();
        return !h.window().extension_install_queue.running();
    });
    EXPECT_EQ(h.window().extension_install_status, InstallStatus::error("the store did not answer"));
}

// An install of the version already installed brings its files anew: the chrome is asked
// to read that extension's toolbar icons again, and no other's.
TEST(Extensions, AnInstallMarksTheExtensionsToolbarIconsStale) {
    WindowOverFakes h(WindowKind::Normal, WindowOverFakes::Jobs::Inline);
    const std::string id(32, 'b');
    h.installer->answer = domain::InstalledExtension{id, "Blocker", "1.2", "", std::nullopt, std::nullopt, true};
    h.apply(Action::InstallExtension{id});
    // The install ran at once; its result is taken as the frame would take it.
    h.window().take_extension_install_result();
    ASSERT_EQ(h.window().extension_install_status, InstallStatus::message("Blocker 1.2 installed."));
    EXPECT_EQ(h.take_requests().stale_icons, std::vector<std::string>{id});
    // A failed install brought no files.
    h.installer->answer = std::unexpected(std::string("the store did not answer"));
    h.apply(Action::InstallExtension{id});
    h.window().take_extension_install_result();
    EXPECT_TRUE(h.take_requests().stale_icons.empty());
}

// A picker can answer while an install started from the field still runs: the chosen source
// waits for it, and each install's outcome reaches the status line in turn.
TEST(Extensions, ASourceAskedForDuringAnInstallStartsWhenThatInstallEnds) {
    WindowOverFakes h;
    const std::string first(32, 'c'), second(32, 'd');
    // Let go at the latest when the test ends, before the window's runner joins the job.
    Gate release;
    std::shared_future<void> released = release.opened();
    h.installer->answer_for = [&, released](const application::InstallSource& source)
        -> std::expected<domain::InstalledExtension, std::string> {
        if (source.text == first) {
            released.wait();
            return domain::InstalledExtension{first, "First", "1.0", "", std::nullopt, std::nullopt, true};
        }
        return domain::InstalledExtension{second, "Second", "2.0", "", std::nullopt, std::nullopt, true};
    };
    const auto take_until_idle = [&] {
        wait_until([&] {
            h.window().take_extension_install_result();
            return !h.window().extension_install_queue.running();
        });
    };

    h.apply(Action::InstallExtension{first});
    h.apply(Action::InstallExtension{second});
    // The second has not started: the section still shows the first as running.
    EXPECT_EQ(h.window().extension_install_queue.running(), first);
    h.window().take_extension_install_result();
    EXPECT_EQ(h.window().extension_install_queue.running(), first);

    release.open();
    wait_until([&] {
        h.window().take_extension_install_result();
        return h.window().extension_install_queue.running() != first;
    });
    // The first's outcome stays on the line while the second runs.
    EXPECT_EQ(h.window().extension_install_status, InstallStatus::message("First 1.0 installed."));
    take_until_idle();
    EXPECT_EQ(h.window().extension_install_status, InstallStatus::message("Second 2.0 installed."));
    EXPECT_EQ(h.window().extensions->items().size(), 2u);
    std::lock_guard lock(h.installer->mutex);
    ASSERT_EQ(h.installer->sources.size(), 2u);
    EXPECT_EQ(h.installer->sources[0].text, first);
    EXPECT_EQ(h.installer->sources[1].text, second);
}

// A user script installs as a job, reports on its own line, and once removed the runtime
// forgets what it kept of it.
TEST(UserScripts, AnInstallIsTakenLaterAndARemovalIsForgotten) {
    WindowOverFakes h(WindowKind::Normal, WindowOverFakes::Jobs::Inline);
    domain::UserScript script;
    script.id = "greeter";
    script.meta.name = "Greeter";
    script.meta.version = "0.3";
    script.source_url = "https://a.test/greeter.user.js";
    h.script_installer->next_install = script;
    h.apply(Action::InstallUserScript{"  https://a.test/greeter.user.js "});
    EXPECT_EQ(h.script_installer->urls, std::vector<std::string>{"https://a.test/greeter.user.js"});
    EXPECT_TRUE(h.window().script_install_running);
    h.window().take_user_script_install_result();
    EXPECT_FALSE(h.window().script_install_running);
    EXPECT_EQ(h.window().script_install_status,
              InstallStatus::message("Greeter 0.3 installed: it runs from the next page load."));
    EXPECT_EQ(h.engine->scripts, std::vector<domain::UserScript>{script});
    EXPECT_EQ(h.script_file->items, std::vector<domain::UserScript>{script});

    h.apply(Action::RemoveUserScript{"greeter"});
    EXPECT_TRUE(h.engine->scripts.empty());
    EXPECT_EQ(h.services.take(), Calls{"forget_page_owner us:greeter"});
    EXPECT_FALSE(h.window().notice);

    h.script_installer->next_install.reset();
    h.apply(Action::InstallUserScript{"https://a.test/gone.user.js"});
    h.window().take_user_script_install_result();
    EXPECT_EQ(h.window().script_install_status, InstallStatus::error("no install queued"));
}

TEST(ExtensionPopupToggle, NothingOpensWithoutAPopupPageOrAServer) {
    const std::string id(32, 'c');
    const auto install = [&](WindowOverFakes& h, std::optional<std::string> popup) {
        h.installer->answer = domain::InstalledExtension{id, "Popper", "1.0", "", std::move(popup), std::nullopt, true};
        h.apply(Action::InstallExtension{id});
        // The install ran as the window's jobs do here, at once; its result is taken as the
        // frame would take it.
        h.window().take_extension_install_result();
        ASSERT_FALSE(h.window().extension_install_queue.running());
        ASSERT_EQ(h.window().extensions->items().size(), 1u);
    };

    WindowOverFakes h(WindowKind::Normal, WindowOverFakes::Jobs::Inline);
    install(h, std::nullopt);
    h.window().extension_pages_served = true;
    h.open_loaded("https://a.test/");
    h.apply(Action::ToggleExtensionPopup{id, {}});
    EXPECT_FALSE(h.window().extension_popup.open) << "no pop-up page";
    EXPECT_EQ(h.services.take(), Calls{});

    WindowOverFakes served(WindowKind::Normal, WindowOverFakes::Jobs::Inline);
    install(served, "popup.html");
    const TabId a = served.open_loaded("https://a.test/");
    served.apply(Action::ToggleExtensionPopup{id, {}});
    EXPECT_FALSE(served.window().extension_popup.open) << "no server of extension pages";
    EXPECT_EQ(served.services.take(), Calls{});
    served.window().extension_pages_served = true;
    served.apply(Action::ToggleExtensionPopup{id, {}});
    ASSERT_TRUE(served.window().extension_popup.open);
    EXPECT_EQ(served.window().extension_popup.open->tab, a);
    // Opened by the user's click: the extension is handed the page it was opened over.
    EXPECT_EQ(served.services.take(), Calls{"extension_button_used " + id + " " + a.display()});
    served.apply(Action::ToggleExtensionPopup{id, {}});
    EXPECT_FALSE(served.window().extension_popup.open) << "its button again closes it";
    EXPECT_EQ(served.services.take(), Calls{});
}

}  // namespace
}  // namespace sf::test
