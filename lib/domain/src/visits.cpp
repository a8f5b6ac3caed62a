#include "sf/domain/visits.hpp"

#include "sf/base/stable_sort.hpp"
#include "sf/base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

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

// Lower-cases A-Z in the eight bytes at `p` and returns them as they were.
inline std::uint64_t ascii_lower_word(char* p) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x80 * kOnes;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // Per byte, on its low seven bits (no carry crosses a byte): the high bit of `from_a`
    // is set from 'A' on, that of `past_z` after 'Z'. Bytes of 0x80 and above stay.
    const std::uint64_t low = w & ~kHigh;
    const std::uint64_t from_a = low + (0x80 - 'A') * kOnes;
    const std::uint64_t past_z = low + (0x80 - 'Z' - 1) * kOnes;
    const std::uint64_t upper = from_a & ~past_z & ~w & kHigh;
    const std::uint64_t lowered = w | (upper >> 2);  // 0x80 >> 2 is the case bit 0x20
    std::memcpy(p, &lowered, 8);
    return w;
}

// Lower-cases A-Z in place, eight bytes at a time, and tells whether every byte was ASCII.
// Runs over every visit while the history panel and the address field filter, so it
// avoids a loop per byte and a separate ASCII scan.
bool ascii_lower_in_place(char* p, std::size_t n) noexcept {
    if (n < 8) {
        unsigned char seen = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            seen |= c;
            p[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
        }
        return seen < 0x80;
    }
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) seen |= ascii_lower_word(p + i);
    // The last eight bytes once more: lowering twice changes nothing.
    seen |= ascii_lower_word(p + n - 8);
    return (seen & 0x8080808080808080ULL) == 0;
}

bool is_ascii(std::string_view text) noexcept {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Writes the lower-cased "{title} {url}" into `out`, reusing its storage. ASCII text (all
// serialised addresses, most titles) is lowered in one pass. A title with other
// characters goes through the full Unicode mapping on its own: the blank after it ends
// every context a mapping looks at (final sigma), so the result is that of the joined
// text.
void build_haystack(std::string& out, std::string_view title, std::string_view url) {
    out.resize(title.size() + 1 + url.size());
    char* p = out.data();
    if (!title.empty()) std::memcpy(p, title.data(), title.size());
    p[title.size()] = ' ';
    if (!url.empty()) std::memcpy(p + title.size() + 1, url.data(), url.size());
    if (ascii_lower_in_place(p, out.size())) return;
    if (!is_ascii(url)) {
        out.assign(title);
        out.push_back(' ');
        out.append(url);
        out = base::unicode_lower(out);
        return;
    }
    // Only the title has other characters; the address part is lowered already.
    out.replace(0, title.size(), base::unicode_lower(title));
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

namespace {

// The list in any order: every stored visit is indexed by its address and time.
bool merge_visits_indexed(std::vector<Visit>& visits, std::span<const Visit> incoming) {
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
    return changed;
}

// The same for a list sorted by time, which a normalised list is: a stored visit is found
// by its time, so only the visits this merge adds are indexed. A sync merges thousands of
// visits, nearly all known already, into the window's list on the main thread; hashing
// and indexing the whole list for each device costs more than the frame can spare.
bool merge_visits_sorted(std::vector<Visit>& visits, std::span<const Visit> incoming) {
    const std::size_t stored = visits.size();
    visits.reserve(stored + incoming.size());
    std::unordered_map<VisitKey, std::size_t, VisitKeyHash> added;
    const auto first_at = [&](std::size_t from, std::uint64_t at) {
        const auto begin = visits.begin() + static_cast<std::ptrdiff_t>(from);
        const auto end = visits.begin() + static_cast<std::ptrdiff_t>(stored);
        return static_cast<std::size_t>(std::ranges::lower_bound(begin, end, at, {}, &Visit::at) - visits.begin());
    };

    bool changed = false;
    std::size_t from = 0;
    std::optional<std::uint64_t> previous;
    for (const Visit& v : incoming) {
        if (!is_http_url(v.url)) continue;
        // Incoming lists are usually in time order too: then the search goes on from the
        // place of the previous visit, a few steps at most.
        if (previous && *previous <= v.at) {
            while (from < stored && visits[from].at < v.at) ++from;
        } else {
            from = first_at(0, v.at);
        }
        previous = v.at;
        // The stored visit of that address and time; of two, the later one.
        Visit* existing = nullptr;
        for (std::size_t i = from; i < stored && visits[i].at == v.at; ++i) {
            if (visits[i].url.text() == v.url.text()) existing = &visits[i];
        }
        if (!existing) {
            if (const auto it = added.find(VisitKey{v.url.text(), v.at}); it != added.end()) existing = &visits[it->second];
        }
        if (existing) {
            if (existing->title.empty() && !v.title.empty()) {
                existing->title = v.title;
                changed = true;
            }
            continue;
        }
        visits.push_back(v);
        added.emplace(VisitKey{visits.back().url.text(), visits.back().at}, visits.size() - 1);
        changed = true;
    }
    return changed;
}

}  // namespace

bool merge_visits(std::vector<Visit>& visits, std::span<const Visit> incoming) {
    // Incoming visits that live in the list itself would move under us when it grows.
    const std::less<const Visit*> before;
    const Visit* data = visits.data();
    if (!incoming.empty() && before(incoming.data(), data + visits.size()) &&
        before(data, incoming.data() + incoming.size())) {
        const std::vector<Visit> copy(incoming.begin(), incoming.end());
        return merge_visits(visits, copy);
    }
    const bool sorted = std::ranges::is_sorted(visits, {}, &Visit::at);
    const bool changed = sorted ? merge_visits_sorted(visits, incoming) : merge_visits_indexed(visits, incoming);
    if (changed) visits = normalize_visits(std::move(visits));
    return changed;
}

std::size_t remove_visits(std::vector<Visit>& visits, std::span<const Visit> removed) {
    if (removed.empty() || visits.empty()) return 0;
    // Copied: the caller may pass visits of the very list that the erasing moves about.
    const std::vector<Visit> owned(removed.begin(), removed.end());
    std::unordered_set<VisitKey, VisitKeyHash> keys;
    keys.reserve(owned.size());
    for (const Visit& v : owned) keys.insert(VisitKey{v.url.text(), v.at});
    return std::erase_if(visits, [&](const Visit& v) { return keys.contains(VisitKey{v.url.text(), v.at}); });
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

std::string visit_search_text(std::string_view title, std::string_view url) {
    std::string out;
    build_haystack(out, title, url);
    return out;
}

HistorySearch::HistorySearch(std::span<const Visit> visits, std::unordered_set<std::string_view> seen,
                             std::span<const std::string> terms)
    : visits_(visits), remaining_(visits.size()), seen_(std::move(seen)), terms_(terms) {
    // Room for every address up front: growing the set step by step while a search runs
    // through a full list rehashes it a dozen times.
    seen_.reserve(seen_.size() + visits.size());
}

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
