/*
 * Checks that a pattern lies in WebKit's url-filter regex subset, and translates JavaScript
 * regular expressions into lists of such patterns. Translation runs in three stages. JsRegexParser
 * builds a tree of Nodes (characters as 128-bit sets, groups holding alternatives, line anchors).
 * Expander multiplies the alternatives out into flat sequences, stopping at a variant limit.
 * emit_seq writes each sequence back as text. Each written variant is then run through the subset
 * checker, and one failure rejects the whole translation.
 */
#include "webkit_regex.hpp"

#include <sf/blocker/filters/content_rules.hpp>

#include <bitset>

namespace sf::blocker::filters {
namespace {

bool is_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Checks a pattern the way WebKit's URL filter parser (on top of YARR) reads it, and a
// little stricter where YARR's leniency ("{" as a literal, lazy quantifiers) is never
// needed.
class SubsetChecker {
public:
    explicit SubsetChecker(std::string_view s) : s_(s) {}

    // Non-ASCII bytes, control bytes and DEL are refused outright. A leading "^" is skipped as the
    // only allowed start anchor, so a lone "^" fails because no term follows it.
    bool check() {
        if (s_.empty()) return false;
        for (char c : s_) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80 || u < 0x20 || u == 0x7f) return false;
        }
        if (s_.front() == '^') pos_ = 1;
        bool any = false;
        if (!sequence(0, any)) return false;
        return pos_ == s_.size() && any;
    }

private:
    // Reads terms until ")" or the end, leaving pos_ on the ")" for the caller. `quantifiable`
    // says whether the previous term may take "*", "+" or "?", so a leading "*" or "a**" fails;
    // `any` reports that a term was seen, so "()" fails.
    bool sequence(int depth, bool& any) {
        bool quantifiable = false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            // A ")" closes only a nested sequence; at depth 0, as in "a)", it fails.
            if (c == ')') return depth > 0 && any;
            if (c == '$') {
                // The end assertion must be the last term of the whole expression.
                if (depth != 0 || pos_ + 1 != s_.size() || !any) return false;
                ++pos_;
                return true;
            }
            switch (c) {
                // Alternation, "^" after the start, braces and a stray "]" are all outside the
                // accepted subset.
                case '|':
                case '^':
                case '{':
                case '}':
                case ']':
                    return false;
                case '*':
                case '+':
                case '?':
                    if (!quantifiable) return false;
                    ++pos_;
                    quantifiable = false;
                    continue;
                case '.':
                    ++pos_;
                    break;
                case '\\':
                    // Only punctuation may be escaped: "\." passes, "\d" and "\b" fail. The escape
                    // and its character are consumed as one term.
                    if (pos_ + 1 >= s_.size() || is_alnum(s_[pos_ + 1])) return false;
                    pos_ += 2;
                    break;
                case '[':
                    if (!char_class()) return false;
                    break;
                case '(': {
                    ++pos_;
                    // Of the "(?" forms only the non-capturing "(?:" is accepted.
                    if (pos_ < s_.size() && s_[pos_] == '?') {
                        if (s_.substr(pos_, 2) != "?:") return false;
                        pos_ += 2;
                    }
                    // Nesting is capped at 32 levels, which bounds the recursion.
                    if (depth >= 32) return false;
                    bool inner = false;
                    if (!sequence(depth + 1, inner) || !inner) return false;
                    if (pos_ >= s_.size() || s_[pos_] != ')') return false;
                    ++pos_;
                    break;
                }
                default:
                    ++pos_;
                    break;
            }
            quantifiable = true;
            any = true;
        }
        // Reaching the end inside a group means its ")" is missing.
        return depth == 0;
    }

    // Returns the byte value of one class member, consuming it, or -1. An unescaped "[" is
    // refused; the caller's loop stops at "]", and its range test keeps "]" from being an
    // endpoint.
    int class_atom() {
        if (pos_ >= s_.size()) return -1;
        const char c = s_[pos_];
        if (c == '\\') {
            if (pos_ + 1 >= s_.size() || is_alnum(s_[pos_ + 1])) return -1;
            pos_ += 2;
            return static_cast<unsigned char>(s_[pos_ - 1]);
        }
        if (c == '[' || c == ']') return -1;
        ++pos_;
        return static_cast<unsigned char>(c);
    }

    // A "^" right after "[" negates. A "-" before "]" is a literal, so "[a-]" holds "a" and "-".
    // Descending ranges such as "[z-a]" fail, as do "[]" and "[^]".
    bool char_class() {
        ++pos_;  // "["
        if (pos_ < s_.size() && s_[pos_] == '^') ++pos_;
        int items = 0;
        while (pos_ < s_.size() && s_[pos_] != ']') {
            const int lo = class_atom();
            if (lo < 0) return false;
            if (pos_ + 1 < s_.size() && s_[pos_] == '-' && s_[pos_ + 1] != ']') {
                ++pos_;
                const int hi = class_atom();
                if (hi < lo) return false;
            }
            ++items;
        }
        // Running out of input before "]" or a class with no members fails.
        if (pos_ >= s_.size() || items == 0) return false;
        ++pos_;  // "]"
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

// The whole pattern must be consumed by the checker for it to count.
bool is_content_blocker_regex(std::string_view pattern) { return SubsetChecker(pattern).check(); }

namespace detail {
namespace {

using Bits = std::bitset<128>;

struct Node;
using Seq = std::vector<Node>;

// Stands for an unbounded maximum in Node::max, as from "*", "+" or "{n,}".
constexpr int kInfinite = -1;

// Set nodes match one character from `set`; Group nodes hold alternative sequences; Bol and Eol
// are "^" and "$". min and max give the repeat count, 1 and 1 meaning no quantifier.
struct Node {
    enum class Kind : std::uint8_t { Set, Group, Bol, Eol };
    Kind kind = Kind::Set;
    Bits set;
    std::vector<Seq> alts;
    int min = 1;
    int max = 1;
};

Bits range_bits(int lo, int hi) {
    Bits b;
    for (int c = lo; c <= hi; ++c) b.set(static_cast<std::size_t>(c));
    return b;
}
Bits char_bits(int c) {
    Bits b;
    b.set(static_cast<std::size_t>(c));
    return b;
}
const Bits& all_bits() {
    // Codes 1 to 127: complements such as "\D" and negated classes are taken within this range, so
    // NUL never enters a set.
    static const Bits b = range_bits(1, 127);
    return b;
}
Bits digit_bits() { return range_bits('0', '9'); }
Bits word_bits() { return range_bits('0', '9') | range_bits('A', 'Z') | range_bits('a', 'z') | char_bits('_'); }
Bits space_bits() { return range_bits(9, 13) | char_bits(' '); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Recursive-descent parser of JavaScript regex syntax into Nodes. Anything WebKit cannot express
// gives none rather than an approximation.
class JsRegexParser {
public:
    explicit JsRegexParser(std::string_view s) : s_(s) {}

    std::optional<std::vector<Seq>> parse() {
        auto alts = alternatives(0);
        // The whole input must be consumed, so a stray top-level ")" fails.
        if (!alts || pos_ != s_.size()) return std::nullopt;
        return alts;
    }

private:
    std::optional<std::vector<Seq>> alternatives(int depth) {
        // Nesting deeper than 32 groups fails.
        if (depth > 32) return std::nullopt;
        // Starts with one empty alternative and opens a new one at each "|", so "a|" gives the
        // alternatives "a" and an empty one.
        std::vector<Seq> alts(1);
        while (pos_ < s_.size() && s_[pos_] != ')') {
            if (s_[pos_] == '|') {
                ++pos_;
                alts.emplace_back();
                continue;
            }
            auto node = atom(depth);
            if (!node) return std::nullopt;
            if (!quantifier(*node)) return std::nullopt;
            alts.back().push_back(std::move(*node));
        }
        return alts;
    }

    // An escape outside or inside a class: a set of characters, or none when WebKit has
    // nothing like it.
    std::optional<Bits> escape(bool in_class) {
        // A trailing backslash with nothing after it fails.
        if (pos_ >= s_.size()) return std::nullopt;
        const char e = s_[pos_++];
        switch (e) {
            case 'd': return digit_bits();
            case 'D': return all_bits() & ~digit_bits();
            case 'w': return word_bits();
            case 'W': return all_bits() & ~word_bits();
            case 's': return space_bits();
            case 'S': return all_bits() & ~space_bits();
            case 'n': return char_bits('\n');
            case 'r': return char_bits('\r');
            case 't': return char_bits('\t');
            case 'f': return char_bits('\f');
            case 'v': return char_bits('\v');
            // Inside a class "\b" is the backspace character; outside it is a word boundary, which
            // has no counterpart.
            case 'b':
                if (in_class) return char_bits('\b');
                return std::nullopt;  // word boundary
            case 'x': {
                if (pos_ + 2 > s_.size()) return std::nullopt;
                const int h = hex_value(s_[pos_]);
                const int l = hex_value(s_[pos_ + 1]);
                // "\x41" gives 4*16+1 = 65. A value of zero or of 128 and above fails.
                if (h < 0 || l < 0 || h * 16 + l == 0 || h * 16 + l >= 128) return std::nullopt;
                pos_ += 2;
                return char_bits(h * 16 + l);
            }
            case 'u': {
                if (pos_ + 4 > s_.size()) return std::nullopt;
                int v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hex_value(s_[pos_ + static_cast<std::size_t>(i)]);
                    if (h < 0) return std::nullopt;
                    v = v * 16 + h;
                }
                if (v == 0 || v >= 128) return std::nullopt;
                pos_ += 4;
                return char_bits(v);
            }
            default:
                // Back-references, "\B", "\c", "\k", "\p" and the like have no counterpart.
                if (is_alnum(e) || static_cast<unsigned char>(e) >= 0x80) return std::nullopt;
                // Punctuation escapes stand for themselves: "\." is the character ".".
                return char_bits(static_cast<unsigned char>(e));
        }
    }

    // Builds the class as one Set node. A range needs single-character endpoints, so "[\d-z]"
    // fails. The endpoint values are recovered by scanning the one-bit sets.
    std::optional<Node> char_class() {
        ++pos_;  // "["
        bool negated = false;
        if (pos_ < s_.size() && s_[pos_] == '^') {
            negated = true;
            ++pos_;
        }
        Bits bits;
        bool empty = true;
        while (pos_ < s_.size() && s_[pos_] != ']') {
            empty = false;
            auto lo = class_atom();
            if (!lo) return std::nullopt;
            // As in the checker, a "-" followed by "]" is a literal, not a range.
            if (pos_ + 1 < s_.size() && s_[pos_] == '-' && s_[pos_ + 1] != ']') {
                ++pos_;
                auto hi = class_atom();
                if (!hi || lo->count() != 1 || hi->count() != 1) return std::nullopt;
                int a = 0;
                int b = 0;
                for (int c = 0; c < 128; ++c) {
                    if (lo->test(static_cast<std::size_t>(c))) a = c;
                    if (hi->test(static_cast<std::size_t>(c))) b = c;
                }
                if (b < a) return std::nullopt;
                bits |= range_bits(a, b);
            } else {
                bits |= *lo;
            }
        }
        if (pos_ >= s_.size()) return std::nullopt;
        ++pos_;  // "]"
        // Negation is taken within all_bits, so a negated class never gains NUL.
        if (negated) bits = all_bits() & ~bits;
        // "[]" fails; "[^]" stays and becomes every character from 1 to 127.
        if (empty && !negated) return std::nullopt;  // "[]" matches nothing
        Node n;
        n.set = bits;
        return n;
    }

    std::optional<Bits> class_atom() {
        // The caller guarantees pos_ < size: the class loop checks it, and the range test checks
        // pos_ + 1 < size before stepping over "-".
        const char c = s_[pos_];
        if (c == '\\') {
            ++pos_;
            return escape(true);
        }
        if (static_cast<unsigned char>(c) >= 0x80 || c == 0) return std::nullopt;
        ++pos_;
        return char_bits(static_cast<unsigned char>(c));
    }

    std::optional<Node> atom(int depth) {
        // alternatives() calls this only with pos_ < size and on a character other than ")" or
        // "|".
        const char c = s_[pos_];
        Node n;
        switch (c) {
            case '^':
                ++pos_;
                n.kind = Node::Kind::Bol;
                return n;
            case '$':
                ++pos_;
                n.kind = Node::Kind::Eol;
                return n;
            case '.':
                ++pos_;
                // As in JavaScript, "." leaves out line feed and carriage return.
                n.set = all_bits() & ~(char_bits('\n') | char_bits('\r'));
                return n;
            case '[':
                return char_class();
            case '(': {
                ++pos_;
                if (pos_ < s_.size() && s_[pos_] == '?') {
                    if (s_.substr(pos_, 2) == "?:") {
                        pos_ += 2;
                    } else if (s_.substr(pos_, 2) == "?<" && pos_ + 2 < s_.size() && s_[pos_ + 2] != '=' &&
                               s_[pos_ + 2] != '!') {
                        const std::size_t close = s_.find('>', pos_);
                        if (close == std::string_view::npos) return std::nullopt;
                        pos_ = close + 1;  // a named group is still just a group
                    } else {
                        return std::nullopt;  // look-around
                    }
                }
                auto alts = alternatives(depth + 1);
                if (!alts || pos_ >= s_.size() || s_[pos_] != ')') return std::nullopt;
                ++pos_;
                n.kind = Node::Kind::Group;
                n.alts = std::move(*alts);
                return n;
            }
            case '\\': {
                ++pos_;
                auto bits = escape(false);
                if (!bits) return std::nullopt;
                n.set = *bits;
                return n;
            }
            case '*':
            case '+':
            case '?':
                return std::nullopt;  // nothing to repeat
            case '{':
                // A "{" that would be a valid quantifier with nothing before it fails. Any other
                // "{", as in "{x", is a literal.
                if (braces_quantifier_at(pos_)) return std::nullopt;
                ++pos_;
                n.set = char_bits('{');
                return n;
            default:
                if (static_cast<unsigned char>(c) >= 0x80 || c == 0) return std::nullopt;
                ++pos_;
                n.set = char_bits(static_cast<unsigned char>(c));
                return n;
        }
    }

    // "{n}", "{n,}" or "{n,m}" at `p`; the numbers when it is one.
    bool read_braces(std::size_t p, int& lo, int& hi, std::size_t& end) const {
        // Reads from `p` without moving pos_, so callers can probe. Digits stop being read once
        // the value passes 100000, which keeps it from overflowing. "{,3}" has no first number and
        // is not a quantifier; "{4,2}" is refused.
        if (p >= s_.size() || s_[p] != '{') return false;
        ++p;
        auto number = [&](int& v) {
            const std::size_t start = p;
            v = 0;
            while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
                if (v > 100000) return false;
                v = v * 10 + (s_[p] - '0');
                ++p;
            }
            return p > start;
        };
        if (!number(lo)) return false;
        hi = lo;
        if (p < s_.size() && s_[p] == ',') {
            ++p;
            hi = kInfinite;
            // "{2,}" keeps hi at kInfinite; "{2,x}" is not a quantifier.
            if (p < s_.size() && s_[p] != '}' && !number(hi)) return false;
        }
        if (p >= s_.size() || s_[p] != '}') return false;
        end = p + 1;
        return hi == kInfinite || hi >= lo;
    }
    bool braces_quantifier_at(std::size_t p) const {
        int lo = 0;
        int hi = 0;
        std::size_t end = 0;
        return read_braces(p, lo, hi, end);
    }

    // Returns true when no quantifier follows. Returns false only when an anchor is quantified, as
    // in "^*".
    bool quantifier(Node& n) {
        if (pos_ >= s_.size()) return true;
        int lo = 1;
        int hi = 1;
        const char c = s_[pos_];
        if (c == '*') {
            lo = 0;
            hi = kInfinite;
            ++pos_;
        } else if (c == '+') {
            lo = 1;
            hi = kInfinite;
            ++pos_;
        } else if (c == '?') {
            lo = 0;
            hi = 1;
            ++pos_;
        } else if (c == '{') {
            std::size_t end = 0;
            // "a{x}" is not a quantifier: "a" stays single and atom() reads the "{" next as a
            // literal.
            if (!read_braces(pos_, lo, hi, end)) return true;  // a literal "{" follows
            pos_ = end;
        } else {
            return true;
        }
        if (n.kind == Node::Kind::Bol || n.kind == Node::Kind::Eol) return false;
        // A trailing "?" (laziness) is consumed and dropped.
        if (pos_ < s_.size() && s_[pos_] == '?') ++pos_;  // laziness does not change what matches
        n.min = lo;
        n.max = hi;
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Turns parsed alternatives into flat sequences, each group in them keeping a single alternative.
// max_ caps the number of sequences at every step, and going over gives none.
class Expander {
public:
    explicit Expander(std::size_t max_variants) : max_(max_variants) {}

    std::optional<std::vector<Seq>> expand_alternatives(const std::vector<Seq>& alts) {
        std::vector<Seq> out;
        for (const auto& alt : alts) {
            auto v = expand_seq(alt);
            if (!v) return std::nullopt;
            for (auto& s : *v) out.push_back(std::move(s));
            if (out.size() > max_) return std::nullopt;
        }
        return out;
    }

private:
    // Cartesian product over the nodes: "(a|b)(c|d)" goes from one empty sequence to "a", "b",
    // then to "ac", "ad", "bc", "bd".
    std::optional<std::vector<Seq>> expand_seq(const Seq& seq) {
        std::vector<Seq> result(1);
        for (const auto& node : seq) {
            auto options = expand_node(node);
            if (!options) return std::nullopt;
            std::vector<Seq> next;
            for (const auto& r : result) {
                for (const auto& o : *options) {
                    Seq s = r;
                    s.insert(s.end(), o.begin(), o.end());
                    next.push_back(std::move(s));
                    if (next.size() > max_) return std::nullopt;
                }
            }
            result = std::move(next);
        }
        return result;
    }

    std::optional<std::vector<Seq>> expand_node(const Node& node) {
        // A non-group stays as one option and keeps its own quantifier.
        if (node.kind != Node::Kind::Group) return std::vector<Seq>{Seq{node}};
        auto inner = expand_alternatives(node.alts);
        if (!inner) return std::nullopt;
        // An unquantified group is dissolved: "(a|b)" becomes the options "a" and "b", spliced
        // into the surrounding sequence.
        if (node.min == 1 && node.max == 1) return inner;
        if (inner->size() == 1) {
            // A repeated empty group such as "(?:)*" matches only the empty string, so it is
            // dropped.
            if (inner->front().empty()) return std::vector<Seq>{Seq{}};
            Node group;
            group.kind = Node::Kind::Group;
            // One alternative keeps its quantifier as a group, so "(ab)+" stays "(ab)+".
            group.alts = {std::move(inner->front())};
            group.min = node.min;
            group.max = node.max;
            return std::vector<Seq>{Seq{std::move(group)}};
        }
        // "(a|bc)?" becomes the options "", "a" and "bc".
        if (node.min == 0 && node.max == 1) {
            std::vector<Seq> out{Seq{}};
            for (auto& s : *inner) out.push_back(std::move(s));
            return out;
        }
        // A repeated choice of single characters is a repeated class.
        Node merged;
        for (const auto& s : *inner) {
            // "(a|b|c)+" becomes the one set {a,b,c} repeated one or more times. "(ab|c)+" or
            // "(a+|b)+" cannot be merged and fail.
            if (s.size() != 1 || s[0].kind != Node::Kind::Set || s[0].min != 1 || s[0].max != 1) {
                return std::nullopt;
            }
            merged.set |= s[0].set;
        }
        merged.min = node.min;
        merged.max = node.max;
        return std::vector<Seq>{Seq{std::move(merged)}};
    }

    std::size_t max_;
};

// kMaxRepeat caps the copies a written-out "{m,n}" may take; kMaxLength caps the text of one
// variant.
constexpr std::size_t kMaxRepeat = 64;
constexpr std::size_t kMaxLength = 4096;

void append_class_char(std::string& out, int c) {
    const char ch = static_cast<char>(c);
    // These characters are special inside a class and are escaped there.
    if (ch == '\\' || ch == ']' || ch == '[' || ch == '^' || ch == '-') out.push_back('\\');
    out.push_back(ch);
}

// Writes the printable members (0x20 to 0x7e) of a set. Runs of three or more become a range:
// "abc" is written "a-c", while "ab" stays "ab".
void append_runs(std::string& out, const Bits& bits) {
    for (int c = 0x20; c < 0x7f;) {
        if (!bits.test(static_cast<std::size_t>(c))) {
            ++c;
            continue;
        }
        int end = c;
        while (end + 1 < 0x7f && bits.test(static_cast<std::size_t>(end + 1))) ++end;
        if (end - c >= 2) {
            append_class_char(out, c);
            out.push_back('-');
            append_class_char(out, end);
        } else {
            for (int x = c; x <= end; ++x) append_class_char(out, x);
        }
        c = end + 1;
    }
}

// A set as a url-filter atom. Control characters never occur in addresses, so they are
// left out of what is written.
bool append_set(std::string& out, const Bits& set) {
    Bits printable;
    for (int c = 0x20; c < 0x7f; ++c) printable.set(static_cast<std::size_t>(c));
    const Bits in = set & printable;
    const Bits out_of = printable & ~set;
    // A set with no printable character cannot be written, and the variant fails.
    if (in.none()) return false;
    // Every printable character means ".".
    if (out_of.none()) {
        out.push_back('.');
        return true;
    }
    // A single character is written as an escaped literal, with no brackets.
    if (in.count() == 1) {
        for (int c = 0x20; c < 0x7f; ++c) {
            if (in.test(static_cast<std::size_t>(c))) append_regex_literal(out, static_cast<char>(c));
        }
        return true;
    }
    // Whichever of the class and its complement is shorter to write.
    std::string positive = "[";
    append_runs(positive, in);
    std::string negative = "[^";
    append_runs(negative, out_of);
    // A tie prefers the positive form; the "]" is added after the choice. For "\D" the negative
    // "[^0-9" wins.
    out += positive.size() <= negative.size() ? positive : negative;
    out.push_back(']');
    return true;
}

bool emit_seq(std::string& out, const Seq& seq, bool top);

// A group is written as its only alternative inside parentheses. That alternative is not
// top-level, so an anchor in it fails the variant.
bool emit_atom(std::string& out, const Node& n) {
    if (n.kind == Node::Kind::Group) {
        out.push_back('(');
        if (!emit_seq(out, n.alts.front(), false)) return false;
        out.push_back(')');
        return true;
    }
    return append_set(out, n.set);
}

bool emit_seq(std::string& out, const Seq& seq, bool top) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const Node& n = seq[i];
        if (n.kind == Node::Kind::Bol) {
            // "^" is allowed only as the first node of a top-level sequence, and "$" only as the
            // last.
            if (!top || i != 0) return false;
            out.push_back('^');
            continue;
        }
        if (n.kind == Node::Kind::Eol) {
            if (!top || i + 1 != seq.size()) return false;
            out.push_back('$');
            continue;
        }
        // Groups that reach here must have one non-empty alternative, which is the form Expander
        // leaves.
        if (n.kind == Node::Kind::Group && (n.alts.size() != 1 || n.alts.front().empty())) return false;
        std::string atom;
        if (!emit_atom(atom, n)) return false;
        const int lo = n.min;
        const int hi = n.max;
        if (lo == 1 && hi == 1) {
            out += atom;
        } else if (lo == 0 && hi == 1) {
            out += atom + "?";
        } else if (lo == 0 && hi == kInfinite) {
            out += atom + "*";
        } else if (lo == 1 && hi == kInfinite) {
            out += atom + "+";
        } else {
            // Written out: "a{2,4}" is "aaa?a?", "a{3,}" is "aaa+".
            const std::size_t copies = static_cast<std::size_t>(hi == kInfinite ? lo : hi);
            if (copies > kMaxRepeat) return false;
            for (int k = 0; k < lo; ++k) {
                out += atom;
                if (hi == kInfinite && k + 1 == lo) out.push_back('+');
            }
            if (hi != kInfinite) {
                for (int k = lo; k < hi; ++k) out += atom + "?";
            }
        }
        // The length cap is checked after each node, so a long variant fails early.
        if (out.size() > kMaxLength) return false;
    }
    return true;
}

}  // namespace

void append_regex_literal(std::string& out, char c) {
    // Listed characters are written bare and everything else is escaped: "a" stays "a", "."
    // becomes "\.".
    const bool plain = is_alnum(c) || c == '-' || c == '_' || c == '/' || c == ':' || c == '=' || c == '&' ||
                       c == '%' || c == ',' || c == ';' || c == '@' || c == '~' || c == '!' || c == '\'' ||
                       c == '#' || c == '<' || c == '>' || c == '"' || c == '`' || c == ' ';
    if (!plain) out.push_back('\\');
    out.push_back(c);
}

std::optional<std::vector<std::string>> translate_regex(std::string_view js, std::size_t max_variants) {
    auto alts = JsRegexParser(js).parse();
    if (!alts) return std::nullopt;
    auto variants = Expander(max_variants).expand_alternatives(*alts);
    // A result with no variants is also none.
    if (!variants || variants->empty()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(variants->size());
    for (const auto& v : *variants) {
        std::string text;
        if (!emit_seq(text, v, true)) return std::nullopt;
        // The checker refuses an empty pattern or a lone "^", and both match everywhere, so they
        // become ".*". This covers "" and the empty alternative of "a|".
        if (text.empty() || text == "^") text = ".*";
        // Every variant must pass the subset checker, or the whole translation fails.
        if (!is_content_blocker_regex(text)) return std::nullopt;
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace detail
}  // namespace sf::blocker::filters
