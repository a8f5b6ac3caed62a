// toml++ is used header-only here, without exceptions (its ABI namespaces keep this
// apart from any other use of the library in the program).
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "sf/storage/settings_file.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

#include "sf/base/quoted.hpp"
#include "sf/base/text.hpp"
#include "sf/base/files.hpp"
#include "sf/storage/profiles.hpp"
#include "store_files.hpp"

namespace sf::storage {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise the result is home/.config,
// or none when no home directory can be found.
std::optional<fs::path> resolve_config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return fs::path(xdg);
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

// The default profile keeps its settings under the config directory. Any other profile keeps them
// in its own folder, for example data_root/profiles/work/settings.toml for the id work.
std::optional<fs::path> settings_path(const fs::path& data_root, std::string_view profile_id) {
    if (profile_id == domain::kDefaultProfileId) {
        auto config = resolve_config_dir();
        if (!config) return std::nullopt;
        return *config / "sailing-fireflies" / "settings.toml";
    }
    return resolve_profile_dir(data_root, profile_id) / "settings.toml";
}

namespace {

// ---------------------------------------------------------------------------------------
// Writing.

std::string toml_string(std::string_view text) {
    std::string out;
    base::append_quoted(out, text, base::QuotedSyntax::Toml);
    return out;
}

// ---------------------------------------------------------------------------------------
// Reading.

std::string at(const toml::node& node) {
    // The leading space lets callers append the node's start position straight onto a message.
    const auto& begin = node.source().begin;
    return fmt::format(" at line {} column {}", begin.line, begin.column);
}

// Names the node's type, and its value for scalars, for use in error messages. Every type not
// matched above, date and time kinds included, is reported as datetime.
std::string unexpected(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string " + base::json::quote(node.as_string()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point: return fmt::format("floating point `{}`", node.as_floating_point()->get());
        case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        default: return "datetime";
    }
}

std::string invalid_type(const toml::node& node, std::string_view expected, std::string_view key) {
    // Example: blocker = 5 gives "invalid type: integer `5`, expected a boolean for key `blocker`
    // at line …", followed by the node's position.
    return fmt::format("invalid type: {}, expected {} for key `{}`{}", unexpected(node), expected, key, at(node));
}

std::expected<std::string, std::string> read_string(const toml::node& node, std::string_view key) {
    if (const auto* s = node.as_string()) return s->get();
    return std::unexpected(invalid_type(node, "a string", key));
}

constexpr std::string_view kEngineExpectation = "struct SearchEngineFile";

// Accepts either a table with name and template or a two-element array [name, template]. A missing
// field is reported before any wrong type, and name is checked before template.
std::expected<domain::SearchEngine, std::string> read_search_engine(const toml::node& node) {
    constexpr std::string_view key = "search_engine";
    if (const auto* table = node.as_table()) {
        domain::SearchEngine engine;
        const toml::node* name = table->get("name");
        const toml::node* templ = table->get("template");
        if (!name) return std::unexpected(fmt::format("missing field `name` for key `{}`{}", key, at(node)));
        if (!templ) return std::unexpected(fmt::format("missing field `template` for key `{}`{}", key, at(node)));
        auto n = read_string(*name, "search_engine.name");
        if (!n) return std::unexpected(std::move(n.error()));
        auto t = read_string(*templ, "search_engine.template");
        if (!t) return std::unexpected(std::move(t.error()));
        return domain::SearchEngine{std::move(*n), std::move(*t)};
    }
    if (const auto* array = node.as_array()) {
        // An array of another length fails here. For example, three strings give "invalid length
        // 3".
        if (array->size() != 2) {
            return std::unexpected(fmt::format("invalid length {}, expected {} with 2 elements for key `{}`{}",
                                               array->size(), kEngineExpectation, key, at(node)));
        }
        // Both get calls are non-null because the size was checked to be exactly 2 just above.
        auto n = read_string(*array->get(0), "search_engine");
        if (!n) return std::unexpected(std::move(n.error()));
        auto t = read_string(*array->get(1), "search_engine");
        if (!t) return std::unexpected(std::move(t.error()));
        return domain::SearchEngine{std::move(*n), std::move(*t)};
    }
    return std::unexpected(invalid_type(node, kEngineExpectation, key));
}

bool is_bare_key_char(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// toml++ 3.3 classifies non-ASCII characters as white space or not through a table lookup
// that reaches __builtin_unreachable() for many of them (U+00E9 and U+FEFB among them):
// undefined behaviour on input as plain as a stray "é", and its scanning of a broken value
// runs over quotes, so no reading of the document's structure can tell which characters
// it will ask about. The reader therefore only ever sees ASCII: non-ASCII characters in
// basic strings become \u escapes, literal strings become the equal basic strings, comments
// lose their non-ASCII characters, and a non-ASCII character anywhere else, which TOML
// refuses anyway, is refused here.
std::expected<std::string, std::string> ascii_toml(std::string_view text) {
    // Tracks where the scanner stands, so that it knows how to rewrite each non-ASCII character:
    // as an error, a '?', or an escape.
    enum class State { Normal, Comment, Basic, MultiBasic, Literal, MultiLiteral };
    State state = State::Normal;
    // The library nests one table, and one level of recursion, per part of a dotted key,
    // so a long enough chain overflows the stack; no settings key comes close to this.
    constexpr std::size_t kMaxKeyDots = 64;
    // Only dots seen in Normal state count. Quotes switch state before the reset check, so a
    // quoted chain such as "a"."b" keeps counting. The '=' or the newline after a key resets the
    // count.
    std::size_t key_dots = 0;  // dots of the chain being read; other punctuation ends it
    std::string out;
    // The extra eighth leaves room for escapes, which are longer than the UTF-8 bytes they
    // replace.
    out.reserve(text.size() + text.size() / 8);
    std::uint32_t line = 1;
    // The column is that of the last character taken, which is why errors about the next character
    // add 1.
    std::uint32_t column = 0;
    std::size_t i = 0;
    const auto run_of = [&](char c) {
        std::size_t n = 0;
        while (i + n < text.size() && text[i + n] == c) ++n;
        return n;
    };
    const auto escape = [&](char32_t cp) {
        out += cp > 0xFFFF ? fmt::format("\\U{:08X}", static_cast<std::uint32_t>(cp))
                           : fmt::format("\\u{:04X}", static_cast<std::uint32_t>(cp));
    };
    // Advances over n ASCII bytes, starting a new line and resetting the column at each newline.
    const auto take = [&](std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            if (text[i + k] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        i += n;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::size_t next = i;
            const char32_t cp = base::next_code_point(text, next);
            // A multi-byte character counts as one column, and next_code_point moves i past all of
            // its bytes.
            ++column;
            switch (state) {
                case State::Normal:
                    return std::unexpected(fmt::format("unexpected character U+{:04X} at line {} column {}",
                                                       static_cast<std::uint32_t>(cp), line, column));
                // Comments keep one '?' per character, so nothing after them shifts by a line.
                case State::Comment: out += '?'; break;
                // Literal strings are rewritten as basic strings, so an escape reads correctly in
                // every string state.
                default: escape(cp); break;
            }
            i = next;
            continue;
        }
        switch (state) {
            case State::Normal:
                if (c == '#') {
                    state = State::Comment;
                } else if (c == '"' || c == '\'') {
                    const std::size_t n = run_of(c);
                    // Exactly two quotes make an empty string, and both kinds are written as "".
                    // Three or more open a multi-line string.
                    if (n == 2) {  // an empty string
                        out += "\"\"";
                        take(2);
                        continue;
                    }
                    const bool multi = n >= 3;
                    if (c == '"') state = multi ? State::MultiBasic : State::Basic;
                    else state = multi ? State::MultiLiteral : State::Literal;
                    // Opening delimiters are always double quotes, because every literal string
                    // becomes a basic string.
                    out += multi ? "\"\"\"" : "\"";
                    // Only three quotes are taken. A fourth is handled as content by the string
                    // state.
                    take(multi ? 3 : 1);
                    continue;
                }
                if (c == '.') {
                    if (++key_dots > kMaxKeyDots) {
                        return std::unexpected(
                            fmt::format("key nested too deeply at line {} column {}", line, column + 1));
                    }
                } else if (!is_bare_key_char(c) && c != ' ' && c != '\t') {
                    key_dots = 0;
                }
                break;
            case State::Comment:
                // The newline itself is still copied below.
                if (c == '\n') state = State::Normal;
                break;
            case State::Basic:
            case State::MultiBasic:
                // A backslash and the ASCII character after it are copied as a pair, so \" does
                // not end the string. Escaping a non-ASCII character after a backslash would give
                // a different valid escape, so that case is refused instead.
                if (c == '\\') {
                    out += c;
                    take(1);
                    if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
                        return std::unexpected(fmt::format("invalid escape sequence at line {} column {}", line, column + 1));
                    }
                    if (i < text.size()) {
                        out += text[i];
                        take(1);
                    }
                    continue;
                }
                if (c == '"') {
                    // In a multi-line string, three or more quotes close it. Five quotes, for
                    // example, are two quotes of content and then the closing delimiter, all
                    // copied unchanged. One or two quotes stay content.
                    const std::size_t n = state == State::Basic ? 1 : run_of('"');
                    if (state == State::Basic || n >= 3) state = State::Normal;
                    out.append(n, '"');
                    take(n);
                    continue;
                }
                // A single-line string cannot cross a newline. Scanning returns to Normal there,
                // and the parser reports the broken string; otherwise the rest of the file would
                // be read as string.
                if (c == '\n' && state == State::Basic) state = State::Normal;
                break;
            case State::Literal:
            case State::MultiLiteral:
                if (c == '\'') {
                    if (state == State::Literal) {
                        // The closing quote of a literal string becomes a double quote, to match
                        // the opening one written above.
                        out += '"';
                        state = State::Normal;
                        take(1);
                        continue;
                    }
                    const std::size_t n = run_of('\'');
                    if (n >= 3) {
                        // Example: ''''' (five quotes) ends the string with two quotes of content,
                        // written as '' followed by """. A single quote needs no escape inside a
                        // basic string.
                        out.append(n - 3, '\'');  // up to two quotes end the content
                        out += "\"\"\"";
                        state = State::Normal;
                    } else {
                        out.append(n, '\'');
                    }
                    take(n);
                    continue;
                }
                // Backslashes and double quotes mean nothing in a literal string but would in a
                // basic one, so they are escaped. For example, 'C:\x' becomes "C:\\x".
                if (c == '\\' || c == '"') {
                    out += '\\';
                    out += c;
                    take(1);
                    continue;
                }
                // As for basic strings, a newline ends a single-line literal string, and the
                // parser reports the break.
                if (c == '\n' && state == State::Literal) state = State::Normal;
                break;
        }
        out += c;
        take(1);
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> settings_to_toml(const domain::Settings& settings) {
    // TOML integers are signed 64-bit, so a larger updated_at is refused rather than written as a
    // value that reads back differently.
    if (settings.updated_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(
            fmt::format("out-of-range value for key `updated_at`: {} does not fit a TOML integer", settings.updated_at));
    }
    std::string out;
    out += "home_page = " + toml_string(settings.home_page.text()) + "\n";
    out += fmt::format("updated_at = {}\n", settings.updated_at);
    out += fmt::format("blocker = {}\n", settings.blocker ? "true" : "false");
    const auto& list = settings.blocker_allowlist;
    // An empty list is written as [], one host stays on one line, and longer lists get one host
    // per line, each with a trailing comma.
    if (list.empty()) {
        out += "blocker_allowlist = []\n";
    } else if (list.size() == 1) {
        out += "blocker_allowlist = [" + toml_string(list[0]) + "]\n";
    } else {
        out += "blocker_allowlist = [\n";
        for (const std::string& host : list) out += "    " + toml_string(host) + ",\n";
        out += "]\n";
    }
    // The table comes last because any key written after its header would belong to the table.
    out += "\n[search_engine]\n";
    out += "name = " + toml_string(settings.search_engine.name) + "\n";
    out += "template = " + toml_string(settings.search_engine.template_) + "\n";
    return out;
}

std::expected<domain::Settings, SettingsReadError> settings_from_toml(std::string_view text) {
    // Editors that begin UTF-8 files with a byte-order mark are common; the TOML reader
    // skips the mark, and the shield in front of it must not turn it into damage.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    // Bytes cleared by the shield go to the parser only after the rewrite, so a line and column in
    // a parse error refer to the rewritten text.
    auto shielded = ascii_toml(text);
    if (!shielded) return std::unexpected(SettingsReadError{std::move(shielded.error())});
    toml::parse_result parsed = toml::parse(*shielded);
    if (!parsed) {
        const auto& e = parsed.error();
        return std::unexpected(SettingsReadError{
            fmt::format("{} at line {} column {}", e.description(), e.source().begin.line, e.source().begin.column)});
    }
    const toml::table& table = parsed.table();
    const auto fail = [](std::string message) { return std::unexpected(SettingsReadError{std::move(message)}); };

    // Keys that are missing keep their defaults. Keys not read below are ignored.
    domain::Settings settings = domain::Settings::defaults();
    // The home page is parsed last, so type errors in the other keys are reported before a bad
    // URL.
    std::optional<std::string> home_page;
    if (const toml::node* node = table.get("home_page")) {
        auto s = read_string(*node, "home_page");
        if (!s) return fail(std::move(s.error()));
        home_page = std::move(*s);
    }
    if (const toml::node* node = table.get("search_engine")) {
        auto engine = read_search_engine(*node);
        if (!engine) return fail(std::move(engine.error()));
        settings.search_engine = std::move(*engine);
    }
    if (const toml::node* node = table.get("updated_at")) {
        const auto* integer = node->as_integer();
        if (!integer) return fail(invalid_type(*node, "u64", "updated_at"));
        // Negative integers are refused, because the field is unsigned. For example, updated_at =
        // -1 fails here.
        if (integer->get() < 0) {
            return fail(fmt::format("invalid value: integer `{}`, expected u64 for key `updated_at`{}", integer->get(),
                                    at(*node)));
        }
        settings.updated_at = static_cast<std::uint64_t>(integer->get());
    }
    if (const toml::node* node = table.get("blocker")) {
        const auto* flag = node->as_boolean();
        if (!flag) return fail(invalid_type(*node, "a boolean", "blocker"));
        settings.blocker = flag->get();
    }
    if (const toml::node* node = table.get("blocker_allowlist")) {
        const auto* array = node->as_array();
        if (!array) return fail(invalid_type(*node, "a sequence", "blocker_allowlist"));
        std::vector<std::string> hosts;
        // A single entry that is not a string fails the whole list, and earlier entries are not
        // kept.
        for (const toml::node& entry : *array) {
            auto s = read_string(entry, "blocker_allowlist");
            if (!s) return fail(std::move(s.error()));
            hosts.push_back(std::move(*s));
        }
        settings.blocker_allowlist = std::move(hosts);
    }
    if (home_page) {
        auto url = domain::parse_navigable_url(*home_page);
        // The false flag makes load_error_text leave this message without the file's path in
        // front.
        if (!url) return std::unexpected(SettingsReadError{"home_page: " + url.error().display(), false});
        settings.home_page = std::move(*url);
    }
    return settings;
}

namespace {

// Only messages whose flag says they name the file get the path in front of them.
std::string load_error_text(const fs::path& path, const SettingsReadError& e) {
    return e.names_file ? base::format_io_error(path, e.message) : e.message;
}

// The writer never leaves the file empty: one that holds nothing but white space was cut
// short (a crash or a full disk while it was written), and reading it as the defaults would
// drop every setting without a word.
constexpr std::string_view kEmptyFile = "the file is empty";

// An empty string also counts as blank, since no character is found.
bool is_blank(std::string_view bytes) { return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Why the file's bytes are not a settings document, or none when they are one (then in `settings`).
std::optional<std::string> settings_problem(const fs::path& path, std::string_view bytes,
                                            std::optional<domain::Settings>* settings = nullptr) {
    // The checks run in order: blankness first, then UTF-8, then the TOML read. The first one that
    // fails gives the message.
    if (is_blank(bytes)) return base::format_io_error(path, kEmptyFile);
    if (!base::is_valid_utf8(bytes)) return base::format_io_error(path, base::kInvalidUtf8Message);
    auto read = settings_from_toml(bytes);
    if (!read) return load_error_text(path, read.error());
    // settings is filled only when a pointer is given and the bytes parse.
    if (settings) *settings = std::move(*read);
    return std::nullopt;
}

}  // namespace

// A missing file gives the defaults. A damaged file is set aside through the context and the
// defaults are returned, unless setting it aside fails, in which case that error is returned.
std::expected<domain::Settings, base::RepositoryError> FileSettingsRepository::load() {
    auto bytes = read_for_load(path_, context_);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!bytes->has_value()) return domain::Settings::defaults();
    std::optional<domain::Settings> settings;
    const std::optional<std::string> problem = settings_problem(path_, **bytes, &settings);
    if (!problem) return std::move(*settings);
    if (auto kept = set_aside_on_load(path_, **bytes, context_, *problem); !kept) return std::unexpected(std::move(kept.error()));
    return domain::Settings::defaults();
}

std::expected<void, base::RepositoryError> FileSettingsRepository::save(const domain::Settings& settings) {
    auto text = settings_to_toml(settings);
    // A record the file's format cannot hold is not written, rather than written wrongly.
    if (!text) return std::unexpected(base::RepositoryError(base::ErrorKind::Refused, base::format_io_error(path_, text.error())));

    // A file that failed to load is not silently lost: a damaged one is kept beside it,
    // and one that cannot be read at all is not replaced.
    auto current = base::read_bytes_if_exists(path_);
    // A current file that cannot be read stops the save, so it is not replaced.
    if (!current) return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(current.error())));
    if (current->has_value()) {
        if (const std::optional<std::string> problem = settings_problem(path_, **current)) {
            // A damaged current file is kept beside the path before being overwritten. A file that
            // parses is simply replaced.
            if (auto kept = detail::set_aside(path_, **current, context_, *problem); !kept) {
                return std::unexpected(base::RepositoryError(base::ErrorKind::Io, std::move(kept.error())));
            }
        }
    }
    return base::write_atomically(path_, *text);
}

}  // namespace sf::storage
