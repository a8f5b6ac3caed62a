// Hosts: domains through IDNA (ICU's UTS #46), IPv4 in all its number forms, IPv6, and
// the opaque hosts of non-special URLs.

#include "tables.hpp"

#include "sf/base/text.hpp"
#include "sf/url/url.hpp"

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

namespace sf::url {
namespace detail {
namespace {

// ---------------------------------------------------------------------------------------
// IPv4

// Numbers above this are out of range for every position, so parsing saturates here
// instead of overflowing.
constexpr std::uint64_t kIpv4Saturate = std::uint64_t{1} << 40;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t v = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned d;
        if (radix == 16) {
            if (!is_ascii_hex(c)) return std::nullopt;
            d = static_cast<unsigned>(hex_value(c));
        } else {
            if (!is_ascii_digit(c)) return std::nullopt;
            d = c - '0';
            if (d >= radix) return std::nullopt;
        }
        v = v * radix + d;
        if (v > kIpv4Saturate) v = kIpv4Saturate;
    }
    return v;
}

bool ends_in_a_number(std::string_view s) noexcept {
    if (s.empty()) return false;
    if (s.back() == '.') {
        s.remove_suffix(1);
    }
    const std::size_t dot = s.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    // Every number, decimal, octal or hexadecimal, starts with a digit.
    if (last.empty() || !is_ascii_digit(static_cast<unsigned char>(last[0]))) return false;
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) {
            if (!is_ascii_digit(static_cast<unsigned char>(c))) {
                digits = false;
                break;
            }
        }
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) noexcept {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) return std::nullopt;
        const auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers[count++] = *n;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t k = 0; k + 1 < count; ++k) {
        if (numbers[k] > 255) return std::nullopt;
    }
    const std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t v = last;
    for (std::size_t k = 0; k + 1 < count; ++k) v += numbers[k] << (8 * (3 - k));
    return static_cast<std::uint32_t>(v);
}

void append_decimal(std::string& out, unsigned v) {
    char buf[12];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out += buf[--n];
}

void append_ipv4(std::string& out, std::uint32_t a) {
    for (int k = 3; k >= 0; --k) {
        append_decimal(out, (a >> (8 * k)) & 0xFF);
        if (k != 0) out += '.';
    }
}

// ---------------------------------------------------------------------------------------
// IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) noexcept {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const std::size_t n = in.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (p < n) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < n && is_ascii_hex(static_cast<unsigned char>(in[p]))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(in[p])));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < n) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (p >= n || !is_ascii_digit(static_cast<unsigned char>(in[p]))) return std::nullopt;
                while (p < n && is_ascii_digit(static_cast<unsigned char>(in[p]))) {
                    const int digit = in[p] - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = digit;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + digit;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p >= n) return std::nullopt;
        } else if (p < n) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[*compress + swaps - 1], address[piece]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    out += '[';
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        unsigned v = a[static_cast<std::size_t>(i)];
        char buf[4];
        int k = 0;
        do {
            buf[k++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v != 0);
        while (k > 0) out += buf[--k];
        if (i != 7) out += ':';
    }
    out += ']';
}

bool append_bracketed_ipv6(std::string& out, std::string_view input) {
    if (input.size() < 2 || input.back() != ']') return false;
    const auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return false;
    append_ipv6(out, *a);
    return true;
}

// ---------------------------------------------------------------------------------------
// Domains

const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status);
        return U_FAILURE(status) ? nullptr : p;
    }();
    return idna;
}

// Errors that only the strict form (CheckHyphens, VerifyDnsLength) reports.
constexpr std::uint32_t kLenientErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The UTS #46 mapping changed after the data of the ICU this builds against (Unicode
// 15.0): since 15.1 these code points map to another one, or to nothing (default
// ignorables that used to be disallowed). Applying the newer mapping first gives the
// result of the current tables. (U+1806 became valid and stays refused, as do code points
// assigned after the ICU's Unicode version.)
struct Remap {
    char32_t from;
    char32_t to;  // 0: ignored
};
constexpr Remap kRemaps[] = {
    {0x04C0, 0x04CF},  {0x115F, 0},       {0x1160, 0},       {0x17B4, 0},       {0x17B5, 0},
    {0x180E, 0},       {0x1E9E, 0x00DF},  {0x2061, 0},       {0x2062, 0},       {0x2063, 0},
    {0x206A, 0},       {0x206B, 0},       {0x206C, 0},       {0x206D, 0},       {0x206E, 0},
    {0x206F, 0},       {0x2132, 0x214E},  {0x2183, 0x2184},  {0x3164, 0},       {0xFFA0, 0},
    {0x1D173, 0},      {0x1D174, 0},      {0x1D175, 0},      {0x1D176, 0},      {0x1D177, 0},
    {0x1D178, 0},      {0x1D179, 0},      {0x1D17A, 0},      {0x2F868, 0x36FC}, {0x2F874, 0x5F53},
    {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE}, {0x2F9BF, 0x45D7},
};

