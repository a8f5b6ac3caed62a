#pragma once
// Test fakes of the browser's web engine and stores, for the browser core and the window's
// state alike: an engine that records what it was asked and can refuse to make views,
// stores in memory that count their writes and can be made to fail, and a clock the test
// sets. No display is needed.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sf/application/browser.hpp"

namespace sf::test {

inline domain::NavigableUrl url(std::string_view text) { return domain::parse_navigable_url(text).value(); }

class FakeEngine final : public application::BrowserEngine {
public:
    std::expected<void, base::EngineError> create_view(domain::TabId tab, const std::string& address) override {
        if (fail_create) return std::unexpected(base::EngineError("no view could be made"));
        views[tab] = address;
        return {};
    }
    std::expected<void, base::EngineError> load_url(domain::TabId tab, const std::string& address) override {
        if (!views.contains(tab)) return std::unexpected(base::EngineError("no view for tab " + tab.display()));
        loads.emplace_back(tab, address);
        return {};
    }
    void show_tab(std::optional<domain::TabId> tab) override { shown = tab; }
    void close_view(domain::TabId tab) override {
        views.erase(tab);
        closed.push_back(tab);
        if (shown == tab) shown.reset();
    }
    bool has_view(domain::TabId tab) const override { return views.contains(tab); }
    void reload(domain::TabId tab) override { reloads.push_back(tab); }
    void go_back(domain::TabId tab) override { backs.push_back(tab); }
    void go_forward(domain::TabId tab) override { forwards.push_back(tab); }
    void open_devtools(const domain::PageOwner& owner) override { devtools.push_back(owner); }
    void focus() override { ++focus_calls; }
    std::optional<domain::TabId> visible() const override { return shown; }
    bool poll_filters() override { return false; }
    void resize(float, float, float, float, float) override {}
    void set_overlays(std::vector<domain::ViewRect>) override {}
    std::optional<domain::TlsStatus> tls_status(domain::TabId) const override { return std::nullopt; }
    void set_extensions(std::span<const domain::InstalledExtension> list) override {
        extensions.assign(list.begin(), list.end());
    }
    void set_user_scripts(std::span<const domain::UserScript> list) override { scripts.assign(list.begin(), list.end()); }
    bool holding_views() const override { return false; }
    std::expected<void, base::EngineError> release_views() override { return {}; }
    // None: no content filters, and the blocker's choices take effect at once.
    std::optional<application::FilterProgress> blocker_filter() const override { return filter; }
    std::optional<application::RulesTarget> next_blocker_rules() override { return std::nullopt; }
    void watch_resources(bool on) override { watching_resources = on; }
    void set_page_bundle(std::vector<domain::PageScript>, std::vector<domain::MessageHandler>) override {}
    // Every tab view has a page; scripts run there answer `script_result`.
    bool has_page(const domain::PageOwner& owner) const override {
        const auto* tab = std::get_if<domain::PageOwner::Tab>(&owner.value);
        return tab && views.contains(tab->id);
    }
    void run_script(domain::TabId tab, const std::string& script, const domain::ScriptWorld&,
                    std::function<void(domain::ScriptResult)> done) override {
        if (!views.contains(tab)) {
            if (done) done(std::unexpected(std::string("no page")));
            return;
        }
        scripts_run.emplace_back(tab, script);
        if (done) done(script_result);
    }
    void add_style_fallback(domain::TabId, const std::string&, const std::string&) override {}
    void clear_style_fallbacks(domain::TabId) override {}
    bool has_background(std::string_view extension) const override {
        return std::ranges::find(backgrounds, extension) != backgrounds.end();
    }
    std::vector<std::string> background_ids() const override { return backgrounds; }
    void place_panel(const std::string& address, float anchor_x, float anchor_y, float, float) override {
        panel = Panel{address, anchor_x, anchor_y};
    }
    void close_panel() override { panel.reset(); }
    void probe_panel(std::chrono::steady_clock::time_point) override {}
    std::optional<domain::ViewRect> panel_rect() const override {
        return panel ? std::optional(domain::ViewRect{0, 0, 1, 1}) : std::nullopt;
    }
    void read_panel_text(std::function<void(std::string)>) override {}

