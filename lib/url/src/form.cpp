// Percent-decoding and application/x-www-form-urlencoded.

#include "sf/url/url.hpp"

#include "tables.hpp"

#include "sf/base/text.hpp"

namespace sf::url {

using namespace detail;

namespace {

// A '%' followed by two hex digits becomes that byte; a '%' without them is kept as it is. With
// plus_as_space, "a%2Bb+c" gives "a+b c", and the decoded '+' stays a plus.
void append_decoded(std::string& out, std::string_view input, bool plus_as_space) {
    const std::size_t n = input.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < n && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Decoded bytes as text: invalid UTF-8 becomes U+FFFD.
std::string decode_component(std::string_view input) {
    std::string bytes;
    bytes.reserve(input.size());
    append_decoded(bytes, input, true);
    if (base::is_valid_utf8(bytes)) return bytes;
    return base::lossy_utf8(bytes);
}

// Text that is not UTF-8 is first repaired to U+FFFD, so the output always encodes valid UTF-8; a
// space becomes '+', bytes whose kEncode entry has the kForm bit go through append_percent, and
// all others pass unchanged.
void append_form_encoded(std::string& out, std::string_view text) {
    std::string repaired;
    if (!base::is_valid_utf8(text)) {
        repaired = base::lossy_utf8(text);
        text = repaired;
    }
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if (kEncode[c] & kForm) {
            append_percent(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

// Unlike form decoding, '+' is left as '+' and the decoded bytes are not checked as UTF-8.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    append_decoded(out, input, false);
    return out;
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    append_form_encoded(out, text);
    return out;
}

// Names and values are encoded separately and joined as name=value with '&' between pairs; an
// empty list gives an empty string.
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (k != 0) out += '&';
        append_form_encoded(out, pairs[k].first);
        out += '=';
        append_form_encoded(out, pairs[k].second);
    }
    return out;
}

// Splits on '&', skips empty pieces and splits each on its first '=' only: "a=1&&k=x=y&b" gives
// (a, 1), (k, x=y) and (b, ""); empty input gives no pairs.
std::vector<std::pair<std::string, std::string>> form_parse(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t amp = input.find('&', start);
        if (amp == std::string_view::npos) amp = input.size();
        const std::string_view piece = input.substr(start, amp - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            out.emplace_back(decode_component(name), decode_component(value));
        }
        start = amp + 1;
    }
    return out;
}

}  // namespace sf::url
