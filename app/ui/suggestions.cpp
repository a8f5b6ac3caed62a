#include "ui/suggestions.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

namespace sf::app::ui {

namespace {

// Put where an engine's template says "{query}", it shows where the engine carries its terms.
constexpr std::string_view kMarker = "sailingfirefliesquery";

const std::array<domain::SearchEngine, 7>& presets() {
    static const std::array<domain::SearchEngine, 7> engines = {
        domain::SearchEngine{"DuckDuckGo", "https://duckduckgo.com/?q={query}"},
        domain::SearchEngine{"Google", "https://www.google.com/search?q={query}"},
        domain::SearchEngine{"Bing", "https://www.bing.com/search?q={query}"},
        domain::SearchEngine{"Brave", "https://search.brave.com/search?q={query}"},
        domain::SearchEngine{"Ecosia", "https://www.ecosia.org/search?q={query}"},
        domain::SearchEngine{"Qwant", "https://www.qwant.com/?q={query}"},
        domain::SearchEngine{"Startpage", "https://www.startpage.com/do/search?q={query}"},
    };
    return engines;
}

std::string_view strip_www(std::string_view host) {
    while (base::starts_with(host, "www.")) host.remove_prefix(4);
    return host;
}

std::optional<std::string_view> stripped_host(const url::Url& u) {
    auto host = u.host();
    if (!host) return std::nullopt;
    return strip_www(*host);
}

// Where one engine's result pages carry the search term.
struct EngineShape {
    std::optional<std::string> host;  // without leading "www."; none: the address has no host
    bool query = false;               // the term is a query value (else a piece of the path)
    std::string path;                 // query engines: the result page's path
    std::string key;                  // query engines: the term's key
    std::string prefix, suffix;       // path engines: the path around the term
};

std::optional<EngineShape> engine_shape(const domain::SearchEngine& engine) {
    auto parsed = url::Url::parse(domain::fill_query_template(engine.template_, kMarker));
    if (!parsed) return std::nullopt;
    EngineShape shape;
    if (auto host = stripped_host(*parsed)) shape.host = std::string(*host);
    if (auto query = parsed->query()) {
        for (auto& [key, value] : url::form_parse(*query)) {
            if (value == kMarker) {
                shape.query = true;
                shape.key = std::move(key);
                shape.path = std::string(parsed->path());
                return shape;
            }
        }
    }
    const std::string_view path = parsed->path();
    const std::size_t at = path.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;  // such an engine never matches a visit
    shape.prefix = std::string(path.substr(0, at));
    shape.suffix = std::string(path.substr(at + kMarker.size()));
    return shape;
}

// One name or value of application/x-www-form-urlencoded: "+" is a space, then
// percent-decoding, then UTF-8 read lossily.
std::string form_decode(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return base::lossy_utf8(url::percent_decode(spaced));
}

// The decoded value of the first form-urlencoded pair named `key` (what form_parse would
// give, without decoding the pairs passed over: this runs for every result page visited).
std::optional<std::string> form_value(std::string_view query, std::string_view key) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        const bool plain = name.find_first_of("%+") == std::string_view::npos;
        if (plain ? name != key : form_decode(name) != key) continue;
        return form_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    }
    return std::nullopt;
}

// The raw search term of a visit, when `shape`'s engine made the page.
std::optional<std::string> raw_term(const EngineShape& shape, const url::Url& visit) {
    if (shape.query) {
        if (visit.path() != shape.path) return std::nullopt;
        auto query = visit.query();
        if (!query) return std::nullopt;
        return form_value(*query, shape.key);
    }
    const std::string_view path = visit.path();
    if (path.size() < shape.prefix.size() + shape.suffix.size()) return std::nullopt;
    if (!base::starts_with(path, shape.prefix) || !base::ends_with(path, shape.suffix)) return std::nullopt;
    std::string decoded =
        url::percent_decode(path.substr(shape.prefix.size(), path.size() - shape.prefix.size() - shape.suffix.size()));
    if (!base::is_valid_utf8(decoded)) return std::nullopt;
    return decoded;
}

