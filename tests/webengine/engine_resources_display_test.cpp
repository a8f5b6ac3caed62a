// A tab view's resource loads: reported only while the engine watches them, each step once,
// through the message hook (taking them in draws nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "engine_fixture.hpp"

using namespace sf::webengine;
using namespace std::chrono_literals;
using sf::domain::TabId;
using sf::test::EngineTest;
using sf::test::pump_for;

namespace {

constexpr TabId kA{1};
using Stage = ResourceLoad::Stage;

// Finds a header by name without regard to case; only the header's key is lowered, so `name` must
// be given in lower case, and a missing header comes back as an empty string, like an empty value.
std::string header(const HeaderList& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == name) return value;
    }
    return {};
}

// Runs the engine with a message hook of its own and serves a page with three subresources: an
// image, a script that answers 404, and an address that redirects to the image with a query, so
// one load takes two addresses.
class EngineResources : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WebEngineConfig config;
        // Counted apart from the fixture's `wakes`, so the test can tell which of the two paths
        // brought the resource steps in.
        config.message_hook = sf::base::RepaintHook([this] { ++quiet_wakes; });
        make_engine(std::move(config));
        server.serve("/page", "<!doctype html><title>p</title><img src='/i.png'><script src='/gone.js'></script>"
                              "<img src='/moved'>");
        server.serve("/i.png", "not really a png", "image/png");
        server.serve("/gone.js", "missing", "text/plain", 404);
        server.redirect("/moved", "/i.png?again");
    }

    // The steps reported for the address, in order.
    std::vector<ResourceLoad> steps_of(const std::string& url) const {
        std::vector<ResourceLoad> out;
        for (const auto& r : all<EngineEvent::Resource>())
            if (r.load.url == url) out.push_back(r.load);
        return out;
    }

    int quiet_wakes = 0;
};

TEST_F(EngineResources, StepsOfEveryLoadWhileWatchedAndNoneOtherwise) {
    // Gives the view its place before it exists: at scale 1 the area 0,80 to 1280,800 becomes 1280
    // x 720 at 0,80.
    engine->resize(0, 80, 1280, 800, 1.0f);
    ASSERT_TRUE(engine->create_view(kA, server.url("/page")));
    ASSERT_TRUE(wait_loaded(kA, server.url("/page")));
    pump_for(100ms);
    drain();
    // Watching is off by default, so the first load reports no step at all.
    EXPECT_TRUE(all<EngineEvent::Resource>().empty());
    EXPECT_FALSE(engine->page(PageOwner::tab(kA))->watching_resources());

    engine->watch_resources(true);
    EXPECT_TRUE(engine->page(PageOwner::tab(kA))->watching_resources());
    // Clearing the events leaves only the reload's steps for `steps_of`; `wakes_before` marks
    // where the wake count stood.
    events.clear();
    const int wakes_before = wakes;
    engine->reload(kA);
    // The redirected image is the last to end.
    ASSERT_TRUE(wait_event([&](const EngineEvent& e) {
        const auto* r = e.get<EngineEvent::Resource>();
        return r && r->load.stage == Stage::Finished && r->load.url == server.url("/i.png?again");
    }));
    ASSERT_TRUE(wait_loaded(kA, server.url("/page")));
    pump_for(100ms);
    drain();

    const auto page = steps_of(server.url("/page"));
    ASSERT_GE(page.size(), 3u);
    EXPECT_EQ(page.front().stage, Stage::Started);
    EXPECT_TRUE(page.front().main_resource);
    EXPECT_EQ(page.front().method, "GET");
    EXPECT_GT(page.front().time_ms, 1.6e12);
    EXPECT_EQ(page.back().stage, Stage::Finished);
    EXPECT_EQ(page.back().status, 200u);
    EXPECT_EQ(header(page.back().response_headers, "content-type"), "text/html; charset=utf-8");

    const auto image = steps_of(server.url("/i.png"));
    ASSERT_GE(image.size(), 2u);
    EXPECT_FALSE(image.front().main_resource);
    EXPECT_NE(image.front().id, page.front().id);
    EXPECT_EQ(image.back().stage, Stage::Finished);
    // Every step of one load carries the same id, and the page's load has a different id from the
    // image's.
    for (const auto& step : image) EXPECT_EQ(step.id, image.front().id);

    const auto gone = steps_of(server.url("/gone.js"));
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.back().status, 404u);

    // The redirect: its start, then the hop with the old address, the new one and the status.
    const auto moved = steps_of(server.url("/moved"));
    ASSERT_GE(moved.size(), 2u);
    EXPECT_EQ(moved[0].stage, Stage::Started);
    EXPECT_EQ(moved[1].stage, Stage::Redirected);
    EXPECT_EQ(moved[1].status, 302u);
    EXPECT_EQ(moved[1].redirect_url, server.url("/i.png?again"));
    const auto again = steps_of(server.url("/i.png?again"));
    ASSERT_FALSE(again.empty());
    // The load keeps its id across the redirect, so the steps under the new address continue the
    // load that started under the old one.
    EXPECT_EQ(again.front().id, moved[0].id);

    // Taken in by the message hook alone.
    EXPECT_EQ(wakes, wakes_before + static_cast<int>(events.size() - all<EngineEvent::Resource>().size()));
    EXPECT_GE(quiet_wakes, static_cast<int>(all<EngineEvent::Resource>().size()));

    // Off again: the next load reports nothing.
    engine->watch_resources(false);
    events.clear();
    engine->reload(kA);
    ASSERT_TRUE(wait_loaded(kA, server.url("/page")));
    pump_for(100ms);
    drain();
    // After watching is turned off, the reload reports no steps even though the same four
    // resources load again.
    EXPECT_TRUE(all<EngineEvent::Resource>().empty());
}

TEST_F(EngineResources, AFailedLoadEndsWithItsFailureOnly) {
    // A port nobody listens on any more: the image's connection is refused.
    std::string refused;
    {
        sf::test::TestServer gone;
        refused = gone.url("/nowhere.png");
    }
    server.serve("/broken", "<!doctype html><title>b</title><img src='" + refused + "'>");
    engine->resize(0, 80, 1280, 800, 1.0f);
    engine->watch_resources(true);
    ASSERT_TRUE(engine->create_view(kA, server.url("/broken")));
    ASSERT_TRUE(wait_event([&](const EngineEvent& e) {
        const auto* r = e.get<EngineEvent::Resource>();
        return r && r->load.stage == Stage::Failed && r->load.url == refused;
    }));
    ASSERT_TRUE(wait_loaded(kA, server.url("/broken")));
    pump_for(100ms);
    drain();

    const auto steps = steps_of(refused);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().stage, Stage::Started);
    EXPECT_EQ(steps.back().stage, Stage::Failed);
    EXPECT_FALSE(steps.back().error.empty());
    // A failed load ends in Failed with a non-empty error and never reports Finished at any step.
    for (const auto& step : steps) EXPECT_NE(step.stage, Stage::Finished);
}

}  // namespace
