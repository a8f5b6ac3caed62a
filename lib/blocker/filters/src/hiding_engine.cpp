/*
 * Builds a compact element-hiding index from a FilterSet and answers, for a page address, which
 * selectors to hide. Builder puts every selector into one sorted, de-duplicated blob, files each
 * hiding filter under its domains as tagged 32-bit entries, records network exceptions that carry
 * cosmetic switches, then flattens its hash maps into sorted key arrays; Data::finish rebuilds the
 * views and look-up maps over the blob. hide_selectors derives the page's host keys, applies
 * matching page exceptions ($elemhide, $generichide, $specifichide), gathers the entries under
 * each key and the empty key, and resolves un-hides, re-hides and exclusions into site selectors
 * and the generic selectors to withhold on that page.
 */
#include <sf/blocker/filters/hiding_engine.hpp>

#include "domains.hpp"
#include "hiding_engine_data.hpp"
#include "pattern.hpp"

#include <sf/url/url.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace sf::blocker::filters {

using detail::Range;
using detail::Str;

namespace {

// The longest host name DNS allows; longer hosts get no site filters in hide_selectors.
constexpr std::size_t kMaxHostLength = 253;
// An entry keeps its kind in the top two bits and its value in the low 30, so ids must stay below
// 2^30. Example: kind 1 with value 5 gives 0x40000005.
constexpr std::uint32_t kKindShift = 30;
constexpr std::uint32_t kValueMask = (1u << kKindShift) - 1;

std::uint32_t entry(detail::EntryKind kind, std::uint32_t value) {
    return (static_cast<std::uint32_t>(kind) << kKindShift) | value;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The host an "||host^..." pattern is tied to, when the pattern names a whole host: then
// only pages on that host or its subdomains can match, and the filter is filed under it.
std::string_view anchored_host(std::string_view pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
            ++i;
            continue;
        }
        break;
    }
    if (i == 0 || i == pattern.size()) return {};
    const char next = pattern[i];
    if (next != '^' && next != '/' && next != ':' && next != '?') return {};
    const std::string_view host = pattern.substr(0, i);
    if (host.front() == '.' || host.back() == '.') return {};
    return host;
}

// Holds scratch maps for one build; the Data it returns owns every string.
class Builder {
public:
    // Order matters: collect_selectors assigns the selector ids that file_cosmetic uses, and
    // finish must come last because every append to the blob before it can move the text its views
    // point into.
    std::unique_ptr<Engine::Data> build(const FilterSet& set) {
        auto d = std::make_unique<Engine::Data>();
        collect_selectors(set, *d);
        file_cosmetic(set, *d);
        file_exceptions(set, *d);
        flatten(*d);
        d->finish();
        return d;
    }

private:
    // A string interned twice gets the same span; selectors are appended directly instead, so a
    // key equal to a selector is stored a second time.
    Str intern(Engine::Data& d, std::string_view s) {
        auto [it, inserted] = interned_.try_emplace(std::string(s), Str{});
        if (inserted) {
            it->second = Str{static_cast<std::uint32_t>(d.blob.size()), static_cast<std::uint32_t>(s.size())};
            d.blob.append(s);
        }
        return it->second;
    }

    // Ids are positions in the sorted list, so selector_views ends up sorted, which
    // is_generic_selector relies on for its binary search. selector_ids_ holds views into the
    // FilterSet's strings and is only usable while that set lives.
    void collect_selectors(const FilterSet& set, Engine::Data& d) {
        // "#@#sel" without sites turns the selector off everywhere.
        for (const auto& f : set.cosmetic_filters()) {
            if (f.exception && f.domains.empty() && f.excluded_domains.empty()) global_unhide_.insert(f.selector);
        }
        std::vector<std::string_view> all;
        all.reserve(set.cosmetic_filters().size());
        for (const auto& f : set.cosmetic_filters()) {
            if (global_unhide_.contains(f.selector)) continue;
            // An exception limited to sites keeps its selector so that it can un-hide it there.
            if (f.exception && f.domains.empty()) continue;  // a selector only it names hides nothing
            all.push_back(f.selector);
        }
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        d.selectors.reserve(all.size());
        selector_ids_.reserve(all.size());
        for (auto s : all) {
            selector_ids_.emplace(s, static_cast<std::uint32_t>(d.selectors.size()));
            d.selectors.push_back(Str{static_cast<std::uint32_t>(d.blob.size()), static_cast<std::uint32_t>(s.size())});
            d.blob.append(s);
        }
    }

