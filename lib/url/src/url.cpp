// The basic URL parser and serialiser. The parser writes the serialisation directly and
// records where each component lies in it, so a parse costs one allocation; the
// Standard's states map onto the functions below (authority, host, port, path, file
// states), and its "buffer" is the tail of the output.

#include "sf/url/url.hpp"

#include "tables.hpp"

#include "sf/base/text.hpp"

#include <cstring>
#include <limits>

namespace sf::url {

using namespace detail;

std::string_view to_string(ParseError e) noexcept {
    switch (e) {
        case ParseError::MissingSchemeNonRelativeUrl: return "relative URL without a base";
        case ParseError::InvalidHost: return "invalid host";
        case ParseError::InvalidPort: return "invalid port";
        case ParseError::InvalidCredentials: return "credentials without a host";
        case ParseError::TooLong: return "URL too long";
    }
    return "invalid URL";
}

// ---------------------------------------------------------------------------------------
// Accessors

std::uint32_t Url::path_end() const noexcept {
    if (has_query_) return o_.query_begin;
    if (has_fragment_) return o_.fragment_begin;
    return static_cast<std::uint32_t>(href_.size());
}

// The scheme ends at scheme_end, which `run` sets to the index of the ':' after the scheme, so the
// colon is left out of the result.
std::string_view Url::scheme() const noexcept { return std::string_view(href_).substr(0, o_.scheme_end); }

std::string_view Url::username() const noexcept {
    return std::string_view(href_).substr(o_.username_begin, o_.username_end - o_.username_begin);
}

std::string_view Url::password() const noexcept {
    return std::string_view(href_).substr(o_.password_begin, o_.password_end - o_.password_begin);
}

std::optional<std::string_view> Url::host() const noexcept {
    if (!has_host_) return std::nullopt;
    return std::string_view(href_).substr(o_.host_begin, o_.host_end - o_.host_begin);
}

std::optional<std::uint16_t> Url::port() const noexcept { return port_; }

bool is_loopback_host(std::string_view host) noexcept {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    while (true) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        // An empty part fails here, which covers "127..0.1" and a trailing dot such as
        // "127.0.0.1.".
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

std::string_view Url::path() const noexcept {
    return std::string_view(href_).substr(o_.path_begin, path_end() - o_.path_begin);
}

std::optional<std::string_view> Url::query() const noexcept {
    if (!has_query_) return std::nullopt;
    const std::uint32_t end = has_fragment_ ? o_.fragment_begin : static_cast<std::uint32_t>(href_.size());
    return std::string_view(href_).substr(o_.query_begin + 1, end - o_.query_begin - 1);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (!has_fragment_) return std::nullopt;
    // fragment_begin indexes the '#', so the view starts just after it.
    return std::string_view(href_).substr(o_.fragment_begin + 1);
}

bool Url::is_special() const noexcept { return special_; }

// ---------------------------------------------------------------------------------------
// Parser

namespace {

// Other stands for every non-special scheme. Parser::special() tests only for Other, so File
// counts as special.
enum class Scheme : std::uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// Switching on the length first means each input is compared with at most two literals.
// Comparisons are exact, so `run` lowercases the scheme before calling this.
Scheme classify(std::string_view s) noexcept {
    switch (s.size()) {
        case 2:
            if (s == "ws") return Scheme::Ws;
            break;
        case 3:
            if (s == "wss") return Scheme::Wss;
            if (s == "ftp") return Scheme::Ftp;
            break;
        case 4:
            if (s == "http") return Scheme::Http;
            if (s == "file") return Scheme::File;
            break;
        case 5:
            if (s == "https") return Scheme::Https;
            break;
        default:
            break;
    }
    return Scheme::Other;
}

// The -1 can never equal a parsed port (0 to 65535), so schemes without a default always keep an
// explicit port in `authority`.
int default_port(Scheme s) noexcept {
    switch (s) {
        case Scheme::Http:
        case Scheme::Ws: return 80;
        case Scheme::Https:
        case Scheme::Wss: return 443;
        case Scheme::Ftp: return 21;
        default: return -1;
    }
}

constexpr bool is_scheme_char(unsigned char c) noexcept {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// `| 0x20` folds 'E' to 'e', so both "%2e" and "%2E" count as a single dot.
bool is_single_dot(std::string_view s) noexcept {
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// Matches "..", ".%2e", "%2e.", and "%2e%2e", with either case of 'e'; any other length is
// rejected at once.
bool is_double_dot(std::string_view s) noexcept {
    switch (s.size()) {
        case 2: return s == "..";
        case 4:
            return (s[0] == '.' && s[1] == '%' && s[2] == '2' && (s[3] | 0x20) == 'e') ||
                   (s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e' && s[3] == '.');
        case 6:
            return s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e' && s[3] == '%' && s[4] == '2' &&
                   (s[5] | 0x20) == 'e';
        default: return false;
    }
}

// A letter followed by ':' or '|', so both "C:" and "c|" match.
bool is_windows_drive_letter(std::string_view s) noexcept {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// A path (as serialised, "/seg/seg") whose only segment is a normalised drive letter.
bool is_single_drive_letter_path(std::string_view path) noexcept {
    // "/C:" matches but "/C|" does not: `path` rewrites a leading drive letter's '|' to ':' before
    // this check is needed.
    return path.size() == 3 && path[0] == '/' && is_ascii_alpha(static_cast<unsigned char>(path[1])) && path[2] == ':';
}

// Reads eight bytes at a time through memcpy, which avoids unaligned access, and tests every high
// bit in one mask. The byte loop then handles the 0 to 7 leftover bytes.
bool has_non_ascii(std::string_view s) noexcept {
    const char* p = s.data();
    const char* end = p + s.size();
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) return true;
        p += 8;
    }
    for (; p < end; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    }
    return false;
}

// No byte below 0x21 and none above 0x7F (tested eight bytes at a time: a byte below 0x21
// borrows into its high bit, a byte above 0x7F has it set).
bool is_printable_ascii(std::string_view s) noexcept {
    constexpr std::uint64_t kLow = 0x2121212121212121ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const char* p = s.data();
    const char* end = p + s.size();
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // A borrow passes into a higher byte only when a lower byte was below 0x21, and that has
        // already failed the test. A 0x7F byte passes, matching the `c > 0x7F` test of the tail
        // loop.
        if (((w - kLow) | w) & kHigh) return false;
        p += 8;
    }
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x21 || c > 0x7F) return false;
    }
    return true;
}

// Inputs of 256 MiB or more are refused with TooLong. This keeps the output, even with a base href
// in front and percent-encoding, inside the uint32_t offsets that pos() returns.
constexpr std::size_t kMaxInput = std::size_t{256} << 20;

}  // namespace

// Holds the input, a cursor i_ into it, an optional base, and the Url being built. Each state
// function consumes input from i_, appends to url_.href_, and records offsets in o(). A Parser is
// meant for a single run(), which moves url_ out.
class Parser {
public:
    Parser(std::string_view in, const Url* base) : in_(in), base_(base) {}

