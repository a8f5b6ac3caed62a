/*
 * Test doubles for the browser core, which need no display. RecordingEngine keeps the address each
 * tab's view was made with and the tab last shown. The four stores and the clock all read and
 * write one StoredProfile through a shared pointer, so a test can still see and script what the
 * browser wrote after the stores were handed over. Loads never fail. When StoredProfile::fail is
 * set, every write returns it as an error, after the counter for that kind of write has gone up.
 * BrowserOverFakes wires these together with a fixed home page and keeps a plain pointer to the
 * engine that the browser owns.
 */
#pragma once
// Test fakes of the browser's web engine and stores: an engine that records what it was
// asked and can refuse to make views, stores in memory that can be made to fail, and a
// clock the test sets. No display is needed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sf/application/browser_core.hpp"

namespace sf::test {

// value() throws when the text does not parse, so a mistyped test address fails the test at once
// instead of yielding an empty address.
inline domain::NavigableUrl url(std::string_view text) { return domain::parse_navigable_url(text).value(); }

class RecordingEngine final : public application::BrowserEngine {
public:
    // A second view for the same tab overwrites the address recorded for it. With fail_create set,
    // views is left untouched, so a test can check that no tab gained a view.
    std::expected<void, base::EngineError> create_view(domain::TabId tab, const std::string& address) override {
        if (fail_create) return std::unexpected(base::EngineError("no view could be made"));
        views[tab] = address;
        return {};
    }
    // Only checks that the tab has a view. The address is not recorded, so views keeps the address
    // the view was created with, not the last one loaded.
    std::expected<void, base::EngineError> load_url(domain::TabId tab, const std::string&) override {
        if (!views.contains(tab)) return std::unexpected(base::EngineError("no view for tab " + tab.display()));
        return {};
    }
    // visible() returns exactly what the browser last asked for here, so `shown` tells the test
    // which tab the browser believes is on screen.
    void show_tab(std::optional<domain::TabId> tab) override { shown = tab; }
    // Once erased, has_view and load_url both treat the tab as having no view.
    void close_view(domain::TabId tab) override { views.erase(tab); }
    bool has_view(domain::TabId tab) const override { return views.contains(tab); }
    // Navigation and most other engine calls do nothing and record nothing, so tests of this
    // fixture cannot observe them.
    void reload(domain::TabId) override {}
    void go_back(domain::TabId) override {}
    void go_forward(domain::TabId) override {}
    void open_devtools(const domain::PageOwner&) override {}
    void focus() override {}
    std::optional<domain::TabId> visible() const override { return shown; }
    bool poll_filters() override { return false; }
    void resize(float, float, float, float, float) override {}
    void set_overlays(std::vector<domain::ViewRect>) override {}
    std::optional<domain::TlsStatus> tls_status(domain::TabId) const override { return std::nullopt; }
    void set_extensions(std::span<const domain::InstalledExtension>) override {}
    void set_user_scripts(std::span<const domain::UserScript>) override {}
    bool holding_views() const override { return false; }
    std::expected<void, base::EngineError> release_views() override { return {}; }
    std::optional<application::FilterProgress> blocker_filter() const override { return std::nullopt; }
    std::optional<application::RulesTarget> next_blocker_rules() override { return std::nullopt; }
    void watch_resources(bool) override {}
    void set_page_bundle(std::vector<domain::PageScript>, std::vector<domain::MessageHandler>) override {}
    bool has_page(const domain::PageOwner&) const override { return false; }
    void run_script(domain::TabId, const std::string&, const domain::ScriptWorld&,
                    std::function<void(domain::ScriptResult)> done) override {
        // The callback runs synchronously, before run_script returns, and always with an error: no
        // script ever succeeds against this engine.
        if (done) done(std::unexpected(std::string("no page")));
    }
    void add_style_fallback(domain::TabId, const std::string&, const std::string&) override {}
    void clear_style_fallbacks(domain::TabId) override {}
    bool has_background(std::string_view) const override { return false; }
    std::vector<std::string> background_ids() const override { return {}; }
    void place_panel(const std::string&, float, float, float, float) override {}
    void close_panel() override {}
    void probe_panel(std::chrono::steady_clock::time_point) override {}
    std::optional<domain::ViewRect> panel_rect() const override { return std::nullopt; }
    void read_panel_text(std::function<void(std::string)>) override {}

