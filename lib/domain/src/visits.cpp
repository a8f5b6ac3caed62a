#include "sf/domain/visits.hpp"

#include "sf/base/stable_sort.hpp"
#include "sf/base/text.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace sf::domain {

namespace {

struct VisitKey {
    std::string_view url;
    std::uint64_t at;
    bool operator==(const VisitKey&) const = default;
};

struct VisitKeyHash {
    std::size_t operator()(const VisitKey& k) const noexcept {
        const std::size_t h = std::hash<std::string_view>{}(k.url);
        return h ^ (std::hash<std::uint64_t>{}(k.at) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// Branch-free loops, so that the compiler can run them over many bytes at once.
bool is_ascii(std::string_view text) noexcept {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

void ascii_lower_in_place(char* p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        p[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
}

// Writes the lower-cased "{title} {url}" into `out`, reusing its storage. ASCII text (all
// serialised addresses, most titles) is lowered byte by byte. A title with other
// characters goes through the full Unicode mapping on its own: the blank after it ends
// every context a mapping looks at (final sigma), so the result is that of the joined
// text.
void build_haystack(std::string& out, std::string_view title, std::string_view url) {
    out.clear();
    if (is_ascii(title) || !is_ascii(url)) {
        out.append(title);
        out.push_back(' ');
        out.append(url);
        if (is_ascii(out)) {
            ascii_lower_in_place(out.data(), out.size());
        } else {
            out = base::unicode_lower(out);
        }
        return;
    }
    out.append(base::unicode_lower(title));
    const std::size_t url_start = out.size() + 1;
    out.push_back(' ');
    out.append(url);
    ascii_lower_in_place(out.data() + url_start, url.size());
}

bool contains_all(std::string_view haystack, std::span<const std::string> terms) {
    return std::ranges::all_of(terms, [&](const std::string& t) { return haystack.find(t) != std::string_view::npos; });
}

}  // namespace

std::vector<Visit> normalize_visits(std::vector<Visit> visits) {
    base::stable_sort(visits, std::less<>{}, &Visit::at);
    if (visits.size() > kMaxVisits) {
        visits.erase(visits.begin(), visits.end() - static_cast<std::ptrdiff_t>(kMaxVisits));
    }
    return visits;
}

bool merge_visits(std::vector<Visit>& visits, std::span<const Visit> incoming) {
    // Incoming visits that live in the list itself would move under us when it grows.
    const std::less<const Visit*> before;
    const Visit* data = visits.data();
    if (!incoming.empty() && before(incoming.data(), data + visits.size()) &&
        before(data, incoming.data() + incoming.size())) {
        const std::vector<Visit> copy(incoming.begin(), incoming.end());
        return merge_visits(visits, copy);
    }
    // No reallocation below, so the keys' views into the list stay valid.
    visits.reserve(visits.size() + incoming.size());
    std::unordered_map<VisitKey, std::size_t, VisitKeyHash> index;
    index.reserve(visits.size() + incoming.size());
    for (std::size_t i = 0; i < visits.size(); ++i) index[VisitKey{visits[i].url.text(), visits[i].at}] = i;

    bool changed = false;
    for (const Visit& v : incoming) {
        if (!is_http_url(v.url)) continue;
        const auto it = index.find(VisitKey{v.url.text(), v.at});
        if (it != index.end()) {
            Visit& existing = visits[it->second];
            if (existing.title.empty() && !v.title.empty()) {
                existing.title = v.title;
                changed = true;
            }
            continue;
        }
        visits.push_back(v);
        index.emplace(VisitKey{visits.back().url.text(), visits.back().at}, visits.size() - 1);
        changed = true;
    }
    if (changed) visits = normalize_visits(std::move(visits));
    return changed;
}

bool set_visit_title(std::vector<Visit>& visits, std::string_view url, std::string_view title) {
    const std::string_view trimmed = base::trim(title);
    const auto it = std::find_if(visits.rbegin(), visits.rend(), [&](const Visit& v) { return v.url.text() == url; });
    if (it == visits.rend() || it->title == trimmed) return false;
    it->title = trimmed;
    return true;
}

bool visit_matches_terms(std::string_view title, std::string_view url, std::span<const std::string> terms) {
    if (terms.empty()) return true;
    // Called for every visit while the address field filters: keep one buffer per thread.
    thread_local std::string haystack;
    build_haystack(haystack, title, url);
    return contains_all(haystack, terms);
}

HistorySearch::HistorySearch(std::span<const Visit> visits, std::unordered_set<std::string_view> seen,
                             std::span<const std::string> terms)
    : visits_(visits), remaining_(visits.size()), seen_(std::move(seen)), terms_(terms) {}

const Visit* HistorySearch::next() {
    while (remaining_ > 0) {
        const Visit& v = visits_[--remaining_];
        // An address is judged once, at its newest visit.
        if (!seen_.insert(v.url.text()).second) continue;
        if (terms_.empty()) return &v;
        build_haystack(haystack_, v.title, v.url.text());
        if (contains_all(haystack_, terms_)) return &v;
    }
    return nullptr;
}

std::string display_label(const NavigableUrl& url, std::string_view title) {
    const std::string_view trimmed = base::trim(title);
    if (!trimmed.empty()) return std::string(trimmed);
    if (const auto host = url.host(); host && !host->empty()) return std::string(*host);
    return url.text();
}

}  // namespace sf::domain