    std::expected<Url, ParseError> run();

private:
    using Result = std::expected<void, ParseError>;

    std::string& out() { return url_.href_; }
    Url::Offsets& o() { return url_.o_; }
    bool special() const { return scheme_ != Scheme::Other; }
    // Returns -1 past the end of the input, so the states test for end of input as c == -1 without
    // bounds checks.
    int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : -1; }
    // A backslash separates like '/' only for special schemes.
    bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }
    // The current output length, which is the offset where the next component begins.
    std::uint32_t pos() { return static_cast<std::uint32_t>(out().size()); }

    void set_no_authority();
    void copy_base_authority(const Url& b);
    void copy_base_path(const Url& b);
    bool starts_with_drive_letter(std::size_t i) const;
    void shorten_path();

    Result relative();
    Result authority();
    Result path_start();
    Result path();
    Result opaque_path();
    Result file(const Url* base);
    Result file_host();
    Result query();
    void fragment();
    void finish();

    std::string_view in_;
    std::size_t i_ = 0;
    const Url* base_;
    Url url_;
    Scheme scheme_ = Scheme::Other;
};

// Places every credential and host offset just after the ':' so that each of them reads as empty,
// and marks the URL as having no host.
void Parser::set_no_authority() {
    const std::uint32_t p = o().scheme_end + 1;
    o().username_begin = o().username_end = o().password_begin = o().password_end = p;
    o().host_begin = o().host_end = p;
    url_.has_host_ = false;
}

