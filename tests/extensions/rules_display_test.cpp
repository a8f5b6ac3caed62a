// An installed extension's declarativeNetRequest rules, compiled into WebKit's content
// filter by the rules worker, block a page's requests in a real tab view.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "package_builder.hpp"
#include "sf/extensions/extension_installer.hpp"
#include "sf/extensions/extension_list_file.hpp"
#include "sf/extensions/extension_rules_worker.hpp"
#include "sf/extensions/extension_state.hpp"

namespace sf::extensions {
namespace {

using domain::TabId;
using test::pump_until;

// The engine's extension_rules is the rules worker run on job_runner, so set_extensions compiles
// the rules on a background job, and the filter only changes once the loop is pumped.
class ExtensionRulesInTabs : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        webengine::WebEngineConfig config;
        config.extension_rules = extension_rules_worker(job_runner);
        make_engine(std::move(config));
    }
    // Registers a tiny GIF at /name. no-store makes every page load ask the server again, so
    // server.count counts loads and not cache hits.
    void image(const std::string& name) {
        server.on("/" + name, [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content("GIF89a", "image/gif");
        });
    }
    // Hands the list to the engine and pumps until the extensions' filter changed.
    bool apply(const std::vector<domain::InstalledExtension>& list) {
        engine->set_extensions(list);
        // poll_filters turns true once a compiled filter has been applied or removed. Without a
        // change within 20 seconds, apply fails.
        return pump_until([&] { return engine->poll_filters(); }, std::chrono::seconds(20));
    }
    void load(TabId tab, const std::string& path) {
        // ASSERT inside a void helper only leaves the helper, so a failed load still lets the test
        // run on.
        ASSERT_TRUE(engine->load_url(tab, server.url(path)));
        ASSERT_TRUE(wait_loaded(tab, server.url(path)));
    }
};

TEST_F(ExtensionRulesInTabs, BlockRulesStopRequestsUntilTheExtensionIsDisabled) {
    const auto profile = dir / "profile";
    // The rules an extension would write: a block by path, an allow of higher priority,
    // and domains in forms WebKit would refuse as they are (capitals, non-ASCII).
    const auto source = dir / "source";
    // Rule 1 blocks "Blocked" on images, which the test expects to match /blocked.png. Rule 2, an
    // allow of higher priority, lets blocked-but-allowed.png through although rule 1 also matches
    // it. Rule 3 has a non-ASCII initiator domain that must still convert. Rule 4 blocks /dynamic-
    // on 127.0.0.1.
    test::write_tree(source, {{"manifest.json", test::manifest_json("Blocker", "1.0", R"(
        "declarative_net_request":{"rule_resources":[{"id":"main","enabled":true,"path":"rules.json"}]})")},
                              {"rules.json", R"([
        {"id":1,"priority":1,"action":{"type":"block"},"condition":{"urlFilter":"Blocked","resourceTypes":["image"]}},
        {"id":2,"priority":2,"action":{"type":"allow"},"condition":{"urlFilter":"blocked-but-allowed"}},
        {"id":3,"action":{"type":"block"},"condition":{"urlFilter":"never","initiatorDomains":["B\u00fccher.Example"]}},
        {"id":4,"action":{"type":"block"},"condition":{"requestDomains":["127.0.0.1"],"urlFilter":"/dynamic-"}}
    ])"}});
    // Installs the extension from the folder, the way a user would.
    FileExtensionInstaller installer(profile / "extensions", net::build_http_agent());
    auto installed = installer.install({application::InstallSource::Kind::Folder, source.string()});
    ASSERT_TRUE(installed) << installed.error().message();
    // The list goes through the repository's file, so the engine gets what the file holds.
    FileExtensionRepository repository(profile / "extensions.json");
    ASSERT_TRUE(repository.save(std::vector{*installed}));
    auto list = repository.load();
    ASSERT_TRUE(list);

    for (const char* name : {"blocked.png", "blocked-but-allowed.png", "plain.png", "dynamic-x.png"}) image(name);
    const std::string images =
        "<img src='/blocked.png'><img src='/blocked-but-allowed.png'><img src='/plain.png'><img src='/dynamic-x.png'>";
    // Two pages with the same images, so the load after disabling is a fresh navigation with fresh
    // requests.
    server.serve("/page", images);
    server.serve("/again", images);

    ASSERT_TRUE(engine->create_view(TabId{1}, "about:blank"));
    ASSERT_TRUE(apply(*list));
    // A compiled filter is in place before the first load.
    ASSERT_TRUE(engine->extension_filter().filter());
    load(TabId{1}, "/page");
    // Zero means the block stopped the request before it reached the server.
    EXPECT_EQ(server.count("/blocked.png"), 0u);
    EXPECT_EQ(server.count("/blocked-but-allowed.png"), 1u);
    EXPECT_EQ(server.count("/plain.png"), 1u);
    EXPECT_EQ(server.count("/dynamic-x.png"), 0u);

    (*list)[0].enabled = false;
    // With the only extension disabled, no enabled rules are left, so the worker removes the
    // filter rather than installing an empty one.
    ASSERT_TRUE(apply(*list));
    EXPECT_FALSE(engine->extension_filter().filter());
    load(TabId{1}, "/again");
    // Each count rising from 0 to 1 shows the block rules no longer apply.
    EXPECT_EQ(server.count("/blocked.png"), 1u);
    EXPECT_EQ(server.count("/dynamic-x.png"), 1u);
}

}  // namespace
}  // namespace sf::extensions