std::optional<char32_t> remap(char32_t c) noexcept {
    if (c >= 0x10A0 && c <= 0x10C5) return c - 0x10A0 + 0x2D00;  // Georgian capitals
    if (c < 0x04C0) return std::nullopt;
    for (const Remap& r : kRemaps) {
        if (r.from == c) return r.to;
    }
    return std::nullopt;
}

// The domain with the newer mapping applied, or none when nothing changes.
std::optional<std::string> apply_remaps(std::string_view domain) {
    std::size_t pos = 0;
    while (pos < domain.size()) {
        const std::size_t start = pos;
        if (static_cast<unsigned char>(domain[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (remap(base::next_code_point(domain, pos))) {
            std::string out(domain.substr(0, start));
            pos = start;
            while (pos < domain.size()) {
                const char32_t c = base::next_code_point(domain, pos);
                const auto to = remap(c);
                if (!to) {
                    base::append_utf8(out, c);
                } else if (*to != 0) {
                    base::append_utf8(out, *to);
                }
            }
            return out;
        }
    }
    return std::nullopt;
}

// RFC 3492 Punycode of one label (without "xn--"); false on overflow.
bool append_punycode(std::string& out, const std::u32string& label) {
    constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
    constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;
    auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
    auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / kDamp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((kBase - kTMin) * kTMax) / 2) {
            delta /= kBase - kTMin;
            k += kBase;
        }
        return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
    };
    std::uint32_t basic = 0;
    for (char32_t c : label) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++basic;
        }
    }
    std::uint32_t handled = basic;
    if (basic > 0) out += '-';
    std::uint32_t n = 0x80, delta = 0, bias = 72;
    while (handled < label.size()) {
        std::uint32_t m = kMaxInt;
        for (char32_t c : label) {
            if (c >= n && c < m) m = c;
        }
        if (m - n > (kMaxInt - delta) / (handled + 1)) return false;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : label) {
            if (c < n && ++delta > kMaxInt) return false;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
                    if (q < t) break;
                    out += digit(t + (q - t) % (kBase - t));
                    q = (q - t) / (kBase - t);
                }
                out += digit(q);
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

// ToASCII through ICU's ToUnicode and our own Punycode, for labels longer than ICU's
// Punycode encoder takes (the result is the same; VerifyDnsLength is off).
bool append_idna_long(std::string& out, const UIDNA* idna, std::string_view domain) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(domain.size());
    const int32_t needed = uidna_nameToUnicodeUTF8(idna, domain.data(), length, nullptr, 0, &info, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
    std::string unicode(static_cast<std::size_t>(needed), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    uidna_nameToUnicodeUTF8(idna, domain.data(), length, unicode.data(), needed, &info, &status);
    if (U_FAILURE(status) || (info.errors & ~kLenientErrors) != 0) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = unicode.find('.', start);
        const std::string_view label =
            std::string_view(unicode).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        bool ascii = true;
        for (char c : label) {
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        }
        if (ascii) {
            out.append(label);
        } else {
            std::u32string points;
            std::size_t pos = 0;
            while (pos < label.size()) points += base::next_code_point(label, pos);
            out += "xn--";
            if (!append_punycode(out, points)) return false;
        }
        if (dot == std::string::npos) break;
        out += '.';
        start = dot + 1;
    }
    return true;
}

