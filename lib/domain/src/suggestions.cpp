#include "sf/domain/suggestions.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

namespace sf::domain {

namespace {

// Put where an engine's template says "{query}", it shows where the engine carries its terms.
constexpr std::string_view kMarker = "sailingfirefliesquery";

// string_view::starts_with, which the compiler leaves as a call; this runs several times
// for every visit.
bool begins_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           (prefix.empty() || std::memcmp(text.data(), prefix.data(), prefix.size()) == 0);
}

std::string_view strip_www(std::string_view host) {
    while (host.size() >= 4 && std::memcmp(host.data(), "www.", 4) == 0) host.remove_prefix(4);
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

std::optional<EngineShape> engine_shape(const SearchEngine& engine) {
    auto parsed = url::Url::parse(fill_query_template(engine.template_, kMarker));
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

// One name or value of application/x-www-form-urlencoded into `out`: "+" is a space,
// then percent-decoding, then UTF-8 read lossily. `out`'s storage is reused: this runs
// for every result page visited.
void form_decode(std::string& out, std::string_view text) {
    out.assign(text);
    std::ranges::replace(out, '+', ' ');
    if (out.find('%') != std::string::npos) out = url::percent_decode(out);
    if (!base::is_valid_utf8(out)) out = base::lossy_utf8(out);
}

std::string form_decode(std::string_view text) {
    std::string out;
    form_decode(out, text);
    return out;
}

// Puts into `out` the decoded value of the first form-urlencoded pair named `key` (what
// form_parse would give, without decoding the pairs passed over); false when there is none.
bool form_value(std::string& out, std::string_view query, std::string_view key) {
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
        form_decode(out, eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        return true;
    }
    return false;
}

// Puts into `out` the raw search term of a visit, when `shape`'s engine made the page;
// false otherwise.
bool raw_term(std::string& out, const EngineShape& shape, const url::Url& visit) {
    if (shape.query) {
        if (visit.path() != shape.path) return false;
        auto query = visit.query();
        if (!query) return false;
        return form_value(out, *query, shape.key);
    }
    const std::string_view path = visit.path();
    if (path.size() < shape.prefix.size() + shape.suffix.size()) return false;
    if (!path.starts_with(shape.prefix) || !path.ends_with(shape.suffix)) return false;
    out = url::percent_decode(path.substr(shape.prefix.size(), path.size() - shape.prefix.size() - shape.suffix.size()));
    return base::is_valid_utf8(out);
}

// The White_Space code points below 0x80.
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of `text` joined by single spaces, into `out`. ASCII text is split in place;
// only other text needs the full White_Space table.
void join_words(std::string& out, std::string_view text) {
    out.clear();
    if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        for (std::string_view word : base::split_white_space(text)) {
            if (!out.empty()) out.push_back(' ');
            out.append(word);
        }
        return;
    }
    bool gap = false;
    for (const char c : text) {
        if (is_ascii_white_space(static_cast<unsigned char>(c))) {
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
}

// `text` lower-cased by the Unicode rules, into `out`.
void lower_into(std::string& out, std::string_view text) {
    if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out = base::unicode_lower(text);
        return;
    }
    out.assign(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Whether the title has anything but white space. Most titles begin with a visible ASCII
// character; only the others need the full trim.
bool has_visible_text(std::string_view title) {
    if (title.empty()) return false;
    const auto first = static_cast<unsigned char>(title.front());
    if (first < 0x80 && !is_ascii_white_space(first)) return true;
    return !base::trim(title).empty();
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

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// A quick hash of an address text, eight bytes a step. The index below compares the texts
// themselves, so a weaker spread than std::hash costs probes, never results.
std::uint64_t address_hash(std::string_view text) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = n * kMul;
    const auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    };
    if (n < 8) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w = (w << 8) | static_cast<unsigned char>(p[i]);
        mix(w);
    } else {
        std::uint64_t w;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            mix(w);
        }
        std::memcpy(&w, p + n - 8, 8);  // the last eight bytes, overlapping or not
        mix(w);
    }
    h = (h ^ (h >> 29)) * kMul;
    return h ^ (h >> 32);
}

// Page records by address: open addressing over the records themselves, since the whole
// visit list is walked whenever the index is built.
class PageIndex {
public:
    explicit PageIndex(std::size_t visits) {
        std::size_t size = 16;
        while (size < visits * 2) size *= 2;
        slots_.assign(size, Slot{});
    }
    // Asks the memory for the slot of an address to come (`hash`: its address_hash).
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }
    // The slot of `address` (`hash`: its address_hash): 0 when it has no record yet (the
    // caller stores its index + 1). `text_of(i)` is the address of record i.
    template <typename TextOf>
    std::uint32_t& slot(std::string_view address, std::uint64_t hash, TextOf&& text_of) {
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t i = hash & mask;
        while (slots_[i].index != 0 && (slots_[i].tag != tag || text_of(slots_[i].index - 1) != address)) {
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

bool contains_words(std::string_view text, std::span<const std::string> words) {
    return std::ranges::all_of(words, [&](const std::string& w) { return text.find(w) != std::string_view::npos; });
}

// The records of `records` named by `candidates` whose text holds every word.
template <typename Record>
std::vector<std::uint32_t> matching(const std::vector<Record>& records, const std::vector<std::uint32_t>* candidates,
                                    std::span<const std::string> words) {
    std::vector<std::uint32_t> out;
    const auto test = [&](std::uint32_t i) {
        if (contains_words(records[i].text, words)) out.push_back(i);
    };
    if (candidates) {
        for (const std::uint32_t i : *candidates) test(i);
    } else {
        for (std::uint32_t i = 0; i < records.size(); ++i) test(i);
    }
    return out;
}

// Ranking order over the entries of one query: beginning with the typed text first, then
// more visits, then more recent; ties keep the order in which the records were made.
struct Ranked {
    bool prefix = false;
    std::uint64_t count = 0;
    std::uint64_t newest = 0;
    std::uint32_t index = 0;
    bool operator<(const Ranked& other) const {
        if (prefix != other.prefix) return prefix;
        if (count != other.count) return count > other.count;
        if (newest != other.newest) return newest > other.newest;
        return index < other.index;
    }
};

}  // namespace

SuggestionIndex::SuggestionIndex(std::span<const Visit> visits, const SearchEngine& engine)
    : engine_(engine), visit_count_(visits.size()) {
    std::vector<EngineShape> engines;
    if (auto shape = engine_shape(engine)) engines.push_back(std::move(*shape));
    for (const SearchEngine& preset : preset_search_engines()) {
        if (preset.template_ == engine.template_) continue;
        if (auto shape = engine_shape(preset)) engines.push_back(std::move(*shape));
    }

    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> term_index;
    term_index.reserve(visits.size() / 4);
    PageIndex page_index(visits.size());
    pages_.reserve(visits.size());
    // The visit whose title each page shows: its last one with visible text.
    std::vector<std::uint32_t> titled;
    titled.reserve(visits.size());
        // Reused for every result page: decoded, joined and lower-cased terms.
    std::string raw, term, lower;

    // The engines' hosts side by side: every visit is held against all of them.
    struct EngineHost {
        bool present;
        std::string_view host;
    };
    std::vector<EngineHost> engine_hosts;
    for (const EngineShape& shape : engines) {
        engine_hosts.push_back(EngineHost{shape.host.has_value(), shape.host ? std::string_view(*shape.host) : ""});
    }
    const auto page_text = [&](std::uint32_t i) -> std::string_view { return visits[pages_[i].visit].url.text(); };

    // The addresses' hashes are taken a few visits ahead and their slots fetched, so that
    // the walk does not wait for the memory at every visit.
    constexpr std::size_t kAhead = 8;
    std::array<std::uint64_t, kAhead> hashes{};
    const auto look_ahead = [&](std::size_t v) {
        const std::uint64_t hash = address_hash(visits[v].url.text());
        hashes[v % kAhead] = hash;
        page_index.prefetch(hash);
    };
    for (std::size_t v = 0; v < std::min(kAhead, visits.size()); ++v) look_ahead(v);

    for (std::size_t v = 0; v < visits.size(); ++v) {
        const Visit& visit = visits[v];
        const std::uint64_t hash = hashes[v % kAhead];
        if (v + kAhead < visits.size()) look_ahead(v + kAhead);
        const url::Url& address = visit.url.url();
        const std::optional<std::string_view> host = stripped_host(address);
        const bool has_host = host.has_value();
        const std::string_view host_text = has_host ? *host : std::string_view();
        bool searched = false;  // an engine's result page: never a page row
        for (std::size_t e = 0; e < engines.size() && !searched; ++e) {
            const EngineHost& engine_host = engine_hosts[e];
            // Both without a host, or the same host.
            if (engine_host.present != has_host || engine_host.host.size() != host_text.size()) continue;
            if (!begins_with(host_text, engine_host.host)) continue;
            if (!raw_term(raw, engines[e], address)) continue;
            join_words(term, raw);
            if (term.empty()) continue;
            searched = true;
            lower_into(lower, term);
            auto it = term_index.find(lower);
            if (it == term_index.end()) {
                it = term_index.emplace(lower, static_cast<std::uint32_t>(terms_.size())).first;
                terms_.push_back(Term{lower, {}, 0, 0});
            }
            Term& record = terms_[it->second];
            record.count += 1;
            record.newest = std::max(record.newest, visit.at);
            record.display.assign(term);
        }
        if (searched) continue;

        std::uint32_t& slot = page_index.slot(visit.url.text(), hash, page_text);
        if (slot == 0) {
            slot = static_cast<std::uint32_t>(pages_.size()) + 1;
            pages_.push_back(Page{{}, static_cast<std::uint32_t>(v), 0, 0, kNoVisit});
            titled.push_back(kNoVisit);
        }
        Page& record = pages_[slot - 1];
        record.count += 1;
        record.newest = std::max(record.newest, visit.at);
        if (has_visible_text(visit.title)) titled[slot - 1] = static_cast<std::uint32_t>(v);
    }
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        Page& page = pages_[i];
        page.title_visit = titled[i];
        const std::string_view title = titled[i] == kNoVisit ? std::string_view() : visits[titled[i]].title;
        page.text = visit_search_text(title, visits[page.visit].url.text());
    }
}

std::vector<Suggestion> SuggestionIndex::suggest(std::string_view typed, std::span<const Visit> visits) {
    const std::string q = base::unicode_lower(base::trim(typed));
    if (q.empty() || visits.size() != visit_count_) return {};
    std::vector<std::string> words;
    for (std::string_view w : base::split_white_space(q)) words.emplace_back(w);

    // Typing on: every word of the longer text holds a word of the shorter one, so only
    // what matched before can match now.
    const bool narrowing = narrowed_for_ && q.starts_with(*narrowed_for_);
    std::vector<std::uint32_t> terms = matching(terms_, narrowing ? &narrowed_terms_ : nullptr, words);
    std::vector<std::uint32_t> pages = matching(pages_, narrowing ? &narrowed_pages_ : nullptr, words);

    std::vector<Suggestion> out;
    {
        std::vector<Ranked> order;
        order.reserve(terms.size());
        for (const std::uint32_t i : terms) {
            const Term& t = terms_[i];
            // The typed text itself is no suggestion.
            if (t.text == q) continue;
            order.push_back(Ranked{begins_with(t.text, q), t.count, t.newest, i});
        }
        std::sort(order.begin(), order.end());
        std::vector<std::string_view> displays;
        displays.reserve(order.size());
        for (const Ranked& r : order) displays.emplace_back(terms_[r.index].display);
        auto it = displays.begin();
        while (out.size() < kMaxSearchSuggestions) {
            auto found = find_search_url(it, displays.end(), engine_);
            if (!found) break;
            out.push_back(Suggestion{SuggestionKind::Search, std::move(found->first), std::move(found->second)});
        }
    }
    {
        std::vector<Ranked> order;
        order.reserve(pages.size());
        for (const std::uint32_t i : pages) {
            const Page& page = pages_[i];
            const std::string& text = visits[page.visit].url.text();
            const std::optional<std::string_view> host = stripped_host(visits[page.visit].url.url());
            bool prefix = host && begins_with(*host, q);
            if (!prefix) {
                const std::size_t scheme_end = text.find("://");
                if (scheme_end != std::string::npos) {
                    prefix = lower_starts_with(std::string_view(text).substr(scheme_end + 3), q);
                }
            }
            order.push_back(Ranked{prefix, page.count, page.newest, i});
        }
        const std::size_t room = std::min(kMaxSuggestions - out.size(), order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(room), order.end());
        for (std::size_t r = 0; r < room; ++r) {
            const Page& page = pages_[order[r].index];
            std::string title = page.title_visit == kNoVisit ? std::string() : visits[page.title_visit].title;
            out.push_back(Suggestion{SuggestionKind::Page, std::move(title), visits[page.visit].url});
        }
    }
    narrowed_for_ = q;
    narrowed_terms_ = std::move(terms);
    narrowed_pages_ = std::move(pages);
    return out;
}

std::vector<Suggestion> compute_suggestions(std::string_view typed, std::span<const Visit> visits,
                                            const SearchEngine& engine) {
    if (base::trim(typed).empty()) return {};
    return SuggestionIndex(visits, engine).suggest(typed, visits);
}

}  // namespace sf::domain
