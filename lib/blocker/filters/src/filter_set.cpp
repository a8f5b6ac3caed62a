/*
 * Collects parsed filters into a FilterSet: network and plain hiding filters are stored, other
 * cosmetic kinds are only counted, and the source text of each stored line can be kept in one
 * shared string. "$badfilter" lines are not stored; their cancelled line's hash goes into a set,
 * and is_cancelled compares each network filter's line hash against it, so the order in which the
 * two lines arrive does not matter. add_filter_list cuts text into lines, evaluates
 * "!#if"/"!#else"/"!#endif" blocks with Condition, and passes active lines to add_filter, which
 * calls add_line and updates the running ListStats; it returns only what that one call added.
 */
#include <sf/blocker/filters/filter_set.hpp>

#include <limits>

namespace sf::blocker::filters {
namespace {

// The same blank set as the filter parser's trim, so the text hashed here matches what was parsed.
std::string_view trim_line(std::string_view s) noexcept {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// 64-bit FNV-1a over a then b; hashing two views gives the same value as hashing their
// concatenation, which lets cancelled_line_key hash "pattern$" plus rebuilt options without
// joining them.
std::uint64_t fnv1a(std::string_view a, std::string_view b = {}) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : a) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    for (char c : b) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

// The line a "$badfilter" line names: the same line without that option.
std::uint64_t cancelled_line_key(std::string_view line) {
    const std::size_t dollar = line.rfind('$');
    if (dollar == std::string_view::npos) return fnv1a(line);
    std::string options;
    std::string_view rest = line.substr(dollar + 1);
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view option = rest.substr(0, comma);
        // Compared exactly as written, with no case folding or trimming.
        if (option != "badfilter") {
            if (!options.empty()) options.push_back(',');
            options.append(option);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (options.empty()) return fnv1a(line.substr(0, dollar));
    return fnv1a(line.substr(0, dollar + 1), options);
}

// "!#if" conditions of uBlock-style lists. No platform token holds for this engine, so
// every name is false; "!", "&&", "||" and parentheses combine them.
class Condition {
public:
    // Keeps a view, so the text must outlive the object.
    explicit Condition(std::string_view text) : s_(text) {}
    // Text after a complete expression is ignored. As every name is false, "!#if !ext_ublock" is
    // true and "!#if (a || !b) && c" is false.
    bool evaluate() {
        const bool v = parse_or();
        return v;
    }

private:
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    // Each level reads at most 1000 operators. The right operand is parsed before "|| v" so its
    // text is always consumed; writing "v || parse_and()" would skip parsing it and leave pos_ in
    // the middle of the expression.
    bool parse_or() {
        bool v = parse_and();
        for (int guard = 0; guard < 1000; ++guard) {
            skip();
            if (s_.substr(pos_, 2) != "||") break;
            pos_ += 2;
            v = parse_and() || v;
        }
        return v;
    }
    // Same shape as parse_or; "parse_unary() && v" keeps the right operand always parsed.
    bool parse_and() {
        bool v = parse_unary();
        for (int guard = 0; guard < 1000; ++guard) {
            skip();
            if (s_.substr(pos_, 2) != "&&") break;
            pos_ += 2;
            v = parse_unary() && v;
        }
        return v;
    }
    bool parse_unary() {
        skip();
        // depth_ bounds the recursion through "!" and "(" at 64; past that, or at the end of the
        // text, the result is false without consuming anything.
        if (++depth_ > 64 || pos_ >= s_.size()) return false;
        bool v = false;
        if (s_[pos_] == '!') {
            ++pos_;
            v = !parse_unary();
        } else if (s_[pos_] == '(') {
            ++pos_;
            v = parse_or();
            skip();
            // A missing ")" is tolerated.
            if (pos_ < s_.size() && s_[pos_] == ')') ++pos_;
        } else {
            // A name runs up to a blank, a bracket or an operator character; its value is false
            // whatever it says.
            while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t' && s_[pos_] != ')' &&
                   s_[pos_] != '&' && s_[pos_] != '|' && s_[pos_] != '!' && s_[pos_] != '(') {
                ++pos_;
            }
            v = false;
        }
        --depth_;
        return v;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

ListStats& ListStats::operator+=(const ListStats& o) noexcept {
    network += o.network;
    cosmetic += o.cosmetic;
    set_aside += o.set_aside;
    badfilter += o.badfilter;
    excluded += o.excluded;
    invalid += o.invalid;
    inactive += o.inactive;
    return *this;
}

FilterSet::FilterSet(bool keep_source) : keep_source_(keep_source) {}

// Each stored filter gets one span, pushed right after the filter itself, so span i belongs to
// filter i. Offsets are 32-bit: once the kept text would pass that limit, the span (0, 0) keeps
// the indexes aligned and the line reads back as empty.
void FilterSet::keep_source(std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans, std::string_view line) {
    if (!keep_source_) return;
    constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
    if (source_text_.size() + line.size() > limit) {
        spans.emplace_back(0, 0);
        return;
    }
    spans.emplace_back(static_cast<std::uint32_t>(source_text_.size()), static_cast<std::uint32_t>(line.size()));
    source_text_.append(line);
}

// The trimmed line is what is parsed, hashed and kept. Cosmetic kinds other than Hide (style,
// scriptlet, HTML, procedural) are reported as set aside and dropped.
std::expected<FilterSet::Added, ParseError> FilterSet::add_line(std::string_view line, const ParseOptions& options) {
    line = trim_line(line);
    auto parsed = parse_filter(line, options);
    if (!parsed) return std::unexpected(parsed.error());
    if (auto* n = std::get_if<NetworkFilter>(&*parsed)) {
        if (n->badfilter) {
            cancelled_.insert(cancelled_line_key(line));
            return Added::Badfilter;
        }
        network_.push_back(std::move(*n));
        // network_keys_ runs parallel to network_, so is_cancelled can look up filter i by its
        // position.
        network_keys_.push_back(fnv1a(line));
        keep_source(network_source_, line);
        return Added::Network;
    }
    auto& c = std::get<CosmeticFilter>(*parsed);
    if (c.kind != CosmeticKind::Hide) return Added::SetAside;
    cosmetic_.push_back(std::move(c));
    keep_source(cosmetic_source_, line);
    return Added::Cosmetic;
}

// Excluded lines have their own counter; errors that is_not_a_filter accepts are not counted at
// all; every other error counts as invalid.
std::expected<void, ParseError> FilterSet::add_filter(std::string_view line, const ParseOptions& options) {
    auto added = add_line(line, options);
    if (!added) {
        if (added.error() == ParseError::Excluded) {
            ++stats_.excluded;
        } else if (!is_not_a_filter(added.error())) {
            ++stats_.invalid;
        }
        return std::unexpected(added.error());
    }
    switch (*added) {
        case Added::Network: ++stats_.network; break;
        case Added::Cosmetic: ++stats_.cosmetic; break;
        case Added::SetAside: ++stats_.set_aside; break;
        case Added::Badfilter: ++stats_.badfilter; break;
    }
    return {};
}

// Counters are compared before and after, so the result covers this text only while stats_ keeps
// the running totals.
ListStats FilterSet::add_filter_list(std::string_view text, const ParseOptions& options) {
    const ListStats before = stats_;
    // Each open "!#if": whether its branch applies, and whether the enclosing one does.
    std::vector<std::pair<bool, bool>> blocks;
    auto active = [&] { return blocks.empty() || blocks.back().first; };

    std::size_t start = 0;
    // "start < size" keeps a final newline from producing one more empty line; a "\r" before each
    // "\n" is removed by trim_line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim_line(text.substr(start, end - start));
        start = end + 1;

        // The text after "!#if" goes to Condition; a bare "!#if" has an empty condition, which
        // evaluates to false.
        if (line.starts_with("!#if ") || line == "!#if") {
            const bool outer = active();
            // A block inside an inactive block stays inactive whatever its own condition says.
            blocks.emplace_back(outer && Condition(line.substr(4)).evaluate(), outer);
            continue;
        }
        if (line == "!#else" || line.starts_with("!#else ")) {
            // The branch flips only when the enclosing block is active, so an "!#else" inside a
            // skipped block stays skipped.
            if (!blocks.empty()) blocks.back().first = blocks.back().second && !blocks.back().first;
            continue;
        }
        if (line == "!#endif" || line.starts_with("!#endif ")) {
            // An unmatched "!#endif" is ignored; an "!#if" never closed stays in effect until the
            // end of the text.
            if (!blocks.empty()) blocks.pop_back();
            continue;
        }
        if (!active()) {
            // Only lines that would be filters count; blank lines and "!" comments do not.
            if (!line.empty() && line.front() != '!') ++stats_.inactive;
            continue;
        }
        (void)add_filter(line, options);
    }

    ListStats added;
    added.network = stats_.network - before.network;
    added.cosmetic = stats_.cosmetic - before.cosmetic;
    added.set_aside = stats_.set_aside - before.set_aside;
    added.badfilter = stats_.badfilter - before.badfilter;
    added.excluded = stats_.excluded - before.excluded;
    added.invalid = stats_.invalid - before.invalid;
    added.inactive = stats_.inactive - before.inactive;
    return added;
}

// Empty for indexes past the end, which is every index when the source is not kept.
std::string_view FilterSet::network_source(std::size_t index) const noexcept {
    if (index >= network_source_.size()) return {};
    const auto [off, len] = network_source_[index];
    return std::string_view(source_text_).substr(off, len);
}

std::string_view FilterSet::cosmetic_source(std::size_t index) const noexcept {
    if (index >= cosmetic_source_.size()) return {};
    const auto [off, len] = cosmetic_source_[index];
    return std::string_view(source_text_).substr(off, len);
}

// Checks the set first, so lists without any $badfilter skip the hash look-up.
bool FilterSet::is_cancelled(std::size_t network_index) const noexcept {
    if (cancelled_.empty() || network_index >= network_keys_.size()) return false;
    return cancelled_.contains(network_keys_[network_index]);
}

}  // namespace sf::blocker::filters