    // Read on each create_view call, so a test can flip it between opens to make only later views
    // fail.
    bool fail_create = false;
    // Ordered by TabId. Holds only tabs whose view was made and not yet closed.
    std::map<domain::TabId, std::string> views;
    std::optional<domain::TabId> shown;
};

// What the fake stores hold and how they answer, shared with the test after the stores
// went into the browser.
struct StoredProfile {
    std::vector<domain::Visit> visits;
    std::optional<std::uint64_t> cleared_at;
    domain::Bookmarks bookmarks;
    domain::Settings settings = domain::Settings::defaults();
    domain::SessionSnapshot session;
    std::vector<domain::Visit> removed;  // every visit the history store was asked to remove
    std::optional<std::string> fail;  // every write fails with this text
    // Counted per attempt, including failed writes, so tests can tell a retried write from one
    // that never happened.
    int history_saves = 0, history_clears = 0, history_removes = 0, session_saves = 0, settings_saves = 0;
    // FakeClock reads this value on every call, so a test that changes it moves the browser's
    // clock from the next call on.
    std::uint64_t now = 1'700'000'000;
};

class FakeHistory final : public application::HistoryRepository {
public:
    // Shares the profile rather than copying it, so every fake and the test see the same data.
    explicit FakeHistory(std::shared_ptr<StoredProfile> p) : p_(std::move(p)) {}
    std::expected<std::vector<domain::Visit>, base::RepositoryError> load() override { return p_->visits; }
    std::expected<void, base::RepositoryError> save(std::span<const domain::Visit> visits) override {
        ++p_->history_saves;
        // The counter is raised before the failure check, so a failed save still counts as an
        // attempt.
        if (p_->fail) return std::unexpected(base::RepositoryError(*p_->fail));
        p_->visits.assign(visits.begin(), visits.end());
        return {};
    }
    std::expected<void, base::RepositoryError> clear() override {
        ++p_->history_clears;
        if (p_->fail) return std::unexpected(base::RepositoryError(*p_->fail));
        p_->visits.clear();
        return {};
    }
    std::expected<void, base::RepositoryError> remove(std::span<const domain::Visit> visits) override {
        ++p_->history_removes;
        if (p_->fail) return std::unexpected(base::RepositoryError(*p_->fail));
        // Removed from the stored visits and also appended to `removed`, which keeps every visit
        // ever named here, duplicates included, for removed_visits to report.
        domain::remove_visits(p_->visits, visits);
        p_->removed.insert(p_->removed.end(), visits.begin(), visits.end());
        return {};
    }
    // Only the test sets this value: clear() empties the visits but leaves the marker as it was.
    std::optional<std::uint64_t> cleared_at() override { return p_->cleared_at; }
    std::vector<domain::Visit> removed_visits() override { return p_->removed; }

private:
    std::shared_ptr<StoredProfile> p_;
};

class FakeBookmarks final : public application::BookmarkRepository {
public:
    explicit FakeBookmarks(std::shared_ptr<StoredProfile> p) : p_(std::move(p)) {}
    std::expected<domain::Bookmarks, base::RepositoryError> load() override { return p_->bookmarks; }
    // Bookmark writes have no counter, unlike the other stores, but they fail in the same way when
    // `fail` is set.
    std::expected<void, base::RepositoryError> save(const domain::Bookmarks& b) override {
        if (p_->fail) return std::unexpected(base::RepositoryError(*p_->fail));
        p_->bookmarks = b;
        return {};
    }

private:
    std::shared_ptr<StoredProfile> p_;
};

class FakeSettings final : public application::SettingsRepository {
public:
    explicit FakeSettings(std::shared_ptr<StoredProfile> p) : p_(std::move(p)) {}
    std::expected<domain::Settings, base::RepositoryError> load() override { return p_->settings; }
    std::expected<void, base::RepositoryError> save(const domain::Settings& s) override {
        ++p_->settings_saves;
        if (p_->fail) return std::unexpected(base::RepositoryError(*p_->fail));
        p_->settings = s;
        return {};
    }

private:
    std::shared_ptr<StoredProfile> p_;
};

class FakeSession final : public application::SessionRepository {
public:
    explicit FakeSession(std::shared_ptr<StoredProfile> p) : p_(std::move(p)) {}
    std::expected<domain::SessionSnapshot, base::RepositoryError> load() override { return p_->session; }
    std::expected<void, base::RepositoryError> save(const domain::SessionSnapshot& s) override {
        ++p_->session_saves;
        if (p_->fail) return std::unexpected(base::RepositoryError(*p_->fail));
        p_->session = s;
        return {};
    }

private:
    std::shared_ptr<StoredProfile> p_;
};

class FakeClock final : public application::Clock {
public:
    explicit FakeClock(std::shared_ptr<StoredProfile> p) : p_(std::move(p)) {}
    std::uint64_t now() const override { return p_->now; }

private:
    std::shared_ptr<StoredProfile> p_;
};

// A browser over the fakes; `engine` and `stored` stay the test's to look at and script.
struct BrowserOverFakes {
    // By the time this body runs, `stored` has already been made by its member initialiser, so
    // every fake below receives the same live profile.
    BrowserOverFakes() {
        auto owned = std::make_unique<RecordingEngine>();
        // Taken before the engine is moved into the browser. The pointer stays valid for as long
        // as `browser` owns the engine.
        engine = owned.get();
        application::ProfileStores stores;
        stores.history = std::make_unique<FakeHistory>(stored);
        // Bookmarks are held through a shared pointer in ProfileStores, while the other stores are
        // uniquely owned.
        stores.bookmarks = std::make_shared<FakeBookmarks>(stored);
        stores.settings = std::make_unique<FakeSettings>(stored);
        stores.session = std::make_unique<FakeSession>(stored);
        stores.clock = std::make_unique<FakeClock>(stored);
        stores.notices = std::make_shared<application::StoreNotices>();
        domain::Settings settings = domain::Settings::defaults();
        settings.home_page = url("http://home.test/");
        browser = std::make_unique<application::Browser>(std::move(owned), std::move(stores), std::move(settings));
    }

    // Declared before `browser`, so it is destroyed after the browser. The fakes also hold their
    // own references to it.
    std::shared_ptr<StoredProfile> stored = std::make_shared<StoredProfile>();
    RecordingEngine* engine = nullptr;
    std::unique_ptr<application::Browser> browser;
};

}  // namespace sf::test