std::string join_words(std::string_view text) {
    std::string out;
    for (std::string_view word : base::split_white_space(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

// Whether `text`, lower-cased, begins with `lower_prefix` (which is lower case already).
// ASCII is compared in place; only text with other characters near its start is mapped.
bool lower_starts_with(std::string_view text, std::string_view lower_prefix) {
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) return base::starts_with(base::unicode_lower(text), lower_prefix);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

struct Rank {
    bool prefix = false;
    std::uint64_t count = 0;
    std::uint64_t newest = 0;
};

struct TermRecord {
    Rank rank;
    std::string display;
};

struct PageRecord {
    Rank rank;
    const domain::Visit* first = nullptr;
    std::string_view title;
};

// Page records by address: open addressing over the records themselves, since the whole
// visit list is indexed on every change of the typed text.
class PageIndex {
public:
    explicit PageIndex(std::size_t visits) {
        std::size_t size = 16;
        while (size < visits * 2) size *= 2;
        slots_.assign(size, Slot{});
    }
    // The slot of `address`: 0 when it has no record yet (the caller stores its index + 1).
    std::uint32_t& slot(std::string_view address, const std::vector<PageRecord>& pages) {
        const std::size_t mask = slots_.size() - 1;
        const std::size_t hash = std::hash<std::string_view>{}(address);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t i = hash & mask;
        while (slots_[i].index != 0 &&
               (slots_[i].tag != tag || pages[slots_[i].index - 1].first->url.text() != address)) {
            i = (i + 1) & mask;
        }
        slots_[i].tag = tag;
        return slots_[i].index;
    }

private:
    struct Slot {
        std::uint32_t index = 0;  // the record's index + 1; 0 for a free slot
        std::uint32_t tag = 0;    // high bits of the address's hash, to skip most comparisons
    };
    std::vector<Slot> slots_;
};

void count_visit(Rank& rank, std::uint64_t at) {
    rank.count += 1;
    rank.newest = std::max(rank.newest, at);
}

// Indices of `records` in ranking order: beginning with the typed text first, then more
// visits, then more recent; ties keep the order in which the records were made.
template <typename Record>
auto rank_order(const std::vector<Record>& records) {
    return [&records](std::uint32_t a, std::uint32_t b) {
        const Rank& x = records[a].rank;
        const Rank& y = records[b].rank;
        if (x.prefix != y.prefix) return x.prefix;
        if (x.count != y.count) return x.count > y.count;
        if (x.newest != y.newest) return x.newest > y.newest;
        return a < b;
    };
}

template <typename Record>
std::vector<std::uint32_t> ranked(const std::vector<Record>& records) {
    std::vector<std::uint32_t> order(records.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::sort(order, rank_order(records));
    return order;
}

}  // namespace

std::span<const domain::SearchEngine> preset_search_engines() { return presets(); }

std::vector<Suggestion> compute_suggestions(std::string_view typed, std::span<const domain::Visit> visits,
                                            const domain::SearchEngine& engine) {
    const std::string q = base::unicode_lower(base::trim(typed));
    if (q.empty()) return {};
    std::vector<std::string> words;
    for (std::string_view w : base::split_white_space(q)) words.emplace_back(w);

    std::vector<EngineShape> engines;
    if (auto shape = engine_shape(engine)) engines.push_back(std::move(*shape));
    for (const domain::SearchEngine& preset : presets()) {
        if (preset.template_ == engine.template_) continue;
        if (auto shape = engine_shape(preset)) engines.push_back(std::move(*shape));
    }

    std::unordered_map<std::string, std::uint32_t> term_index;
    term_index.reserve(visits.size() / 4);
    std::vector<TermRecord> terms;
    PageIndex page_index(visits.size());
    std::vector<PageRecord> pages;
    pages.reserve(visits.size());

    for (const domain::Visit& visit : visits) {
        const url::Url& address = visit.url.url();
        const std::optional<std::string_view> host = stripped_host(address);
        bool searched = false;  // an engine's result page: never a page row
        for (const EngineShape& shape : engines) {
            if (host.has_value() != shape.host.has_value()) continue;
            if (host && *host != *shape.host) continue;
            auto raw = raw_term(shape, address);
            if (!raw) continue;
            std::string term = join_words(*raw);
            if (term.empty()) continue;
            searched = true;
            std::string lower = base::unicode_lower(term);
            // The typed text itself, or a search that lacks a typed word, is no suggestion.
            if (lower == q) break;
            if (!std::ranges::all_of(words, [&](const std::string& w) { return lower.find(w) != std::string::npos; })) {
                break;
            }
            auto [it, fresh] = term_index.try_emplace(std::move(lower), static_cast<std::uint32_t>(terms.size()));
            if (fresh) terms.push_back(TermRecord{Rank{base::starts_with(it->first, q), 0, 0}, {}});
            TermRecord& record = terms[it->second];
            count_visit(record.rank, visit.at);
            record.display = std::move(term);
            break;
        }
        if (searched) continue;

        const std::string& text = visit.url.text();
        std::uint32_t& slot = page_index.slot(text, pages);
        const bool fresh = slot == 0;
        if (fresh) {
            slot = static_cast<std::uint32_t>(pages.size()) + 1;
            bool prefix = host && base::starts_with(*host, q);
            if (!prefix) {
                const std::size_t scheme_end = text.find("://");
                if (scheme_end != std::string::npos) {
                    prefix = lower_starts_with(std::string_view(text).substr(scheme_end + 3), q);
                }
            }
            pages.push_back(PageRecord{Rank{prefix, 0, 0}, &visit, {}});
        }
        PageRecord& record = pages[slot - 1];
        count_visit(record.rank, visit.at);
        if (!base::trim(visit.title).empty()) record.title = visit.title;
    }

    std::vector<Suggestion> out;
    {
        std::vector<std::string_view> displays;
        displays.reserve(terms.size());
        for (std::uint32_t i : ranked(terms)) displays.emplace_back(terms[i].display);
        auto it = displays.begin();
        while (out.size() < kMaxSearchSuggestions) {
            auto found = domain::find_search_url(it, displays.end(), engine);
            if (!found) break;
            out.push_back(Suggestion{SuggestionKind::Search, std::move(found->first), std::move(found->second)});
        }
    }
    const std::size_t room = kMaxSuggestions - out.size();
    std::vector<std::uint32_t> matching;
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
        if (domain::visit_matches_terms(pages[i].title, pages[i].first->url.text(), words)) matching.push_back(i);
    }
    const auto shown = matching.begin() + static_cast<std::ptrdiff_t>(std::min(room, matching.size()));
    std::partial_sort(matching.begin(), shown, matching.end(), rank_order(pages));
    for (auto it = matching.begin(); it != shown; ++it) {
        const PageRecord& page = pages[*it];
        out.push_back(Suggestion{SuggestionKind::Page, std::string(page.title), page.first->url});
    }
    return out;
}

}  // namespace sf::app::ui
