#pragma once
// A window's state over fakes: a recording web engine, stores in memory (or failing ones),
// a clock the test sets, a launcher that records the windows it was asked to start. No X
// display is needed.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "window_browser.hpp"
#include "launcher.hpp"
#include "sf/storage/memory_store.hpp"
#include "chrome/app_state.hpp"

namespace sf::test {

domain::NavigableUrl url(std::string_view text);

class FakeEngine final : public app::BrowserEngine {
public:
    std::expected<void, base::EngineError> create_view(domain::TabId tab, const std::string& address) override;
    std::expected<void, base::EngineError> load_url(domain::TabId tab, const std::string& address) override;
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
    void open_devtools(const webengine::PageOwner& owner) override { devtools.push_back(owner); }
    void focus() override { ++focus_calls; }
    std::optional<domain::TabId> visible() const override { return shown; }
    bool poll_filters() override { return false; }
    void resize(float, float, float, float, float) override {}
    void set_overlays(std::vector<webengine::ViewRect>) override {}
    std::optional<webengine::TlsStatus> tls_status(domain::TabId) const override { return std::nullopt; }
    void set_extensions(std::span<const domain::InstalledExtension> list) override {
        extensions.assign(list.begin(), list.end());
    }
    void set_user_scripts(std::span<const domain::UserScript> list) override { scripts.assign(list.begin(), list.end()); }
    bool holding_views() const override { return false; }
    std::expected<void, base::EngineError> release_views() override { return {}; }
    // No content filters: the blocker's choices take effect at once.
    std::optional<application::FilterProgress> blocker_filter() const override { return std::nullopt; }
    std::optional<application::RulesTarget> next_blocker_rules() override { return std::nullopt; }
    void watch_resources(bool on) override { watching_resources = on; }
    void set_page_bundle(std::vector<webengine::PageScript>, std::vector<webengine::MessageHandler>) override {}
    // Every tab view has a page; scripts run there answer `script_result`.
    bool has_page(const webengine::PageOwner& owner) const override {
        const auto* tab = std::get_if<webengine::PageOwner::Tab>(&owner.value);
        return tab && views.contains(tab->id);
    }
    void run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld&,
                    webengine::ScriptCompletion done) override;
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
    std::optional<webengine::ViewRect> panel_rect() const override {
        return panel ? std::optional(webengine::ViewRect{0, 0, 1, 1}) : std::nullopt;
    }
    void read_panel_text(std::function<void(std::string)>) override {}

    bool fail_create = false;
    std::map<domain::TabId, std::string> views;  // the address each view was made with
    std::vector<std::pair<domain::TabId, std::string>> loads;
    std::optional<domain::TabId> shown;
    std::vector<domain::TabId> closed, reloads, backs, forwards;
    std::vector<webengine::PageOwner> devtools;
    int focus_calls = 0;
    std::vector<domain::InstalledExtension> extensions;
    std::vector<domain::UserScript> scripts;
    bool watching_resources = false;
    // The scripts run, in the order asked for, and what each answers.
    std::vector<std::pair<domain::TabId, std::string>> scripts_run;
    webengine::ScriptResult script_result = std::string();
    std::vector<std::string> backgrounds;  // the extensions whose background page runs
    struct Panel {
        std::string address;
        float anchor_x = 0, anchor_y = 0;
        bool operator==(const Panel&) const = default;
    };
    std::optional<Panel> panel;
};

