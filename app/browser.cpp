#include "browser.hpp"

#include <algorithm>

#include "sf/base/text.hpp"

namespace sf::app {

using domain::NavigableUrl;
using domain::TabId;

namespace {

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

bool is_strict_ipv4(std::string_view host) noexcept {
    if (host.size() > 15) return false;
    const auto parts = split(host, '.');
    if (parts.size() != 4) return false;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3) return false;
        if (!std::all_of(part.begin(), part.end(), is_ascii_digit)) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        for (char c : part) value = value * 10 + (c - '0');
        if (value > 255) return false;
    }
    return true;
}

bool is_domain_name(std::string_view host) noexcept {
    const auto labels = split(host, '.');
    if (labels.size() < 2) return false;
    for (std::string_view label : labels) {
        if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-') return false;
        }
    }
    const std::string_view last = labels.back();
    return last.size() >= 2 && std::all_of(last.begin(), last.end(), is_ascii_letter);
}

std::optional<NavigableUrl> address_target(std::string_view text, const domain::SearchEngine& engine) {
    const std::string_view t = base::trim(text);
    if (t.empty()) return std::nullopt;
    auto search = [&]() { return domain::build_search_url(engine.template_, t); };

    // Typed with its scheme (or an about: page): opened as it is.
    if (auto url = domain::parse_navigable_url(t); url && (t.find("://") != std::string_view::npos ||
                                                            url->scheme() == "about")) {
        return std::move(*url);
    }
    if (base::contains_white_space(t)) return search();

    std::string_view host_part = t.substr(0, std::min(t.find_first_of("/?#"), t.size()));
    std::string_view host = host_part;
    if (const std::size_t colon = host_part.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = host_part.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), is_ascii_digit)) return search();
        host = host_part.substr(0, colon);
    }

    std::string_view scheme;
    if (base::ascii_iequals(host, "localhost") || is_strict_ipv4(host)) {
        scheme = "http";
    } else if (is_domain_name(host)) {
        scheme = "https";
    } else {
        return search();
    }
    std::string candidate(scheme);
    candidate += "://";
    candidate += t;
    if (auto url = domain::parse_navigable_url(candidate)) return std::move(*url);
    return search();
}

Browser::Browser(std::unique_ptr<BrowserEngine> engine, application::ProfileStores stores, domain::Settings settings_)
    : settings(std::move(settings_)), engine_(std::move(engine)), stores_(std::move(stores)) {}

const NavigableUrl* Browser::active_url() const noexcept {
    const domain::BrowserTab* tab = session.active_tab();
    return tab ? tab->current_url() : nullptr;
}

std::expected<TabId, base::AppError> Browser::open_tab(std::optional<NavigableUrl> url) {
    const NavigableUrl address = url ? std::move(*url) : settings.home_page;
    const std::optional<TabId> previous = session.active;
    const TabId id = session.new_tab_id();
    domain::BrowserTab tab;
    tab.id = id;
    session.tabs.push_back(std::move(tab));
    session.active = id;
    if (auto made = engine_->create_view(id, address.text()); !made) {
        session.close_tab(id);
        // The engine still shows the tab that was active: the session says the same.
        if (previous && session.find_tab(*previous)) session.active = previous;
        return std::unexpected(base::AppError(made.error()));
    }
    engine_->show_tab(id);
    return id;
}

std::expected<void, base::AppError> Browser::open_url(NavigableUrl url, bool new_tab) {
    if (session.active && !new_tab) {
        if (auto loaded = engine_->load_url(*session.active, url.text()); !loaded) {
            return std::unexpected(base::AppError(loaded.error()));
        }
        return {};
    }
    auto opened = open_tab(std::move(url));
    if (!opened) return std::unexpected(opened.error());
    return {};
}

std::expected<bool, base::AppError> Browser::submit_address(std::string_view text, bool new_tab) {
    auto target = address_target(text, settings.search_engine);
    if (!target) return false;
    if (auto opened = open_url(std::move(*target), new_tab); !opened) return std::unexpected(opened.error());
    return true;
}

std::expected<std::size_t, base::AppError> Browser::restore_session(bool has_start_argument) {
    domain::SessionSnapshot snapshot;
    if (auto loaded = stores_.session->load()) snapshot = std::move(*loaded);
    if (snapshot.tabs.empty()) {
        if (!has_start_argument) {
            if (auto opened = open_tab(); !opened) return std::unexpected(opened.error());
        }
        last_saved = domain::SessionSnapshot{};
        return 0;
    }
    std::vector<TabId> opened;
    for (const NavigableUrl& url : snapshot.tabs) {
        auto id = open_tab(url);
        if (!id) return std::unexpected(id.error());
        opened.push_back(*id);
    }
    if (snapshot.active && *snapshot.active < opened.size()) activate_tab(opened[*snapshot.active]);
    const std::size_t count = opened.size();
    last_saved = std::move(snapshot);
    return count;
}

void Browser::activate_tab(TabId tab) {
    if (!session.find_tab(tab)) return;
    session.active = tab;
    engine_->show_tab(tab);
}

bool Browser::close_tab(TabId tab) {
    if (!session.close_tab(tab)) return false;
    engine_->close_view(tab);
    engine_->show_tab(session.active);
    return true;
}

bool Browser::needs_save() const { return history_dirty || session.snapshot() != last_saved; }

std::expected<void, base::AppError> Browser::save(SteadyClock::time_point now) {
    last_save = now;
    if (history_dirty) {
        if (auto saved = stores_.history->save(visits); !saved) return std::unexpected(base::AppError(saved.error()));
        history_dirty = false;
    }
    domain::SessionSnapshot snapshot = session.snapshot();
    if (snapshot == last_saved) return {};
    if (auto saved = stores_.session->save(snapshot); !saved) return std::unexpected(base::AppError(saved.error()));
    last_saved = std::move(snapshot);
    return {};
}

}  // namespace sf::app