// ICU's ToASCII of a whole domain of valid UTF-8.
bool append_idna_whole(std::string& out, std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > 0x7FFFFFFF) return false;
    char stack[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(domain.size());
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, stack, sizeof stack, &info, &status);
    if (status == U_INPUT_TOO_LONG_ERROR) return append_idna_long(out, idna, domain);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        std::string big(static_cast<std::size_t>(written), '\0');
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        written = uidna_nameToASCII_UTF8(idna, domain.data(), length, big.data(), written, &info, &status);
        if (status == U_INPUT_TOO_LONG_ERROR) return append_idna_long(out, idna, domain);
        if (U_FAILURE(status) || (info.errors & ~kLenientErrors) != 0) return false;
        out.append(big.data(), static_cast<std::size_t>(written));
        return true;
    }
    if (U_FAILURE(status) || (info.errors & ~kLenientErrors) != 0) return false;
    out.append(stack, static_cast<std::size_t>(written));
    return true;
}

// The errors ICU finds in a domain of valid UTF-8 (none when it cannot run at all).
std::uint32_t idna_errors(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > 0x7FFFFFFF) return UIDNA_ERROR_DISALLOWED;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    // Only the errors are wanted: the overflow of a zero-length buffer is expected.
    uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), nullptr, 0, &info, &status);
    return info.errors;
}

