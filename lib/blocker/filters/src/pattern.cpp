/*
 * Splits a filter pattern at each "*" into literal parts and looks for those parts in order along
 * the address, taking each at its leftmost place, with "^" standing for a separator or for the
 * end. A host anchor tries each label start inside the host span. Otherwise matching starts at
 * position zero and is pinned there only under a left anchor. A right anchor requires the last
 * part to end exactly at the address end.
 */
#include "pattern.hpp"

#include <vector>

namespace sf::blocker::filters::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Matches one "*"-free part at `pos`; the end of the match or npos. "^" matches a
// separator, or nothing at the very end of the address.
std::size_t match_part_at(std::string_view part, std::string_view s, std::size_t pos) {
    for (char pc : part) {
        if (pc == '^') {
            // A "^" at the end consumes nothing, so "example.com^" still matches an address that
            // ends right after "com".
            if (pos == s.size()) continue;
            if (!is_separator(s[pos])) return npos;
            ++pos;
            continue;
        }
        if (pos >= s.size() || s[pos] != pc) return npos;
        ++pos;
    }
    return pos;
}

bool match_from(const std::vector<std::string_view>& parts, bool right_anchor, std::string_view s,
                std::size_t pos, bool anchored_start) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool anchored = i == 0 && anchored_start;
        if (i + 1 == parts.size() && right_anchor) {
            if (anchored) return match_part_at(part, s, pos) == s.size();
            // The leftmost match of the last part need not end at the address end, so every start
            // is tried: for "a*b|" against "xbyb", "b" at 1 ends at 2 and fails, but at 3 it ends
            // at 4, the size.
            for (std::size_t p = pos; p <= s.size(); ++p) {
                if (match_part_at(part, s, p) == s.size()) return true;
            }
            return false;
        }
        if (anchored) {
            const std::size_t end = match_part_at(part, s, pos);
            if (end == npos) return false;
            pos = end;
            continue;
        }
        // The leftmost match of each part leaves the most room for the parts after it.
        bool found = false;
        for (std::size_t p = pos; p <= s.size(); ++p) {
            const std::size_t end = match_part_at(part, s, p);
            if (end != npos) {
                pos = end;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool pattern_matches(std::string_view pattern, PatternAnchors anchors, std::string_view url,
                     std::size_t host_begin, std::size_t host_end) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t star = pattern.find('*', start);
        // Adjacent stars give empty parts, which match anywhere; an empty pattern gives one empty
        // part.
        parts.push_back(pattern.substr(start, star == npos ? npos : star - start));
        if (star == npos) break;
        start = star + 1;
    }
    if (anchors.host) {
        if (host_begin >= host_end || host_end > url.size()) return false;
        for (std::size_t p = host_begin; p < host_end; ++p) {
            // Only the host start or a position just after a dot is tried, so "||ample.com" does
            // not match the host "example.com".
            if (p != host_begin && url[p - 1] != '.') continue;
            if (match_from(parts, anchors.right, url, p, true)) return true;
        }
        return false;
    }
    return match_from(parts, anchors.right, url, 0, anchors.left);
}

}  // namespace sf::blocker::filters::detail