    // Selectors with at least one site-free hiding filter become unconditional generic ones.
    // Filters like "~a.com##.ad" are filed under each excluded site as ExcludeGeneric entries
    // pointing into conditional_generic. Site filters get an id in specific with Include and
    // Exclude entries per domain. Filters whose selector was dropped in collect_selectors are
    // skipped.
    void file_cosmetic(const FilterSet& set, Engine::Data& d) {
        std::vector<char> unconditional(d.selectors.size(), 0);
        for (const auto& f : set.cosmetic_filters()) {
            if (!f.exception && f.domains.empty() && f.excluded_domains.empty()) {
                if (auto it = selector_ids_.find(f.selector); it != selector_ids_.end()) unconditional[it->second] = 1;
            }
        }
        for (std::uint32_t id = 0; id < unconditional.size(); ++id) {
            if (unconditional[id] != 0) d.generic.push_back(id);
        }
        // The exceptions of each selector, so that one excluding a site does not hide
        // what another still shows there.
        std::unordered_map<std::uint32_t, std::vector<const CosmeticFilter*>> exceptions;
        for (const auto& f : set.cosmetic_filters()) {
            if (!f.exception) continue;
            if (auto it = selector_ids_.find(f.selector); it != selector_ids_.end()) exceptions[it->second].push_back(&f);
        }
        for (const auto& f : set.cosmetic_filters()) {
            const auto it = selector_ids_.find(f.selector);
            if (it == selector_ids_.end()) continue;
            const std::uint32_t sel = it->second;
            if (f.exception) {
                file_unhide(f, sel, exceptions[sel]);
                continue;
            }
            if (f.domains.empty()) {
                // An unconditional filter already hides the selector everywhere, so an exclusion
                // on another filter of the same selector changes nothing.
                if (f.excluded_domains.empty() || unconditional[sel] != 0) continue;
                // One id per filter, so a selector with two such filters appears twice in
                // conditional_generic; finish counts these per selector.
                const auto id = static_cast<std::uint32_t>(d.conditional_generic.size());
                d.conditional_generic.push_back(sel);
                for (const auto& dom : f.excluded_domains) {
                    index_[dom].push_back(entry(detail::EntryKind::ExcludeGeneric, id));
                }
                continue;
            }
            // The id is per filter, so Include and Exclude entries of one filter cancel each other
            // in hide_selectors without touching other filters of the same selector.
            const auto id = static_cast<std::uint32_t>(d.specific.size());
            d.specific.push_back(sel);
            for (const auto& dom : f.domains) index_[dom].push_back(entry(detail::EntryKind::Include, id));
            for (const auto& dom : f.excluded_domains) index_[dom].push_back(entry(detail::EntryKind::Exclude, id));
        }
    }

    // Whether a list domain covers a site named in a list (a host or an entity).
    static bool covers(std::string_view list_domain, std::string_view site) {
        // An entity site is covered only by the very same entity text: "google.*" covers
        // "google.*", while "google.com" does not.
        if (detail::is_entity(site)) return list_domain == site;
        return detail::domain_covers_host(list_domain, site);
    }

    // Applies when a site is included (or no sites are listed) and none of the excluded domains
    // covers it.
    static bool applies_on(const CosmeticFilter& f, std::string_view site) {
        const auto on = [&](const std::string& dom) { return covers(dom, site); };
        return (f.domains.empty() || std::ranges::any_of(f.domains, on)) && std::ranges::none_of(f.excluded_domains, on);
    }