// The UTS #46 mapping (with NFC) that ICU applies to a whole domain before it looks at
// its labels; none when ICU fails.
std::optional<std::string> uts46_mapped(std::string_view domain) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (U_FAILURE(status) || domain.size() > 0x3FFFFFFF) return std::nullopt;
    const auto length = static_cast<int32_t>(domain.size());
    std::u16string wide(domain.size(), u'\0');
    int32_t wide_length = 0;
    u_strFromUTF8(wide.data(), length, &wide_length, domain.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    wide.resize(static_cast<std::size_t>(wide_length));
    // Mapped text grows at most a few times over (a code point maps to at most 18); the
    // preflight tells when a first guess is short.
    std::u16string normal(wide.size() * 2 + 16, u'\0');
    int32_t normal_length = unorm2_normalize(mapping, wide.data(), wide_length, normal.data(),
                                             static_cast<int32_t>(normal.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        normal.assign(static_cast<std::size_t>(normal_length), u'\0');
        normal_length = unorm2_normalize(mapping, wide.data(), wide_length, normal.data(), normal_length, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    int32_t narrow_length = 0;
    u_strToUTF8(nullptr, 0, &narrow_length, normal.data(), normal_length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    status = U_ZERO_ERROR;
    std::string narrow(static_cast<std::size_t>(narrow_length), '\0');
    u_strToUTF8(narrow.data(), narrow_length, nullptr, normal.data(), normal_length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return narrow;
}

// ToASCII of a long domain in pieces of whole labels. ICU rewrites the rest of its text
// for every label it converts, so a domain of many short labels took time in the square
// of its length (a 1.5 MB host of "ü." labels: about 20 s). The result is the same as
// the whole domain's:
// - ICU maps the whole domain first and then works label by label; the mapping is done
//   here once on the whole text, and ICU's second mapping of a piece changes nothing
//   (the mapping gives only text that maps to itself; NFC does not reach across a dot);
// - every check but one looks at a single label, and the lenient errors that look at
//   the whole domain (its length, empty labels) are not errors here;
// - the one that does not, CheckBidi, fails a domain that holds a right-to-left label
//   when any of its labels breaks the bidi rule. Two probes per piece ask ICU itself:
//   the piece followed by the label "1" breaks the rule exactly when the piece holds a
//   right-to-left label, and the piece followed by the right-to-left label U+05D0
//   breaks it exactly when a label of the piece does.
bool append_idna_in_pieces(std::string& out, std::string_view domain, std::size_t piece_bytes) {
    const auto mapped = uts46_mapped(domain);
    if (!mapped) return false;
    std::vector<std::string_view> pieces;
    std::string_view rest = *mapped;
    while (!rest.empty()) {
        std::size_t end = rest.size();
        if (end > piece_bytes) {
            // The last dot within the size, else the first one after it (a long label).
            const std::size_t dot = rest.rfind('.', piece_bytes - 1);
            const std::size_t first = dot != std::string_view::npos ? dot : rest.find('.', piece_bytes);
            if (first != std::string_view::npos) end = first + 1;
        }
        pieces.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    const std::size_t start = out.size();
    for (const std::string_view piece : pieces) {
        if (!append_idna_whole(out, piece)) {
            out.resize(start);
            return false;
        }
    }
    if (pieces.size() > 1) {
        const auto probe = [](std::string_view piece, std::string_view label) {
            std::string text(piece.ends_with('.') ? piece.substr(0, piece.size() - 1) : piece);
            text += '.';
            text += label;
            return (idna_errors(text) & UIDNA_ERROR_BIDI) != 0;
        };
        const bool right_to_left = std::ranges::any_of(pieces, [&](std::string_view p) { return probe(p, "1"); });
        if (right_to_left && std::ranges::any_of(pieces, [&](std::string_view p) { return probe(p, "\xD7\x90"); })) {
            out.resize(start);
            return false;
        }
    }
    return true;
}

// Domains up to this size are converted whole.
constexpr std::size_t kIdnaPieceBytes = 4096;

// Unicode ToASCII of a valid UTF-8 domain with at least one non-ASCII code point; a
// longer domain than `piece_bytes` is converted in pieces of whole labels (0: never).
bool append_idna(std::string& out, std::string_view domain, std::size_t piece_bytes) {
    if (auto remapped = apply_remaps(domain)) return append_idna(out, *remapped, piece_bytes);
    if (piece_bytes == 0 || domain.size() <= piece_bytes) return append_idna_whole(out, domain);
    return append_idna_in_pieces(out, domain, piece_bytes);
}

// Domain to ASCII of UTF-8 text, appended to `out`. An ASCII domain is only lower-cased
// (the Standard skips ToASCII for it), so the common case costs one pass.
bool append_domain_to_ascii(std::string& out, std::string_view domain, std::size_t piece_bytes = kIdnaPieceBytes) {
    const std::size_t start = out.size();
    out.append(domain);
    bool ascii = true;
    for (char& ch : std::span(out.data() + start, domain.size())) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        const char lower = kDomainLower[c];
        if (lower == 0) {
            out.resize(start);
            return false;
        }
        ch = lower;
    }
    if (!ascii) {
        out.resize(start);
        bool ok;
        if (base::is_valid_utf8(domain)) {
            ok = append_idna(out, domain, piece_bytes);
        } else {
            ok = append_idna(out, base::lossy_utf8(domain), piece_bytes);
        }
        if (!ok) {
            out.resize(start);
            return false;
        }
        for (std::size_t i = start; i < out.size(); ++i) {
            if (kHost[static_cast<unsigned char>(out[i])] & kForbiddenDomain) {
                out.resize(start);
                return false;
            }
        }
    }
    if (out.size() == start) return false;
    return true;
}

}  // namespace

bool append_special_host(std::string& out, std::string_view input) {
    if (input.empty()) return false;
    if (input.front() == '[') return append_bracketed_ipv6(out, input);
    const std::size_t start = out.size();
    bool ok;
    if (input.find('%') == std::string_view::npos) {
        ok = append_domain_to_ascii(out, input);
    } else {
        ok = append_domain_to_ascii(out, percent_decode(input));
    }
    if (!ok) return false;
    const std::string_view domain(out.data() + start, out.size() - start);
    if (ends_in_a_number(domain)) {
        const auto v = parse_ipv4(domain);
        out.resize(start);
        if (!v) return false;
        append_ipv4(out, *v);
    }
    return true;
}

bool append_opaque_host(std::string& out, std::string_view input) {
    if (!input.empty() && input.front() == '[') return append_bracketed_ipv6(out, input);
    for (char c : input) {
        if (kHost[static_cast<unsigned char>(c)] & kForbiddenHost) return false;
    }
    append_encoded(out, input, kC0Control);
    return true;
}

}  // namespace detail

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    if (!detail::append_domain_to_ascii(out, domain)) return std::nullopt;
    return out;
}

std::optional<std::string> detail::domain_to_ascii_in_pieces(std::string_view domain, std::size_t piece_bytes) {
    std::string out;
    if (!append_domain_to_ascii(out, domain, piece_bytes)) return std::nullopt;
    return out;
}

std::optional<std::string> parse_host(std::string_view input) {
    std::string out;
    if (!detail::append_special_host(out, input)) return std::nullopt;
    return out;
}

}  // namespace sf::url
