// Content filters compiled by WebKit's own store and put on every tab view.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine_fixture.hpp"

using namespace sf::webengine;
using namespace std::chrono_literals;
using sf::domain::TabId;
using sf::test::EngineTest;
using sf::test::pump_until;

namespace {

std::string block(const std::string& pattern) {
    return fmt::format(R"([{{"trigger":{{"url-filter":"{}"}},"action":{{"type":"block"}}}}])", pattern);
}

class FilterTest : public EngineTest {
protected:
    // A page with one image per name; images are never cached, so every load asks again.
    void page(const std::string& path, const std::vector<std::string>& images) {
        std::string html = "<title>" + path + "</title>";
        for (const auto& name : images) {
            html += "<img src='/" + name + "'>";
            server.on("/" + name, [](const httplib::Request&, httplib::Response& res) {
                res.set_header("Cache-Control", "no-store");
                res.set_content("GIF89a", "image/gif");
            });
        }
        server.serve(path, html);
    }
    // Sends rules as a worker of a new generation would.
    void send(ContentFilterSlot& slot, std::optional<std::string> rules) {
        slot.sender().send(RuleSetRequest{slot.next_generation(), std::move(rules)});
        engine->hook()();
    }
    bool poll_until_changed() {
        return pump_until([&] { return engine->poll_filters(); });
    }
    void load(TabId tab, const std::string& path) {
        ASSERT_TRUE(engine->load_url(tab, server.url(path)));
        ASSERT_TRUE(wait_loaded(tab, server.url(path)));
    }
};

TEST_F(FilterTest, RulesBlockRequestsInEveryTabAndOnlyTheNewestRequestCounts) {
    page("/one", {"one-a.png", "one-b.png", "one-e.png"});
    page("/two", {"two-a.png", "two-b.png", "two-c.png", "two-e.png"});
    page("/three", {"three-a.png", "three-c.png", "three-e.png"});

    // A tab open before any filter exists gets the first one when it compiles.
    ASSERT_TRUE(engine->create_view(TabId{1}, "about:blank"));
    send(engine->blocker_filter(), block("-a\\\\.png"));
    send(engine->extension_filter(), block("-e\\\\.png"));
    ASSERT_TRUE(pump_until([&] {
        engine->poll_filters();
        return engine->blocker_filter().filter() && engine->extension_filter().filter();
    }));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "profile" / "content-filters"));
    load(TabId{1}, "/one");
    EXPECT_EQ(server.count("/one-a.png"), 0u);
    EXPECT_EQ(server.count("/one-b.png"), 1u);
    EXPECT_EQ(server.count("/one-e.png"), 0u);

    // Two requests in quick succession: the second compiles while the first may still
    // be compiling; only the second takes effect, in a tab made after them too.
    send(engine->blocker_filter(), block("-b\\\\.png"));
    engine->poll_filters();
    send(engine->blocker_filter(), block("-c\\\\.png"));
    ASSERT_TRUE(poll_until_changed());
    sf::test::pump_for(300ms);  // a late first result would land here
    EXPECT_FALSE(engine->poll_filters());
    ASSERT_TRUE(engine->create_view(TabId{2}, server.url("/two")));
    ASSERT_TRUE(wait_loaded(TabId{2}, server.url("/two")));
    load(TabId{1}, "/two");
    EXPECT_EQ(server.count("/two-a.png"), 2u);
    EXPECT_EQ(server.count("/two-b.png"), 2u);
    EXPECT_EQ(server.count("/two-c.png"), 0u);
    EXPECT_EQ(server.count("/two-e.png"), 0u);

    // An empty rule list removes the blocker's filter; the extensions' stays.
    send(engine->blocker_filter(), "[]");
    ASSERT_TRUE(poll_until_changed());
    EXPECT_FALSE(engine->blocker_filter().filter());
    load(TabId{1}, "/three");
    load(TabId{2}, "/three");
    EXPECT_EQ(server.count("/three-a.png"), 2u);
    EXPECT_EQ(server.count("/three-c.png"), 2u);
    EXPECT_EQ(server.count("/three-e.png"), 0u);
}

TEST_F(FilterTest, RulesWebKitRefusesLeaveTheFilterInForce) {
    page("/page", {"x-a.png", "x-b.png"});
    send(engine->blocker_filter(), block("-a\\\\.png"));
    ASSERT_TRUE(poll_until_changed());
    send(engine->blocker_filter(), "[{\"trigger\":");
    EXPECT_FALSE(pump_until([&] { return engine->poll_filters(); }, 1s));
    ASSERT_TRUE(engine->create_view(TabId{1}, server.url("/page")));
    ASSERT_TRUE(wait_loaded(TabId{1}, server.url("/page")));
    EXPECT_EQ(server.count("/x-a.png"), 0u);
    EXPECT_EQ(server.count("/x-b.png"), 1u);
}

}  // namespace