    // Example: "a.com,~b.a.com#@#.ad" files Unhide under "a.com" and, under "b.a.com", an Unhide
    // flagged kRehide that brings the hiding back there. "~b.com#@#.ad" files the Unhide under the
    // empty key, which every page gathers, with the re-hide under "b.com".
    void file_unhide(const CosmeticFilter& f, std::uint32_t sel, const std::vector<const CosmeticFilter*>& all) {
        const bool everywhere = f.domains.empty();  // "~site#@#sel": every site but those
        if (everywhere) index_[std::string()].push_back(entry(detail::EntryKind::Unhide, sel));
        for (const auto& dom : f.domains) index_[dom].push_back(entry(detail::EntryKind::Unhide, sel));
        for (const auto& dom : f.excluded_domains) {
            // An excluded site outside the exception's own sites changes nothing.
            if (!everywhere && std::ranges::none_of(f.domains, [&](const std::string& d) { return covers(d, dom); })) {
                continue;
            }
            // When another exception of the same selector still un-hides on the excluded site, no
            // re-hide is filed.
            if (std::ranges::any_of(all, [&](const CosmeticFilter* o) { return o != &f && applies_on(*o, dom); })) {
                continue;
            }
            index_[dom].push_back(entry(detail::EntryKind::Unhide, sel | detail::kRehide));
        }
    }

    // Only exception filters with cosmetic switches are used, and never regular expressions or
    // cancelled ones. Patterns are lower-cased unless match-case, because hide_selectors matches
    // them against a lower-cased address. Each exception's included and excluded sites are
    // contiguous slices of exception_domains.
    void file_exceptions(const FilterSet& set, Engine::Data& d) {
        const auto filters = set.network_filters();
        for (std::size_t i = 0; i < filters.size(); ++i) {
            const auto& f = filters[i];
            if (!f.exception || f.cosmetic == 0 || f.is_regex || set.is_cancelled(i)) continue;
            detail::PageException e;
            e.switches = f.cosmetic;
            e.flags = static_cast<std::uint8_t>((f.host_anchor ? detail::kHostAnchor : 0) |
                                                (f.left_anchor ? detail::kLeftAnchor : 0) |
                                                (f.right_anchor ? detail::kRightAnchor : 0) |
                                                (f.match_case ? detail::kMatchCase : 0));
            e.party = static_cast<std::uint8_t>(f.party);
            e.pattern = intern(d, f.match_case ? f.pattern : lower_ascii(f.pattern));
            e.domains.begin = static_cast<std::uint32_t>(d.exception_domains.size());
            for (const auto& dom : f.domains) d.exception_domains.push_back(intern(d, dom));
            e.domains.count = static_cast<std::uint32_t>(d.exception_domains.size()) - e.domains.begin;
            e.excluded.begin = static_cast<std::uint32_t>(d.exception_domains.size());
            for (const auto& dom : f.excluded_domains) d.exception_domains.push_back(intern(d, dom));
            e.excluded.count = static_cast<std::uint32_t>(d.exception_domains.size()) - e.excluded.begin;
            const auto id = static_cast<std::uint32_t>(d.exceptions.size());
            d.exceptions.push_back(e);
            // Filed under the host its pattern is tied to, else under the sites its
            // $domain= names (a page elsewhere cannot match); only the rest is tried on
            // every page.
            const std::string host = f.host_anchor ? lower_ascii(anchored_host(f.pattern)) : std::string();
            if (!host.empty()) {
                exception_index_[host].push_back(id);
            } else if (!f.domains.empty()) {
                for (const auto& dom : f.domains) exception_index_[dom].push_back(id);
            } else {
                d.unindexed_exceptions.push_back(id);
            }
        }
    }

    // Keys are sorted so the built data does not depend on hash-map order; each key gets a range
    // into one shared entry array.
    void flatten(Engine::Data& d) {
        auto write = [&](std::unordered_map<std::string, std::vector<std::uint32_t>>& index, std::vector<Str>& keys,
                         std::vector<Range>& ranges, std::vector<std::uint32_t>& entries) {
            std::vector<const std::string*> names;
            names.reserve(index.size());
            for (const auto& [k, v] : index) names.push_back(&k);
            std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
            keys.reserve(names.size());
            ranges.reserve(names.size());
            for (const auto* name : names) {
                const auto& list = index[*name];
                keys.push_back(intern(d, *name));
                ranges.push_back(Range{static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(list.size())});
                entries.insert(entries.end(), list.begin(), list.end());
            }
        };
        write(index_, d.keys, d.key_entries, d.entries);
        write(exception_index_, d.exception_keys, d.exception_key_entries, d.exception_entries);
    }

