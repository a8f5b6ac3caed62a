// The window's page runtime: the first bundle is built at once; later ones are built as jobs
// while the engine keeps the bundle it has, the secrets follow the lists at once, and only
// the newest finished rebuild is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "window/extension_runtime.hpp"
#include "sf/base/jobs.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

namespace sf::app::chrome {
namespace {

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

domain::InstalledExtension extension(bool enabled) {
    domain::InstalledExtension e;
    e.id = std::string(kId);
    e.name = "Storage title";
    e.version = "1.0";
    e.enabled = enabled;
    return e;
}

bool has_handler(const std::vector<webengine::MessageHandler>& handlers, std::string_view name) {
    return std::ranges::any_of(handlers, [&](const auto& h) { return h.name == name; });
}

TEST(WindowPageRuntime, RebuildsOffTheFrameAndInstallsOnlyTheNewest) {
    test::TempDir dir;
    const auto folder = dir.path() / "extensions" / std::string(kId);
    test::write_file(folder / "manifest.json",
                     R"({"manifest_version":3,"name":"Storage title","version":"1.0","content_scripts":[)"
                     R"({"matches":["<all_urls>"],"js":["content.js"]}]})");
    test::write_file(folder / "content.js", "document.title = 'content';");
    auto secrets = std::make_shared<extensions::PageSecrets>();
    WindowPageRuntime runtime(std::string(32, 'a'), dir.path(), secrets);
    const webengine::ScriptWorld world = webengine::ScriptWorld::isolated("sailingfireflies");

    // At start: built at once, the blocker's script alone.
    const auto first = runtime.build_page_scripts({}, {}, world);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(has_handler(runtime.message_handlers(), "sf-ext-" + std::string(kId)));

    base::JobRunner jobs(1, "sf-test-bundle");
    std::atomic<int> wakes = 0;
    runtime.build_off_the_frame(jobs, base::RepaintHook([&] { ++wakes; }));
    // Enabled, then disabled again before the first rebuild is taken: the engine keeps the
    // bundle it has meanwhile, the secrets follow at once, and only the newest rebuild counts.
    EXPECT_EQ(runtime.build_page_scripts({extension(true)}, {}, world), first);
    EXPECT_TRUE(secrets->extension_enabled(kId));
    EXPECT_EQ(runtime.build_page_scripts({extension(false)}, {}, world), first);
    EXPECT_FALSE(secrets->extension_enabled(kId));
    EXPECT_EQ(runtime.build_page_scripts({extension(true)}, {}, world), first);

    std::optional<extensions::PageBundle> built;
    ASSERT_TRUE(test::wait_until([&] {
        if (auto taken = runtime.take_built()) built = std::move(taken);
        return built.has_value();
    }));
    EXPECT_EQ(built->scripts.size(), 2u);
    EXPECT_TRUE(has_handler(built->handlers, "sf-ext-" + std::string(kId)));
    EXPECT_EQ(runtime.message_handlers(), built->handlers);
    EXPECT_EQ(runtime.build_page_scripts({extension(true)}, {}, world).size(), 2u);
    EXPECT_TRUE(test::wait_until([&] { return wakes.load() >= 1; }));
}

}  // namespace
}  // namespace sf::app::chrome