class FakeClock final : public application::Clock {
public:
    std::uint64_t now() const override { return *value; }
    std::shared_ptr<std::uint64_t> value = std::make_shared<std::uint64_t>(1'700'000'000);
};

// A store whose every operation fails with `message`, or counts its saves.
template <typename Interface, typename T, typename SaveArgument>
class ScriptedStore : public Interface {
public:
    std::expected<T, base::RepositoryError> load() override {
        if (fail_load) return std::unexpected(base::RepositoryError(*fail_load));
        return value;
    }
    std::expected<void, base::RepositoryError> save(SaveArgument v) override {
        ++saves;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        value = T(v.begin(), v.end());
        return {};
    }
    T value{};
    std::optional<std::string> fail_load, fail_save;
    int saves = 0;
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
    std::expected<void, base::RepositoryError> clear() override {
        ++clears;
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        value.clear();
        return {};
    }
    std::expected<void, base::RepositoryError> remove(std::span<const domain::Visit> v) override {
        if (fail_save) return std::unexpected(base::RepositoryError(*fail_save));
        domain::remove_visits(value, v);
        return {};
    }
    std::optional<std::uint64_t> cleared_at() override { return cleared; }
    std::vector<domain::Visit> value;
    std::optional<std::uint64_t> cleared;
    int clears = 0;
    std::optional<std::string> fail_save;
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
        value = s;
        return {};
    }
    domain::SessionSnapshot value;
    std::optional<std::string> fail_load;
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

class FakeLauncher final : public app::WindowLauncher {
public:
    std::expected<void, std::string> open_profile_window(std::string_view id) override {
        return record("profile " + std::string(id));
    }
    std::expected<void, std::string> open_private_window(std::string_view id) override {
        return record("private " + std::string(id));
    }
    std::expected<void, std::string> open_tab_window(std::string_view id, std::string_view url,
                                                     const app::WindowGeometry& g, domain::TabId tab) override {
        auto opened = record("tab " + std::string(id) + " " + std::string(url) + " " +
                              std::to_string(static_cast<int>(g.x)) + "," + std::to_string(static_cast<int>(g.y)) +
                              "," + std::to_string(static_cast<int>(g.width)) + "," +
                              std::to_string(static_cast<int>(g.height)));
        if (opened) pending.insert(tab);
        return opened;
    }
    std::vector<app::TabWindowReport> take_tab_window_reports() override { return std::exchange(reports, {}); }
    bool tab_window_pending(domain::TabId tab) const override { return pending.contains(tab); }
    // What the tab's window says (none: it shows the tab); taken in the next frame.
    void report(domain::TabId tab, std::optional<std::string> failure = std::nullopt) {
        pending.erase(tab);
        reports.push_back({tab, std::move(failure)});
    }
    std::optional<std::string> fail;
    std::vector<std::string> started;
    std::set<domain::TabId> pending;
    std::vector<app::TabWindowReport> reports;

private:
    std::expected<void, std::string> record(std::string what) {
        if (fail) return std::unexpected(*fail);
        started.push_back(std::move(what));
        return {};
    }
};

class FakeProfileStorage final : public domain::ProfileStorage {
public:
    std::expected<void, base::RepositoryError> create(std::string_view) override { return {}; }
    std::expected<void, base::RepositoryError> remove(std::string_view) override { return {}; }
    bool is_in_use(std::string_view) override { return false; }
};

class FakeExtensionInstaller final : public application::ExtensionInstaller {
public:
    std::expected<domain::InstalledExtension, std::string> install(const application::InstallSource& source) override;
    std::expected<void, std::string> remove(std::string_view) override { return {}; }
    void prune(std::span<const domain::InstalledExtension>) override {}
    std::mutex mutex;
    std::vector<application::InstallSource> sources;
    std::expected<domain::InstalledExtension, std::string> answer = std::unexpected(std::string("unset"));
    // When set, answers in place of `answer`, after the source is recorded (it may wait).
    std::function<std::expected<domain::InstalledExtension, std::string>(const application::InstallSource&)> answer_for;
};

// One window over the fakes above.
struct Harness {
    explicit Harness(app::chrome::WindowKind kind = app::chrome::WindowKind::Normal);
    ~Harness();

    app::chrome::AppState& state() { return *state_; }
    app::Browser& browser() { return *state_->browser; }
    void apply(app::chrome::Action action);
    // Opens tabs and reports loads, so each tab has its address as the current entry.
    domain::TabId open_loaded(std::string_view address);
    void send(webengine::EngineEvent event);

    FakeEngine* engine = nullptr;
    FakeClock clock;
    ScriptedHistory* history = nullptr;
    ScriptedSession* session = nullptr;
    ScriptedBookmarks* bookmarks = nullptr;
    ScriptedSettings* settings = nullptr;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<FakeExtensionInstaller> installer = std::make_shared<FakeExtensionInstaller>();
    base::Sender<webengine::EngineEvent> events;
    std::filesystem::path folder;

private:
    std::unique_ptr<app::chrome::AppState> state_;
};

}  // namespace sf::test