    // Copies of selectors turned off everywhere; collect_selectors leaves them out entirely.
    std::unordered_set<std::string> global_unhide_;
    std::unordered_map<std::string_view, std::uint32_t> selector_ids_;
    // Site (or the empty key) to tagged entries.
    std::unordered_map<std::string, std::vector<std::uint32_t>> index_;
    // Host or site to indexes into exceptions.
    std::unordered_map<std::string, std::vector<std::uint32_t>> exception_index_;
    std::unordered_map<std::string, Str> interned_;
};

// Where the host starts in a serialised address: after "scheme://" and any "user:pass@";
// npos when it is not there.
std::size_t host_position(std::string_view href, std::string_view host) {
    const std::size_t slashes = href.find("://");
    if (slashes == std::string_view::npos) return std::string_view::npos;
    std::size_t begin = slashes + 3;
    const std::size_t authority_end = href.find_first_of("/?#", begin);
    const std::string_view authority = href.substr(begin, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - begin);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) begin += at + 1;
    return href.substr(begin, host.size()) == host ? begin : std::string_view::npos;
}

void sort_unique(std::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// Rebuilt after the blob is complete, since the views point into it. selector_flags marks
// unconditional and conditional generic selectors; conditional_count holds how many conditional
// filters each selector has, which hide_selectors compares against.
void Engine::Data::finish() {
    const std::string_view all(blob);
    selector_views.clear();
    selector_views.reserve(selectors.size());
    for (const auto& s : selectors) selector_views.push_back(all.substr(s.off, s.len));

    selector_flags.assign(selectors.size(), 0);
    conditional_count.assign(selectors.size(), 0);
    for (auto id : generic) selector_flags[id] |= kUnconditional;
    for (auto id : conditional_generic) {
        selector_flags[id] |= kConditional;
        ++conditional_count[id];
    }
    generic_views.clear();
    for (std::uint32_t id = 0; id < selectors.size(); ++id) {
        // In id order, so the generic list is sorted too.
        if (selector_flags[id] != 0) generic_views.push_back(selector_views[id]);
    }

    key_index.clear();
    key_index.reserve(keys.size());
    // Maps key text, a view into the blob, to its index in keys and key_entries.
    for (std::uint32_t i = 0; i < keys.size(); ++i) key_index.emplace(all.substr(keys[i].off, keys[i].len), i);
    exception_key_index.clear();
    exception_key_index.reserve(exception_keys.size());
    for (std::uint32_t i = 0; i < exception_keys.size(); ++i) {
        exception_key_index.emplace(all.substr(exception_keys[i].off, exception_keys[i].len), i);
    }
}

std::string_view Engine::Data::text(Str s) const noexcept { return std::string_view(blob).substr(s.off, s.len); }

Engine::Engine() : d_(std::make_unique<Data>()) {}
Engine::Engine(std::unique_ptr<Data> data) : d_(std::move(data)) {}
Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

Engine Engine::from_filter_set(const FilterSet& set) { return Engine(Builder().build(set)); }

// Includes conditional selectors; the pages where they must not apply get them back as
// generic_exceptions.
std::span<const std::string_view> Engine::generic_selectors() const noexcept { return d_->generic_views; }

bool Engine::is_generic_selector(std::string_view selector) const noexcept {
    const auto& v = d_->selector_views;
    const auto it = std::lower_bound(v.begin(), v.end(), selector);
    return it != v.end() && *it == selector && d_->selector_flags[static_cast<std::size_t>(it - v.begin())] != 0;
}

std::size_t Engine::selector_count() const noexcept { return d_->selectors.size(); }
// The number of distinct keys in the hiding index, the empty key included when present.
std::size_t Engine::host_count() const noexcept { return d_->keys.size(); }

// Example for site filters: given "a.com,~b.a.com##.ad", a page on b.a.com gathers both the
// Include and the Exclude entry of that filter, so .ad is not hidden there, while x.a.com gets it.
PageHiding Engine::hide_selectors(std::string_view page_url) const {
    const Data& d = *d_;
    PageHiding out;

    std::string href;
    std::string host;
    std::size_t host_begin = 0;
    std::size_t host_end = 0;
    // An address that does not parse keeps its raw text and an empty host, so only the empty key
    // and unindexed exceptions can apply.
    if (auto parsed = sf::url::Url::parse(page_url)) {
        href = parsed->href();
        // No real host is longer than DNS allows; a longer one gets no site filters
        // rather than a look-up per label.
        if (auto h = parsed->host(); h && !h->empty() && h->size() <= kMaxHostLength) {
            host.assign(*h);
            // When the host is not found in the text, both bounds stay 0.
            if (const std::size_t at = host_position(href, host); at != std::string::npos) {
                host_begin = at;
                host_end = at + host.size();
            }
            // "example.com." is the same site as "example.com".
            if (host.size() > 1 && host.back() == '.') host.pop_back();
        }
    } else {
        href.assign(page_url);
    }
    std::vector<std::string_view> keys;
    std::string key_storage;
    detail::host_keys(host, keys, key_storage);

    // Exceptions that switch hiding off for the whole page.
    CosmeticSwitches switches = 0;
    if (!d.exceptions.empty()) {
        // Lower-cased once for every exception not marked match-case.
        const std::string lowered = lower_ascii(href);
        // Entity sites are matched against the page's entity keys, plain sites by host
        // containment.
        auto covers = [&](Range r) {
            for (std::uint32_t i = 0; i < r.count; ++i) {
                const std::string_view dom = d.text(d.exception_domains[r.begin + i]);
                if (detail::is_entity(dom)) {
                    if (std::find(keys.begin(), keys.end(), dom) != keys.end()) return true;
                } else if (detail::host_is_within(host, dom)) {
                    return true;
                }
            }
            return false;
        };
        auto consider = [&](std::uint32_t id) {
            const auto& e = d.exceptions[id];
            // Skips exceptions that would add no new switch bits.
            if ((switches | e.switches) == switches) return;
            // For the page itself every request is first-party.
            if (e.party == static_cast<std::uint8_t>(Party::Third)) return;
            if (e.domains.count != 0 && !covers(e.domains)) return;
            if (e.excluded.count != 0 && covers(e.excluded)) return;
            const detail::PatternAnchors anchors{(e.flags & detail::kHostAnchor) != 0,
                                                 (e.flags & detail::kLeftAnchor) != 0,
                                                 (e.flags & detail::kRightAnchor) != 0};
            const std::string_view subject = (e.flags & detail::kMatchCase) != 0 ? std::string_view(href)
                                                                                 : std::string_view(lowered);
            if (detail::pattern_matches(d.text(e.pattern), anchors, subject, host_begin, host_end)) {
                switches |= e.switches;
            }
        };
        // Exceptions filed under any of the page's keys are tried, then those filed nowhere.
        for (auto k : keys) {
            const auto it = d.exception_key_index.find(k);
            if (it == d.exception_key_index.end()) continue;
            const Range r = d.exception_key_entries[it->second];
            for (std::uint32_t i = 0; i < r.count; ++i) consider(d.exception_entries[r.begin + i]);
        }
        for (auto id : d.unindexed_exceptions) consider(id);
    }
    // $elemhide switches off every kind of hiding: no site selectors and no generic ones.
    if ((switches & cosmetic_switch::elemhide) != 0) {
        out.generic = false;
        return out;
    }
    if ((switches & cosmetic_switch::generichide) != 0) out.generic = false;

    std::vector<std::uint32_t> include, exclude, exclude_generic, unhide;
    // (selector, key rank): the host's own key ranks first, the empty key last.
    std::vector<std::pair<std::uint32_t, std::size_t>> unhide_at, rehide_at;
    // Rank is the key's position, so a smaller rank means a more specific key; the empty key gets
    // the largest rank.
    auto gather = [&](std::string_view k, std::size_t rank) {
        const auto it = d.key_index.find(k);
        if (it == d.key_index.end()) return;
        const Range r = d.key_entries[it->second];
        for (std::uint32_t i = 0; i < r.count; ++i) {
            const std::uint32_t e = d.entries[r.begin + i];
            const std::uint32_t value = e & kValueMask;
            switch (static_cast<detail::EntryKind>(e >> kKindShift)) {
                case detail::EntryKind::Include: include.push_back(value); break;
                case detail::EntryKind::Exclude: exclude.push_back(value); break;
                case detail::EntryKind::ExcludeGeneric: exclude_generic.push_back(value); break;
                case detail::EntryKind::Unhide:
                    if ((value & detail::kRehide) != 0) {
                        rehide_at.emplace_back(value & ~detail::kRehide, rank);
                    } else {
                        unhide_at.emplace_back(value, rank);
                    }
                    break;
            }
        }
    };
    for (std::size_t i = 0; i < keys.size(); ++i) gather(keys[i], i);
    // The empty key holds un-hides without sites, such as those of "~site#@#sel".
    gather({}, keys.size());
    // An exception shows its selector unless a more specific key names the page's site as
    // one it excludes.
    std::sort(rehide_at.begin(), rehide_at.end());
    for (const auto& [sel, rank] : unhide_at) {
        // Pairs sort by selector then rank, so this finds the most specific re-hide of the
        // selector. Example: for "a.com,~b.a.com#@#.ad" on b.a.com the re-hide has rank 0 and the
        // un-hide rank 1, so .ad stays hidden.
        const auto it = std::lower_bound(rehide_at.begin(), rehide_at.end(), std::pair<std::uint32_t, std::size_t>(sel, 0));
        if (it != rehide_at.end() && it->first == sel && it->second < rank) continue;
        unhide.push_back(sel);
    }
    sort_unique(unhide);

    // $specifichide skips every site selector; the rest are included filters minus excluded
    // filters minus un-hidden selectors.
    if ((switches & cosmetic_switch::specifichide) == 0 && !include.empty()) {
        sort_unique(exclude);
        std::vector<std::uint32_t> ids;
        ids.reserve(include.size());
        for (auto f : include) {
            if (std::binary_search(exclude.begin(), exclude.end(), f)) continue;
            const std::uint32_t sel = d.specific[f];
            if (std::binary_search(unhide.begin(), unhide.end(), sel)) continue;
            ids.push_back(sel);
        }
        sort_unique(ids);
        out.selectors.reserve(ids.size());
        for (auto id : ids) out.selectors.push_back(d.selector_views[id]);
    }

    // Generic selectors to withhold on this page: the un-hidden ones that are generic, plus
    // conditional ones whose every conditional filter excludes this site and that have no
    // unconditional filter.
    if (out.generic) {
        std::vector<std::uint32_t> ids;
        for (auto sel : unhide) {
            if (d.selector_flags[sel] != 0) ids.push_back(sel);
        }
        if (!exclude_generic.empty()) {
            // Filter ids are de-duplicated first, so a filter excluding both "a.com" and "x.a.com"
            // counts once on x.a.com.
            sort_unique(exclude_generic);
            std::vector<std::uint32_t> sels;
            sels.reserve(exclude_generic.size());
            for (auto f : exclude_generic) sels.push_back(d.conditional_generic[f]);
            std::sort(sels.begin(), sels.end());
            // A selector stays on while one of its filters still applies here.
            for (std::size_t i = 0; i < sels.size();) {
                std::size_t j = i;
                while (j < sels.size() && sels[j] == sels[i]) ++j;
                const std::uint32_t sel = sels[i];
                // Example: with "~a.com##.ad" and "~b.com##.ad", a page on a.com finds one
                // exclusion against a count of 2, so .ad still applies there.
                if ((d.selector_flags[sel] & Data::kUnconditional) == 0 && j - i == d.conditional_count[sel]) {
                    ids.push_back(sel);
                }
                i = j;
            }
        }
        sort_unique(ids);
        out.generic_exceptions.reserve(ids.size());
        for (auto id : ids) out.generic_exceptions.push_back(d.selector_views[id]);
    }
    return out;
}

}  // namespace sf::blocker::filters
