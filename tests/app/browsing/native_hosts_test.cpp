// The window's side of native hosts over the fakes: switching an extension off or removing
// it ends the hosts its pages started, and another extension's host runs on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "window/extension_runtime.hpp"
#include "harness.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using application::Action;
using base::json::Value;
using webengine::PageOwner;

const std::string kA(32, 'a');
const std::string kB(32, 'b');

class NativeHostsOfTheWindow : public testing::Test {
protected:
    NativeHostsOfTheWindow() {
        fs::copy_file(SF_NATIVE_ECHO_HOST, hosts / "echo-host");
        Value manifest = {{"name", "com.example.echo"}, {"path", "echo-host"}, {"type", "stdio"}};
        manifest["allowed_origins"] = Value::array({"chrome-extension://" + kA + "/", "chrome-extension://" + kB + "/"});
        write_file(hosts / "com.example.echo.json", manifest.dump());

        auto& runtime = h.state().extension_runtime;
        runtime = app::make_extension_runtime(std::string(32, '0'), h.folder);
        extensions::NativeHostOptions options;
        options.manifest_folders = std::vector<fs::path>{hosts.path()};
        runtime->hub = std::make_unique<extensions::ExtensionHub>(std::string(32, '0'), h.folder, runtime->secrets, options);
        for (const std::string& id : {kA, kB}) {
            h.installer->answer = domain::InstalledExtension{id, "E", "1.0", "", std::nullopt, std::nullopt, true};
            h.apply(Action::InstallExtension{id});
            // The install ran at once; its result is taken as the frame would take it.
            h.state().take_extension_install_result();
        }
    }

    // A host started for the extension's background page; its process id.
    pid_t start_host(const std::string& id) {
        extensions::NativeMessaging& native = h.state().extension_runtime->hub->native();
        const auto extension = *domain::ExtensionId::parse(id);
        const Value manifest = Value::parse(R"({"permissions":["nativeMessaging"]})");
        const auto outcome = native.connect(PageOwner::background(extension), "ext:" + id, extension, "background",
                                            manifest, "com.example.echo");
        if (!std::holds_alternative<Value>(outcome)) {
            ADD_FAILURE() << std::get<extensions::ReplyError>(outcome).text;
            return -1;
        }
        return native.registry().host_pid(std::get<Value>(outcome).get<std::uint64_t>()).value_or(-1);
    }

    TempDir hosts;
    Harness h{application::WindowKind::Normal, Harness::Jobs::Inline};
};

TEST_F(NativeHostsOfTheWindow, SwitchingAnExtensionOffOrRemovingItEndsItsHosts) {
    ASSERT_EQ(h.state().extensions->items().size(), 2u);
    const pid_t a_host = start_host(kA);
    const pid_t b_host = start_host(kB);
    ASSERT_GT(a_host, 0);
    ASSERT_GT(b_host, 0);

    h.apply(Action::SetExtensionEnabled{kA, false});
    EXPECT_TRUE(gone(a_host));
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(b_host))) << "another extension's host runs on";
    // Switched on again it may start hosts again.
    h.apply(Action::SetExtensionEnabled{kA, true});
    const pid_t again = start_host(kA);
    ASSERT_GT(again, 0);

    h.apply(Action::RemoveExtension{kB});
    EXPECT_TRUE(gone(b_host));
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(again)));
}

}  // namespace
}  // namespace sf::test