// Copies the base's scheme, credentials, host and port (everything before its path).
void Parser::copy_base_authority(const Url& b) {
    // For a base with a host, this copies up to path_begin, which keeps its credentials, host, and
    // port. Otherwise it copies only "scheme:".
    const std::uint32_t end = b.has_host_ ? b.o_.path_begin : b.o_.scheme_end + 1;
    out().assign(b.href_, 0, end);
    // This also copies the base's query and fragment offsets. They are used only once query() or
    // fragment(), or the explicit copies in `relative` and `file`, set has_query_ or
    // has_fragment_.
    o() = b.o_;
    o().path_begin = end;
    url_.has_host_ = b.has_host_;
    url_.port_ = b.port_;
}

void Parser::copy_base_path(const Url& b) {
    // Appends the base path bytes from path_begin to path_end(), without its query or fragment.
    out().append(b.href_, b.o_.path_begin, b.path_end() - b.o_.path_begin);
}

// True for a drive letter that ends the input or is followed by '/', '\\', '?', or '#'. "C:/x" is
// true and "C:x" is false.
bool Parser::starts_with_drive_letter(std::size_t i) const {
    const std::size_t left = in_.size() - i;
    if (left < 2 || !is_windows_drive_letter(in_.substr(i, 2))) return false;
    if (left == 2) return true;
    const char c = in_[i + 2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Drops the last segment by cutting at the final '/'. Every non-empty path here starts with '/',
// so the cut never reaches before path_begin: "/a/b" becomes "/a". An empty path is left as it is,
// and a file path of just "/C:" keeps its drive.
void Parser::shorten_path() {
    std::string& s = out();
    const std::size_t begin = o().path_begin;
    if (s.size() == begin) return;
    if (scheme_ == Scheme::File && is_single_drive_letter_path(std::string_view(s).substr(begin))) return;
    s.resize(s.rfind('/'));
}

std::expected<Url, ParseError> Parser::run() {
    const std::size_t n = in_.size();
    // The 8 extra bytes leave room for the added "//" and "/.", so a parse without
    // percent-encoding needs one allocation.
    out().reserve(n + (base_ ? base_->href_.size() : 0) + 8);

    // Scheme.
    std::size_t j = 0;
    // The scheme is a letter followed by scheme characters and then ':'. "a+b:x" gives j = 3,
    // while "1a:x" and "abc" leave j at 0, which means no scheme.
    if (n > 0 && is_ascii_alpha(static_cast<unsigned char>(in_[0]))) {
        j = 1;
        while (j < n && is_scheme_char(static_cast<unsigned char>(in_[j]))) ++j;
        if (j == n || in_[j] != ':') j = 0;
    }

    Result r;
    if (j > 0) {
        // Copies the scheme together with its ':', then lowercases the j scheme bytes in place.
        out().append(in_, 0, j + 1);
        for (std::size_t k = 0; k < j; ++k) out()[k] = static_cast<char>(ascii_lower(static_cast<unsigned char>(out()[k])));
        o().scheme_end = static_cast<std::uint32_t>(j);
        i_ = j + 1;
        const std::string_view scheme(out().data(), j);
        scheme_ = classify(scheme);
        if (scheme_ == Scheme::File) {
            // A base is passed on only when it is itself a file URL; otherwise the file URL is
            // parsed as absolute.
            r = file(base_ && base_->scheme() == "file" ? base_ : nullptr);
        } else if (special()) {
            if (base_ && base_->scheme() == scheme) {
                if (at(i_) == '/' && at(i_ + 1) == '/') {
                    i_ += 2;
                    while (is_slash(at(i_))) ++i_;
                    out() += "//";
                    r = authority();
                } else {
                    r = relative();
                }
            } else {
                while (is_slash(at(i_))) ++i_;
                out() += "//";
                r = authority();
            }
        } else if (at(i_) == '/') {
            ++i_;
            if (at(i_) == '/') {
                ++i_;
                out() += "//";
                r = authority();
            } else {
                set_no_authority();
                o().path_begin = pos();
                r = path();
            }
        } else {
            set_no_authority();
            r = opaque_path();
        }
    } else {
        // No scheme: the input is relative to the base.
        if (base_ == nullptr) return std::unexpected(ParseError::MissingSchemeNonRelativeUrl);
        // A base with an opaque path accepts only an input that is just a fragment. The output
        // keeps the base up to its fragment and then takes the new fragment.
        if (base_->opaque_path_) {
            if (at(0) != '#') return std::unexpected(ParseError::MissingSchemeNonRelativeUrl);
            const std::uint32_t end = base_->has_fragment_ ? base_->o_.fragment_begin
                                                           : static_cast<std::uint32_t>(base_->href_.size());
            out().assign(base_->href_, 0, end);
            o() = base_->o_;
            url_.has_query_ = base_->has_query_;
            url_.opaque_path_ = true;
            scheme_ = Scheme::Other;
            // Skips the '#' that was checked at index 0.
            i_ = 1;
            fragment();
        } else if (base_->scheme() == "file") {
            scheme_ = Scheme::File;
            r = file(base_);
        } else {
            scheme_ = classify(base_->scheme());
            r = relative();
        }
    }
    // On any error, finish() is skipped and the partial output is discarded.
    if (!r) return std::unexpected(r.error());
    finish();
    return std::move(url_);
}

// The relative state: the input continues the base (which is not a file URL).
Parser::Result Parser::relative() {
    // Three cases follow. A double slash starts a new authority under the base scheme. A single
    // slash keeps the base authority with a new path. Anything else starts from the base authority
    // and path, then takes a query, a fragment, or a path relative to the base directory.
    const Url& b = *base_;
    const int c = at(i_);
    if (is_slash(c)) {
        ++i_;
        const int c2 = at(i_);
        // Special schemes accept either slash for both characters; non-special schemes need two
        // '/'.
        if (is_slash(c2) && (special() || c2 == '/')) {
            out().assign(b.href_, 0, b.o_.scheme_end + 1);
            o().scheme_end = b.o_.scheme_end;
            while (special() && is_slash(at(i_))) ++i_;
            // For non-special schemes this consumes only the second '/'. Any further slashes are
            // left in the input and become path segments.
            if (!special()) ++i_;
            out() += "//";
            return authority();
        }
        copy_base_authority(b);
        return path();
    }
    copy_base_authority(b);
    copy_base_path(b);
    if (c == '?') {
        ++i_;
        return query();
    }
    if (b.has_query_) {
        const std::uint32_t end = b.has_fragment_ ? b.o_.fragment_begin : static_cast<std::uint32_t>(b.href_.size());
        if (c == '#' || c == -1) {
            o().query_begin = pos();
            url_.has_query_ = true;
            out().append(b.href_, b.o_.query_begin, end - b.o_.query_begin);
        }
    }
    if (c == '#') {
        ++i_;
        fragment();
        return {};
    }
    if (c == -1) return {};
    // A path relative to the base's directory.
    if (out().size() > o().path_begin) out().resize(out().rfind('/'));
    // The line above trims the base path back to its directory: base path "/a/b" with input "c" is
    // cut to "/a", and path() then appends "/c", giving "/a/c".
    return path();
}

// The authority state and the host and port states. The output holds "scheme://".
Parser::Result Parser::authority() {
    const std::size_t n = in_.size();
    const std::uint8_t stop = special() ? kStopAuthoritySpecial : kStopAuthorityOther;
    // One pass finds the end, the last '@' and the first ':' outside brackets after it.
    std::size_t end = i_;
    // at_sign is counted from i_, while colon is an absolute index into in_.
    std::size_t at_sign = std::string_view::npos;
    std::size_t colon = std::string_view::npos;
    bool inside_brackets = false;
    for (; end < n; ++end) {
        const auto c = static_cast<unsigned char>(in_[end]);
        const std::uint8_t cls = kStop[c];
        if (cls & stop) break;
        if (cls & kAuthorityMark) {
            if (c == '@') {
                // The last '@' wins, and it resets the colon and bracket state. "a@b@c:8"
                // therefore has userinfo "a@b" (encoded), host "c", and port "8".
                at_sign = end - i_;
                colon = std::string_view::npos;
                inside_brackets = false;
            } else if (c == '[') {
                // Colons inside "[...]", as in an IPv6 host, are not taken as the port separator.
                inside_brackets = true;
            } else if (c == ']') {
                inside_brackets = false;
            } else if (!inside_brackets && colon == std::string_view::npos) {
                colon = end;
            }
        }
    }
    url_.has_host_ = true;
    o().username_begin = pos();
    const std::string_view auth = in_.substr(i_, end - i_);
    if (at_sign != std::string_view::npos) {
        const std::string_view userinfo = auth.substr(0, at_sign);
        // The first ':' separates user from password, so "u:p:q" gives the password "p:q".
        const std::size_t separator = userinfo.find(':');
        append_encoded(out(), userinfo.substr(0, separator), kUserinfo);
        o().username_end = pos();
        o().password_begin = o().password_end = pos();
        // An empty password is not written, so "u:@h" becomes "u@h".
        if (separator != std::string_view::npos && separator + 1 < userinfo.size()) {
            out() += ':';
            o().password_begin = pos();
            append_encoded(out(), userinfo.substr(separator + 1), kUserinfo);
            o().password_end = pos();
        }
        // '@' is written only when some credential was written, so "@h" serialises without it.
        if (out().size() > o().username_begin) out() += '@';
        i_ += at_sign + 1;
        // Credentials with nothing after them, as in "u@", are refused.
        if (i_ == end) return std::unexpected(ParseError::InvalidCredentials);
    } else {
        o().username_end = o().password_begin = o().password_end = pos();
    }

    const std::size_t host_end = colon == std::string_view::npos ? end : colon;
    const std::string_view host = in_.substr(i_, host_end - i_);
    // An empty host is refused for special schemes, and for any scheme with a port.
    if (host.empty() && (special() || colon != std::string_view::npos)) {
        return std::unexpected(ParseError::InvalidHost);
    }
    o().host_begin = pos();
    const bool ok = special() ? append_special_host(out(), host) : append_opaque_host(out(), host);
    if (!ok) return std::unexpected(ParseError::InvalidHost);
    o().host_end = pos();

    if (colon != std::string_view::npos) {
        std::size_t k = colon + 1;
        while (k < end && in_[k] == '0') ++k;
        const std::size_t digits_begin = k;
        for (std::size_t q = colon + 1; q < end; ++q) {
            if (!is_ascii_digit(static_cast<unsigned char>(in_[q]))) return std::unexpected(ParseError::InvalidPort);
        }
        // An empty port, as in "h:", is accepted and nothing is written.
        if (end > colon + 1) {
            if (end - digits_begin > 5) return std::unexpected(ParseError::InvalidPort);
            unsigned value = 0;
            for (std::size_t q = digits_begin; q < end; ++q) value = value * 10 + static_cast<unsigned>(in_[q] - '0');
            if (value > 65535) return std::unexpected(ParseError::InvalidPort);
            if (static_cast<int>(value) != default_port(scheme_)) {
                url_.port_ = static_cast<std::uint16_t>(value);
                out() += ':';
                if (digits_begin == end) {
                    out() += '0';
                } else {
                    out().append(in_, digits_begin, end - digits_begin);
                }
            }
        }
    }
    i_ = end;
    o().path_begin = pos();
    return path_start();
}

// Special schemes always enter `path`, consuming one leading slash, so their path is at least "/".
// Non-special schemes may end with an empty path before '?', '#', or the end of input.
Parser::Result Parser::path_start() {
    const int c = at(i_);
    if (special()) {
        if (c == '/' || c == '\\') ++i_;
        return path();
    }
    if (c == '?') {
        ++i_;
        return query();
    }
    if (c == '#') {
        ++i_;
        fragment();
        return {};
    }
    if (c == -1) return {};
    if (c == '/') ++i_;
    return path();
}

// The path state: segments from i_ to the end, '?' or '#', appended to the path that the
// output already holds after o().path_begin.
Parser::Result Parser::path() {
    // Each pass writes '/' and then one segment, copying runs of bytes outside the stop class in
    // bulk. Stop bytes that are not terminators are percent-encoded one at a time.
    const std::size_t n = in_.size();
    const bool spec = special();
    std::string& s = out();
    int term = -1;
    for (;;) {
        const std::size_t seg = s.size();
        s += '/';
        term = -1;
        const std::uint8_t stop = spec ? kStopPathSpecial : kStopPathOther;
        while (i_ < n) {
            const std::size_t run = i_;
            while (i_ < n && !(kStop[static_cast<unsigned char>(in_[i_])] & stop)) ++i_;
            s.append(in_.data() + run, i_ - run);
            if (i_ == n) break;
            const auto c = static_cast<unsigned char>(in_[i_]);
            if (c == '/' || c == '?' || c == '#' || (c == '\\' && spec)) {
                term = c;
                break;
            }
            append_percent(s, c);
            ++i_;
        }
        const std::string_view segment(s.data() + seg + 1, s.size() - seg - 1);
        const bool slash = term == '/' || term == '\\';
        // A ".." segment removes itself and the segment before it. At the end of the path it
        // leaves a trailing '/': with "/a/b/..", the "/.." is cut, shorten_path() leaves "/a", and
        // '/' is appended, giving "/a/".
        if (segment.size() >= 1 && segment.size() <= 6 && (segment[0] == '.' || segment[0] == '%')) {
            if (is_double_dot(segment)) {
                s.resize(seg);
                shorten_path();
                if (!slash) s += '/';
            } else if (is_single_dot(segment)) {
                s.resize(seg);
                if (!slash) s += '/';
            }
        } else if (scheme_ == Scheme::File && seg == o().path_begin && is_windows_drive_letter(segment)) {
            // s[seg] is the '/' and s[seg + 1] the letter, so this normalises a '|' separator to
            // ':'.
            s[seg + 2] = ':';
        }
        // The loop stops at the end of input, '?', or '#'. Otherwise ++i_ skips the slash that
        // ended the segment.
        if (!slash) break;
        ++i_;
    }
    if (term == '?') {
        ++i_;
        return query();
    }
    if (term == '#') {
        ++i_;
        fragment();
    }
    return {};
}

// The opaque path is copied byte by byte, with C0 controls percent-encoded. A space directly
// before '?' or '#' becomes "%20"; any other space is kept literally.
Parser::Result Parser::opaque_path() {
    url_.opaque_path_ = true;
    o().path_begin = pos();
    const std::size_t n = in_.size();
    std::string& s = out();
    while (i_ < n) {
        const auto c = static_cast<unsigned char>(in_[i_]);
        if (c == '?') {
            ++i_;
            return query();
        }
        if (c == '#') {
            ++i_;
            fragment();
            return {};
        }
        if (c == ' ') {
            const int next = at(i_ + 1);
            if (next == '?' || next == '#') {
                s += "%20";
            } else {
                s += ' ';
            }
        } else if (kEncode[c] & kC0Control) {
            append_percent(s, c);
        } else {
            s += static_cast<char>(c);
        }
        ++i_;
    }
    return {};
}

// The file state; `base` is the base when it is a file URL.
Parser::Result Parser::file(const Url* base) {
    scheme_ = Scheme::File;
    out().assign("file://");
    o().scheme_end = 4;
    o().username_begin = o().username_end = o().password_begin = o().password_end = 7;
    o().host_begin = o().host_end = 7;
    url_.has_host_ = true;
    url_.port_.reset();

    auto copy_base_host = [&] {
        out().append(base->href_, base->o_.host_begin, base->o_.host_end - base->o_.host_begin);
        o().host_end = pos();
    };

    const int c = at(i_);
    if (c == '/' || c == '\\') {
        ++i_;
        const int c2 = at(i_);
        if (c2 == '/' || c2 == '\\') {
            ++i_;
            return file_host();
        }
        if (base) {
            copy_base_host();
            o().path_begin = pos();
            const std::string_view base_path = base->path();
            if (!starts_with_drive_letter(i_) && base_path.size() >= 3 &&
                is_single_drive_letter_path(base_path.substr(0, 3)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
                out().append(base_path.substr(0, 3));
            }
        } else {
            o().path_begin = pos();
        }
        return path();
    }
    // Without a leading slash, the base host and path are copied. '?' replaces the query; '#' or
    // an empty input keeps the base query; any other input trims the last segment, or drops the
    // whole base path when the input starts with its own drive letter.
    if (base) {
        copy_base_host();
        o().path_begin = pos();
        copy_base_path(*base);
        if (c == '?') {
            ++i_;
            return query();
        }
        if (c == '#' || c == -1) {
            if (base->has_query_) {
                const std::uint32_t end =
                    base->has_fragment_ ? base->o_.fragment_begin : static_cast<std::uint32_t>(base->href_.size());
                o().query_begin = pos();
                url_.has_query_ = true;
                out().append(base->href_, base->o_.query_begin, end - base->o_.query_begin);
            }
            if (c == '#') {
                ++i_;
                fragment();
            }
            return {};
        }
        if (!starts_with_drive_letter(i_)) {
            shorten_path();
        } else {
            out().resize(o().path_begin);
        }
        return path();
    }
    // With no base and no leading slash, the input is the path.
    o().path_begin = pos();
    return path();
}

Parser::Result Parser::file_host() {
    const std::size_t n = in_.size();
    std::size_t end = i_;
    while (end < n) {
        const char c = in_[end];
        if (c == '/' || c == '\\' || c == '?' || c == '#') break;
        ++end;
    }
    const std::string_view host = in_.substr(i_, end - i_);
    if (is_windows_drive_letter(host)) {
        // "file://C:/" names a drive, not a host.
        o().path_begin = pos();
        return path();
    }
    if (!host.empty()) {
        if (!append_special_host(out(), host)) return std::unexpected(ParseError::InvalidHost);
        if (std::string_view(out()).substr(o().host_begin) == "localhost") out().resize(o().host_begin);
        o().host_end = pos();
    }
    i_ = end;
    o().path_begin = pos();
    return path_start();
}

// Everything up to the first '#' is encoded with the special or non-special query table; the rest
// goes to the fragment.
Parser::Result Parser::query() {
    url_.has_query_ = true;
    o().query_begin = pos();
    out() += '?';
    const std::size_t hash = in_.find('#', i_);
    const std::size_t end = hash == std::string_view::npos ? in_.size() : hash;
    append_encoded(out(), in_.substr(i_, end - i_), special() ? kSpecialQuery : kQuery);
    i_ = end;
    if (hash != std::string_view::npos) {
        ++i_;
        fragment();
    }
    return {};
}

// Everything from i_ to the end of the input is the fragment, encoded with kFragment.
void Parser::fragment() {
    url_.has_fragment_ = true;
    o().fragment_begin = pos();
    out() += '#';
    append_encoded(out(), in_.substr(i_), kFragment);
    i_ = in_.size();
}

void Parser::finish() {
    url_.special_ = special();
    // A host-less path starting with an empty segment would read back as a host: "/."
    // keeps it a path.
    if (!url_.has_host_ && !url_.opaque_path_) {
        const std::uint32_t begin = o().path_begin;
        const std::uint32_t end = url_.path_end();
        // A host-less path "//x" becomes "/.//x". The later query and fragment offsets then move
        // by the two inserted bytes.
        if (end - begin >= 2 && out()[begin] == '/' && out()[begin + 1] == '/') {
            out().insert(begin, "/.");
            o().path_begin += 2;
            if (url_.has_query_) o().query_begin += 2;
            if (url_.has_fragment_) o().fragment_begin += 2;
        }
    }
}

// Input that is entirely printable ASCII goes straight to the parser. Other input is first
// repaired if it is invalid UTF-8, then trimmed, then stripped of tabs and newlines.
std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
    if (input.size() >= kMaxInput) return std::unexpected(ParseError::TooLong);
    // Most addresses are printable ASCII: nothing to repair, trim or remove.
    if (is_printable_ascii(input)) {
        Parser parser(input, base);
        return parser.run();
    }
    std::string repaired;
    // `repaired` owns the replacement bytes and must outlive `input`, which now views it.
    if (has_non_ascii(input) && !base::is_valid_utf8(input)) {
        repaired = base::lossy_utf8(input);
        input = repaired;
    }
    // Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    // `cleaned` is built only when a tab or newline is found: the clean prefix is copied, then the
    // rest is filtered.
    std::string cleaned;
    for (std::size_t k = 0; k < input.size(); ++k) {
        const char c = input[k];
        if (c == '\t' || c == '\n' || c == '\r') {
            cleaned.reserve(input.size());
            cleaned.append(input, 0, k);
            for (++k; k < input.size(); ++k) {
                const char d = input[k];
                if (d != '\t' && d != '\n' && d != '\r') cleaned += d;
            }
            input = cleaned;
            break;
        }
    }
    Parser parser(input, base);
    return parser.run();
}

}  // namespace sf::url