    bool fail_create = false;
    std::optional<application::FilterProgress> filter;
    std::map<domain::TabId, std::string> views;  // the address each view was made with
    std::vector<std::pair<domain::TabId, std::string>> loads;
    std::optional<domain::TabId> shown;
    std::vector<domain::TabId> closed, reloads, backs, forwards;
    std::vector<domain::PageOwner> devtools;
    int focus_calls = 0;
    std::vector<domain::InstalledExtension> extensions;
    std::vector<domain::UserScript> scripts;
    bool watching_resources = false;
    // The scripts run, in the order asked for, and what each answers.
    std::vector<std::pair<domain::TabId, std::string>> scripts_run;
    domain::ScriptResult script_result = std::string();
    std::vector<std::string> backgrounds;  // the extensions whose background page runs
    struct Panel {
        std::string address;
        float anchor_x = 0, anchor_y = 0;
        bool operator==(const Panel&) const = default;
    };
    std::optional<Panel> panel;
};

// Copies share the time, so that the test keeps setting the clock it gave away.
class FakeClock final : public application::Clock {
public:
    std::uint64_t now() const override { return *value; }
    std::shared_ptr<std::uint64_t> value = std::make_shared<std::uint64_t>(1'700'000'000);
};

class ScriptedHistory final : public application::HistoryRepository {
public:
    std::expected<std::vector<domain::Visit>, base::RepositoryError> load() override { return value; }
    std::expected<void, base::RepositoryError> save(std::span<const domain::Visit> v) override {
        if (before_save) before_save();
        ++saves;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        value.assign(v.begin(), v.end());
        return {};
    }
    std::expected<void, base::RepositoryError> clear(std::uint64_t at) override {
        ++clears;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        value.clear();
        clear_times.push_back(at);
        return {};
    }
    std::expected<void, base::RepositoryError> remove(std::span<const domain::Visit> v) override {
        ++removes;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        domain::remove_visits(value, v);
        removed.insert(removed.end(), v.begin(), v.end());
        return {};
    }
    std::optional<std::uint64_t> cleared_at() override { return cleared; }
    std::vector<domain::Visit> removed_visits() override { return removed; }
    std::vector<domain::Visit> value;
    std::optional<std::uint64_t> cleared;
    std::vector<domain::Visit> removed;  // every visit the store was asked to remove
    int clears = 0, removes = 0;
    std::vector<std::uint64_t> clear_times;  // the time of each clear the store took
    std::optional<std::string> fail_save;  // every write (save, clear, remove) fails with this
    int saves = 0;
    // Runs first in every save (a save may run on a job's thread).
    std::function<void()> before_save;
};

class ScriptedSession final : public application::SessionRepository {
public:
    std::expected<domain::SessionSnapshot, base::RepositoryError> load() override {
        if (fail_load) return std::unexpected(base::RepositoryError(*fail_load));
        return value;
    }
    std::expected<void, base::RepositoryError> save(const domain::SessionSnapshot& s) override {
        ++saves;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        value = s;
        return {};
    }
    domain::SessionSnapshot value;
    std::optional<std::string> fail_load, fail_save;
    int saves = 0;
};

class ScriptedBookmarks final : public application::BookmarkRepository {
public:
    std::expected<domain::Bookmarks, base::RepositoryError> load() override { return value; }
    std::expected<void, base::RepositoryError> save(const domain::Bookmarks& b) override {
        ++saves;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        value = b;
        return {};
    }
    domain::Bookmarks value;
    std::optional<std::string> fail_save;
    int saves = 0;
};

class ScriptedSettings final : public application::SettingsRepository {
public:
    std::expected<domain::Settings, base::RepositoryError> load() override { return value; }
    std::expected<void, base::RepositoryError> save(const domain::Settings& s) override {
        ++saves;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        value = s;
        return {};
    }
    domain::Settings value = domain::Settings::defaults();
    std::optional<std::string> fail_save;
    int saves = 0;
};

// The fake stores for a browser; the pointers stay the test's to look at and script after
// the stores went into the browser.
struct FakeStores {
    FakeStores() {
        auto history_owned = std::make_unique<ScriptedHistory>();
        history = history_owned.get();
        auto session_owned = std::make_unique<ScriptedSession>();
        session = session_owned.get();
        auto bookmarks_owned = std::make_shared<ScriptedBookmarks>();
        bookmarks = bookmarks_owned.get();
        auto settings_owned = std::make_unique<ScriptedSettings>();
        settings = settings_owned.get();
        stores.history = std::move(history_owned);
        stores.session = std::move(session_owned);
        stores.bookmarks = std::move(bookmarks_owned);
        stores.settings = std::move(settings_owned);
        stores.clock = std::make_unique<FakeClock>(clock);
        stores.notices = std::make_shared<application::StoreNotices>();
    }
    // Every write of every store fails with `text`, or none when it is none.
    void fail_writes(const std::optional<std::string>& text) {
        history->fail_save = text;
        session->fail_save = text;
        bookmarks->fail_save = text;
        settings->fail_save = text;
    }

    FakeClock clock;
    ScriptedHistory* history = nullptr;
    ScriptedSession* session = nullptr;
    ScriptedBookmarks* bookmarks = nullptr;
    ScriptedSettings* settings = nullptr;
    application::ProfileStores stores;  // taken by the browser
};

// A browser over the fakes; `engine` and the stores stay the test's to look at and script.
struct BrowserOverFakes : FakeStores {
    BrowserOverFakes() {
        auto owned = std::make_unique<FakeEngine>();
        engine = owned.get();
        domain::Settings initial = domain::Settings::defaults();
        initial.home_page = url("http://home.test/");
        initial.search_engine = {"Test", "http://search.test/?q={query}"};
        browser = std::make_unique<application::Browser>(std::move(owned), std::move(stores), std::move(initial));
    }

    FakeEngine* engine = nullptr;
    std::unique_ptr<application::Browser> browser;
};

}  // namespace sf::test
