/*
 * Serves an extension's files under the extension scheme to WebKit and decides who may receive
 * each one. serve_extension_request turns a scheme request into a Requester.
 * ExtensionServer::serve then maps the address to an enabled extension in the table built by
 * set_extensions, and serve_file picks what to send: the runtime script, a generated background
 * page, an extension HTML page with a runtime tag injected, or a plain file checked against
 * web_accessible_resources. Each injected tag carries a one-time number, recorded by
 * runtime_script_tag and consumed by take_number, that unlocks the runtime with the page secret
 * and boot configuration.
 */
#include "sf/extensions/extension_server.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "extension_files.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/base/unique_fd.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/base/files.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;
using base::json::Value;
using domain::ExtensionId;

namespace {

auto log() {
    static auto logger = base::logger("extensions::server");
    return logger;
}

// A runtime number older than this many whole seconds is stale.
constexpr std::chrono::seconds kNumberLifetime{119};

// Drops everything from the first '?' or '#', so "a.js?x#y" gives "a.js".
std::string_view cut_query(std::string_view path) noexcept {
    const std::size_t cut = path.find_first_of("?#");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

// Gives the digit value of one hex character in either case, and -1 for anything else;
// normalize_request_path then leaves that '%' undecoded.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes the characters that could end a double-quoted attribute or open markup. Single quotes
// pass through, so the result fits only inside double quotes.
std::string html_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Strips every leading '/', so "//a/b" gives "a/b" and "/" gives an empty string.
std::string without_leading_slashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(path);
}

// Looks a key up only in a JSON object. A missing key or a value that is not an object gives null.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// Opens `relative` (a normalized path) inside `folder` so that neither ".." nor a symbolic
// link can lead the open out of it; -1 when it cannot be opened there.
base::UniqueFd open_beneath(const fs::path& folder, const std::string& relative) {
    if (relative.empty()) return {};
    // The folder is opened first so that the relative path resolves against this descriptor.
    const base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return {};
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    // With RESOLVE_BENEATH, the kernel fails any resolution that would leave dir, whether through
    // "..", an absolute path or a symbolic link. RESOLVE_NO_MAGICLINKS also blocks /proc-style
    // links.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    base::UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, dir.get(), relative.c_str(), &how, sizeof how)));
    // Only ENOSYS or EPERM leads to the fallback. Any other openat2 failure, such as an escape the
    // kernel refused, stays a refusal.
    if (!fd && (errno == ENOSYS || errno == EPERM)) {
        // A kernel (or a sandbox) without openat2: open, then make sure the file that was
        // opened really lies in the folder.
        fd.reset(::openat(dir.get(), relative.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd) {
            std::error_code error;
            const fs::path real = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd.get()), error);
            const fs::path base = fs::canonical(folder, error);
            // The comparison is by path component, so a folder /x/ext does not accept
            // /x/extra/file. The descriptor is kept only when every component of the canonical
            // folder leads the real path.
            const auto [end, _] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
            if (error || end != base.end()) fd.reset();
        }
    }
    return fd;
}

// Reads the whole file opened beneath the folder. A path that open_beneath refuses, or a
// descriptor read_descriptor_bytes cannot read, gives nullopt.
std::optional<std::string> read_beneath(const fs::path& folder, const std::string& relative) {
    const base::UniqueFd fd = open_beneath(folder, relative);
    if (!fd) return std::nullopt;
    auto bytes = detail::read_descriptor_bytes(fd.get());
    if (!bytes) return std::nullopt;  // a folder, among others
    return std::move(*bytes);
}

// Tests for the prefix origin + "/" ignoring ASCII case, so the bare origin with no path is not on
// it.
bool on_origin(std::string_view address, const ExtensionId& id) {
    const std::string origin = extension_origin(id.text()) + "/";
    return address.size() >= origin.size() && base::ascii_iequals(address.substr(0, origin.size()), origin);
}

// The id of the extension whose origin `address` is on; none for any other address.
std::optional<ExtensionId> extension_of_address(std::string_view address) {
    // The scheme is matched ignoring ASCII case. The host runs up to the first '/', '?' or '#' and
    // must parse as an ExtensionId.
    const std::string prefix = std::string(kExtensionScheme) + "://";
    if (address.size() < prefix.size() || !base::ascii_iequals(address.substr(0, prefix.size()), prefix))
        return std::nullopt;
    address.remove_prefix(prefix.size());
    return ExtensionId::parse(address.substr(0, address.find_first_of("/?#")));
}

// True when any string pattern, with its leading slashes stripped, glob-matches the path. A
// pattern left empty by stripping, such as "/", matches nothing, and entries that are not strings
// are skipped.
bool resource_listed(const Value& resources, std::string_view path) {
    if (!resources.is_array()) return false;
    for (const Value& pattern : resources) {
        if (!pattern.is_string()) continue;
        const std::string glob = without_leading_slashes(pattern.get<std::string>());
        if (!glob.empty() && domain::glob_matches(glob, path)) return true;
    }
    return false;
}

// True when any parseable match pattern gives a definite Yes for the page address. An empty
// address never matches, and patterns that fail to parse are skipped.
bool page_matches(const Value& matches, std::string_view page_address) {
    if (!matches.is_array() || page_address.empty()) return false;
    for (const Value& text : matches) {
        if (!text.is_string()) continue;
        auto pattern = domain::parse_match_pattern(text.get<std::string>());
        if (pattern && pattern->matches(page_address) == domain::MatchResult::Yes) return true;
    }
    return false;
}

// Only a page on some extension's origin can qualify. It passes when the list holds "*" or exactly
// that extension's id text.
bool extension_listed(const Value& ids, std::string_view page_address) {
    if (!ids.is_array()) return false;
    const auto asking = extension_of_address(page_address);
    if (!asking) return false;
    return std::ranges::any_of(ids, [&](const Value& id) {
        if (!id.is_string()) return false;
        const std::string text = id.get<std::string>();
        return text == "*" || text == asking->text();
    });
}

// Every (resources, who may ask) entry of the manifest; `anyone` for the string-list form.
template <typename Fn>
bool any_web_accessible_entry(const Value& manifest, Fn&& fn) {
    const Value* list = member(manifest, "web_accessible_resources");
    if (!list || !list->is_array()) return false;
    // Each object entry with a resources member is offered first, in manifest order. The string
    // entries are then gathered into one array and offered last in a single call with a null
    // entry. The first call that returns true ends the search.
    Value strings = Value::array();
    for (const Value& entry : *list) {
        if (entry.is_string()) {
            strings.push_back(entry);
        } else if (entry.is_object()) {
            const Value* resources = member(entry, "resources");
            if (resources && fn(*resources, &entry)) return true;
        }
    }
    return !strings.empty() && fn(strings, nullptr);
}

std::optional<Value> read_versions(const fs::path& file) {
    auto text = base::read_text_if_exists(file);
    // A missing or unreadable file gives nullopt, so callers treat it as holding no versions.
    if (!text || !*text) return std::nullopt;
    auto value = base::json::parse_value(**text);
    if (!value || !value->is_object()) return std::nullopt;
    Value versions = Value::object();
    // Only string values are kept, so every entry a caller finds later holds a string.
    for (const auto& [id, version] : value->items()) {
        if (version.is_string()) versions[id] = version;
    }
    return versions;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Addresses, background pages, content types and paths

std::string extension_origin(std::string_view id) { return std::string(kExtensionScheme) + "://" + std::string(id); }

std::string extension_url(std::string_view id, std::string_view path) {
    return extension_origin(id) + "/" + without_leading_slashes(path);
}

// Gets its result from the manifest's background object: classic scripts in manifest order, then a
// service_worker script appended to the same list, with a page kept apart. The module flag is set
// only when type is exactly "module".
std::optional<BackgroundSpec> background_spec(const Value& manifest) {
    const Value* background = member(manifest, "background");
    if (!background || !background->is_object()) return std::nullopt;
    BackgroundSpec spec;
    if (const Value* scripts = member(*background, "scripts"); scripts && scripts->is_array()) {
        for (const Value& script : *scripts)
            if (script.is_string()) spec.scripts.push_back(script.get<std::string>());
    }
    if (const Value* worker = member(*background, "service_worker"); worker && worker->is_string())
        spec.scripts.push_back(worker->get<std::string>());
    if (const Value* page = member(*background, "page"); page && page->is_string()) spec.page = page->get<std::string>();
    const Value* type = member(*background, "type");
    spec.module = type && type->is_string() && type->get<std::string>() == "module";
    // Without scripts or a page there is no background, so any spec returned has at least one of
    // them.
    if (spec.scripts.empty() && !spec.page) return std::nullopt;
    return spec;
}

std::optional<BackgroundSpec> read_background(const fs::path& folder) {
    auto manifest = read_manifest(folder);
    if (!manifest) return std::nullopt;
    return background_spec(*manifest);
}

std::string background_page_path(const BackgroundSpec& spec) {
    // Places the generated page beside the page if there is one, otherwise beside the last script,
    // so relative addresses resolve the same. Scripts ["js/a.js"] give "/js/" plus the generated
    // name, and ["a.js"] give "/" plus that name. The spec must hold a page or at least one
    // script.
    const std::string& source = spec.page ? *spec.page : spec.scripts.back();
    const std::string path = without_leading_slashes(source);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "/" + std::string(kGeneratedBackgroundName);
    return "/" + path.substr(0, slash) + "/" + std::string(kGeneratedBackgroundName);
}

// Looks at the text after the last '.', lowercased, once the query is cut, so "Icon.PNG?v=2" gives
// image/png. No dot, or an extension not in the table, gives application/octet-stream.
std::string_view mime_type(std::string_view path) {
    path = cut_query(path);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string extension = base::ascii_lower(path.substr(dot + 1));
    static const std::map<std::string, std::string_view, std::less<>> kTypes = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},
        {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
    };
    const auto it = kTypes.find(extension);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

namespace {

// Where the document's prologue ends: a byte-order mark, white space, comments, processing
// instructions and the doctype. Anything put before the doctype (a script tag included)
// makes the parser take the page for one without a doctype and lay it out in quirks mode.
std::size_t prologue_end(std::string_view lower) {
    // A UTF-8 byte-order mark is skipped only at the very start. After it, white space, comments,
    // processing instructions and doctypes may repeat in any order.
    std::size_t at = lower.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < lower.size()) {
        const std::string_view rest = lower.substr(at);
        if (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r' ||
            rest.front() == '\f') {
            ++at;
            continue;
        }
        std::size_t end = std::string_view::npos;
        if (rest.starts_with("<!--")) {
            // From the comment's own dashes on, so that "<!-->" and "<!--->" end where the
            // parser ends them.
            end = rest.find("-->", 2);
            if (end != std::string_view::npos) end += 3;
        } else if (rest.starts_with("<!doctype") || rest.starts_with("<?")) {
            end = rest.find('>');
            if (end != std::string_view::npos) end += 1;
        } else {
            break;
        }
        // An unclosed comment or doctype stops the scan in front of it, so the tag is then placed
        // before it.
        if (end == std::string_view::npos) break;
        at += end;
    }
    return at;
}

// Just after the first start tag of that name from `from` on ("<head>", "<head lang=x>",
// never "<header>"); none when there is no such tag or it does not close.
std::optional<std::size_t> after_start_tag(std::string_view lower, std::string_view name, std::size_t from) {
    // Each hit is tried in turn. "<header>" fails the next-character test and the search moves on
    // by one byte, while a name at the very end of the text ends the search with none.
    for (std::size_t open = lower.find(name, from); open != std::string_view::npos; open = lower.find(name, open + 1)) {
        const std::size_t next = open + name.size();
        if (next >= lower.size()) return std::nullopt;
        const char c = lower[next];
        if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') continue;
        // The tag ends at the first '>' after the name. "<head lang=x>" therefore ends just after
        // its own '>'.
        const std::size_t close = lower.find('>', next);
        if (close == std::string_view::npos) return std::nullopt;
        return close + 1;
    }
    return std::nullopt;
}

}  // namespace

// Inserts the tag right after the first <head ...> past the prologue, otherwise after <html ...>,
// otherwise at the end of the prologue. ASCII lowering keeps every byte position, so offsets found
// in the lowercased copy cut the original at the same place. For example, "<!doctype html><p>"
// gets the tag after the doctype, at offset 15.
std::string inject_runtime_tag(std::string_view html, std::string_view tag) {
    const std::string lower = base::ascii_lower(html);
    const std::size_t start = prologue_end(lower);
    const std::size_t at = after_start_tag(lower, "<head", start)
                               .or_else([&] { return after_start_tag(lower, "<html", start); })
                               .value_or(start);
    std::string out;
    out.reserve(html.size() + tag.size());
    out.append(html.substr(0, at));
    out.append(tag);
    out.append(html.substr(at));
    return out;
}

// Cuts the query, strips leading slashes and decodes each valid %XX; a '%' without two hex digits
// after it stays literal. The result is then split on '/'. Empty and "." components are dropped,
// but a leading "." or any ".." rejects the whole path. Because decoding comes before splitting,
// "a/%2e%2e/b" is rejected too.
std::optional<std::string> normalize_request_path(std::string_view path) {
    path = cut_query(path);
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            const int high = hex_value(path[i + 1]);
            const int low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += path[i];
    }
    // A decoded NUL byte would cut the path short where it reaches open, so it rejects the path.
    if (bytes.find('\0') != std::string::npos) return std::nullopt;
    const std::string text = base::lossy_utf8(bytes);
    std::string out;
    bool first = true;
    std::string_view rest = text;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component == "..") return std::nullopt;
        if (component == "." && first) return std::nullopt;
        if (!component.empty() && component != ".") {
            if (!out.empty()) out += '/';
            out.append(component);
        }
        if (!component.empty()) first = false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// A string-list entry shares with every page. An object entry shares only when its matches accept
// the page address, or its extension_ids list the extension that page belongs to.
bool is_web_accessible(const Value& manifest, std::string_view path, std::string_view page_address) {
    return any_web_accessible_entry(manifest, [&](const Value& resources, const Value* entry) {
        if (!resource_listed(resources, path)) return false;
        if (!entry) return true;  // the string-list form: every page
        const Value* matches = member(*entry, "matches");
        const Value* ids = member(*entry, "extension_ids");
        return (matches && page_matches(*matches, page_address)) || (ids && extension_listed(*ids, page_address));
    });
}

// Only object entries count. The asking extension is tested through its own origin address, so "*"
// or its exact id in extension_ids lets it in.
bool is_shared_with_extension(const Value& manifest, std::string_view path, const ExtensionId& asking) {
    return any_web_accessible_entry(manifest, [&](const Value& resources, const Value* entry) {
        if (!entry || !resource_listed(resources, path)) return false;
        const Value* ids = member(*entry, "extension_ids");
        return ids && extension_listed(*ids, extension_origin(asking.text()) + "/");
    });
}

// Ignores who asks: true when any entry, of either form, lists the path. serve_file uses it to
// decide on the wildcard CORS header.
bool is_listed_web_accessible(const Value& manifest, std::string_view path) {
    return any_web_accessible_entry(manifest,
                                    [&](const Value& resources, const Value*) { return resource_listed(resources, path); });
}

// Wraps a call to extensionPage with the boot JSON inside the extension page bridge, keyed by the
// page secret.
std::string extension_page_entry(std::string_view page_secret, std::string_view boot) {
    return webengine::wrap_page_script_with_bridge(page_secret, webengine::kExtensionPageBridge,
                                                   "extensionPage(" + std::string(boot) + ");");
}

// ---------------------------------------------------------------------------------------
// versions.json

std::string_view install_reason_name(InstallReason reason) noexcept {
    return reason == InstallReason::Install ? "install" : "update";
}

// Gives Install when the id is absent from versions.json, Update when its stored version differs,
// and nothing when it matches. Only the first two cases write the new version back, so each
// version yields a reason once. A failed write is logged and the reason still returned, so the
// same reason can come again later.
std::optional<InstallReason> take_install_reason(const fs::path& versions_file, std::string_view id,
                                                 std::string_view version) {
    Value versions = read_versions(versions_file).value_or(Value::object());
    const Value* known = member(versions, id);
    std::optional<InstallReason> reason;
    if (!known)
        reason = InstallReason::Install;
    else if (known->get<std::string>() != version)
        reason = InstallReason::Update;
    if (!reason) return std::nullopt;
    versions[std::string(id)] = std::string(version);
    if (auto written = base::write_atomically(versions_file, base::json::dump(versions)); !written)
        log()->warn("extensions: {}", written.error().message());
    return reason;
}

// A missing file, unreadable content or an absent id all count as success with nothing written.
// Only a failed rewrite reports an error.
std::expected<void, std::string> forget_extension_version(const fs::path& versions_file, std::string_view id) {
    auto versions = read_versions(versions_file);
    if (!versions || !versions->contains(std::string(id))) return {};
    versions->erase(std::string(id));
    if (auto written = base::write_atomically(versions_file, base::json::dump(*versions)); !written) {
        return std::unexpected(written.error().message());
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Views

ViewRole role_by_page_owner(const RequestingView& view, const ExtensionId& id) {
    // With no owner the view is foreign. A background view is this extension's background only
    // when its owner id equals this id.
    if (!view.owner) return ViewRole::Foreign;
    if (const auto* background = std::get_if<webengine::PageOwner::Background>(&view.owner->value))
        return background->id == id ? ViewRole::Background : ViewRole::Foreign;
    // A tab or the pop-up: whatever its main frame shows (the address it is loading, once
    // a load has started) decides.
    return !view.address.empty() && on_origin(view.address, id) ? ViewRole::Page : ViewRole::Foreign;
}

// ---------------------------------------------------------------------------------------
// The server

ExtensionServer::ExtensionServer(fs::path extensions_dir, fs::path versions_file)
    : extensions_dir_(std::move(extensions_dir)),
      versions_file_(std::move(versions_file)),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

// Rebuilds the table from the list. An enabled extension keeps the secret it had in the previous
// table, or the one given to an earlier duplicate in this list, and otherwise gets a fresh random
// one. A disabled extension holds no secret, so lookups treat it as absent.
void ExtensionServer::set_extensions(const std::vector<domain::InstalledExtension>& extensions) {
    std::unique_lock lock(table_lock_);
    std::map<std::string, Listed> table;
    for (const auto& extension : extensions) {
        Listed listed{extension, std::nullopt};
        if (extension.enabled) {
            const auto before = table_.find(extension.id);
            if (before != table_.end() && before->second.secret)
                listed.secret = before->second.secret;
            else if (const auto again = table.find(extension.id); again != table.end() && again->second.secret)
                listed.secret = again->second.secret;
            else
                listed.secret = webengine::random_hex_id();
        }
        // A later entry with the same id replaces an earlier one.
        table.insert_or_assign(extension.id, std::move(listed));
    }
    table_ = std::move(table);
}

// Once set, the check replaces role_by_page_owner for later view_role calls. An empty check
// restores it.
void ExtensionServer::set_view_check(ViewCheck check) {
    std::unique_lock lock(table_lock_);
    check_ = std::move(check);
}

// Copies the check under the shared lock and calls it after the lock is released, so the check
// runs without table_lock_ held.
ViewRole ExtensionServer::view_role(const RequestingView& view, const ExtensionId& id) const {
    ViewCheck check;
    {
        std::shared_lock lock(table_lock_);
        check = check_;
    }
    return check ? check(view, id) : role_by_page_owner(view, id);
}

// The id must be listed and hold a table secret even when a PageSecrets source is set. That source
// then supplies the value in place of the table's own.
std::optional<std::string> ExtensionServer::page_secret(std::string_view id) const {
    std::shared_lock lock(table_lock_);
    const auto it = table_.find(std::string(id));
    if (it == table_.end() || !it->second.secret) return std::nullopt;
    if (secrets_) return secrets_->page_secret(id);
    return it->second.secret;
}

void ExtensionServer::use_secrets(std::shared_ptr<const PageSecrets> secrets) {
    std::unique_lock lock(table_lock_);
    secrets_ = std::move(secrets);
}

// Combines every byte with XOR and OR rather than stopping at the first difference, so the time
// taken does not depend on where a mismatch lies. A length mismatch returns at once.
bool ExtensionServer::is_page_secret(std::string_view id, std::string_view candidate) const {
    const auto secret = page_secret(id);
    if (!secret || secret->size() != candidate.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < candidate.size(); ++i)
        differ |= static_cast<unsigned char>((*secret)[i] ^ candidate[i]);
    return differ == 0;
}

// Returns a copy of the entry only when it is listed, enabled and holds a secret.
std::optional<ExtensionServer::Listed> ExtensionServer::enabled_extension(const ExtensionId& id) const {
    std::shared_lock lock(table_lock_);
    const auto it = table_.find(id.text());
    if (it == table_.end() || !it->second.record.enabled || !it->second.secret) return std::nullopt;
    return it->second;
}

// Records a fresh random number for this extension and page kind. Entries older than
// kNumberLifetime are dropped first, so numbers_ only holds pages whose runtime was not yet
// fetched within that time.
std::string ExtensionServer::runtime_script_tag(const ExtensionId& id, PageKind kind) {
    std::string number = webengine::random_hex_id();
    {
        std::lock_guard lock(numbers_lock_);
        const auto now = clock_();
        std::erase_if(numbers_, [&](const auto& entry) { return now - entry.second.made > kNumberLifetime; });
        numbers_.insert_or_assign(number, Number{id, kind, now});
    }
    return "<script src=\"" + std::string(kRuntimeScriptPath) + "?n=" + number + "\"></script>";
}

// A number counts once: it is erased only when it belongs to this id and is young enough. A number
// for another extension, or a stale one, is left in place, and the next runtime_script_tag prunes
// stale ones.
std::optional<PageKind> ExtensionServer::take_number(const ExtensionId& id, std::string_view number) {
    std::lock_guard lock(numbers_lock_);
    const auto it = numbers_.find(std::string(number));
    if (it == numbers_.end()) return std::nullopt;
    const Number entry = it->second;
    // Whole seconds: 119.9 s is still 119.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_() - entry.made);
    if (age > kNumberLifetime || entry.id != id) return std::nullopt;
    numbers_.erase(it);
    return entry.kind;
}

// Only a background boot consumes an install reason; page contexts always send null. When the
// manifest is missing or unreadable, the extension's recorded name and version stand in for it.
std::string ExtensionServer::boot_configuration(const domain::InstalledExtension& extension, PageKind kind) {
    const fs::path folder = extensions_dir_ / extension.id;
    Value boot = Value::object();
    boot["context"] = kind == PageKind::Background ? "background" : "page";
    boot["installReason"] = nullptr;
    if (kind == PageKind::Background) {
        if (auto reason = take_install_reason(versions_file_, extension.id, extension.version))
            boot["installReason"] = std::string(install_reason_name(*reason));
    }
    if (auto manifest = read_manifest(folder))
        boot["manifest"] = std::move(*manifest);
    else
        boot["manifest"] = Value{{"name", extension.name}, {"version", extension.version}};
    boot["messages"] = load_extension_messages(folder);
    boot["origin"] = extension_origin(extension.id);
    boot["owner"] = "ext:" + extension.id;
    return base::json::dump(boot);
}

// A failure is logged, not returned.
void ExtensionServer::forget_extension(std::string_view id) {
    if (auto forgotten = forget_extension_version(versions_file_, id); !forgotten)
        log()->warn("extensions: {}", forgotten.error());
}

// This prefix test is case-sensitive, unlike extension_of_address. An address with no path serves
// "/", and the host must parse as the id of an enabled extension. Without a role function the
// requester counts as foreign.
std::optional<ServedFile> ExtensionServer::serve(std::string_view address, const Requester& requester) {
    const std::string prefix = std::string(kExtensionScheme) + "://";
    if (!address.starts_with(prefix)) return std::nullopt;
    std::string_view rest = address.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    const auto id = ExtensionId::parse(host);
    if (!id) return std::nullopt;
    const auto extension = enabled_extension(*id);
    if (!extension) return std::nullopt;
    const ViewRole role = requester.role ? requester.role(*id) : ViewRole::Foreign;
    auto served = serve_file(*extension, *id, path, role, requester);
    // Only refusals to foreign requesters are logged, with both addresses' queries cut.
    if (!served && role == ViewRole::Foreign)
        log()->debug("extensions: {} not served to a page at {}", cut_query(address), cut_query(requester.page_address));
    return served;
}

std::optional<ServedFile> ExtensionServer::serve_file(const Listed& extension, const ExtensionId& id,
                                                      std::string_view path, ViewRole role,
                                                      const Requester& requester) {
    const fs::path folder = extensions_dir_ / id.text();
    const std::string_view file_path = cut_query(path);
    const bool own = role != ViewRole::Foreign;

    // The runtime, against a number taken from one of the extension's own pages.
    if (file_path == kRuntimeScriptPath) {
        if (!own) return std::nullopt;
        const std::size_t question = path.find('?');
        if (question == std::string_view::npos) return std::nullopt;
        std::string_view query = path.substr(question + 1);
        query = query.substr(0, query.find('#'));
        std::optional<std::string_view> number;
        // Scans the '&'-separated parameters until the first one that starts with "n=". For
        // example, "a=1&n=f0&n=9" yields "f0".
        while (!number) {
            const std::size_t amp = query.find('&');
            const std::string_view parameter = query.substr(0, amp);
            if (parameter.starts_with("n=")) number = parameter.substr(2);
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
        if (!number) return std::nullopt;
        // take_number consumes the number, so a second fetch of the same runtime address gets
        // nothing.
        const auto kind = take_number(id, *number);
        if (!kind) return std::nullopt;
        const auto secret = page_secret(id.text());
        if (!secret) return std::nullopt;
        return ServedFile{extension_page_entry(*secret, boot_configuration(extension.record, *kind)),
                          std::string(mime_type(".js")), false, true};
    }

    // The background page, to the extension's background view alone: its runtime reports
    // the install reason, which each version gives once.
    const std::size_t last_slash = file_path.rfind('/');
    const std::string_view last_segment =
        last_slash == std::string_view::npos ? file_path : file_path.substr(last_slash + 1);
    // Only the background role gets this page, and only when the path equals the one
    // background_page_path derives. The same name in another folder falls through to ordinary
    // serving.
    if (role == ViewRole::Background && last_segment == kGeneratedBackgroundName) {
        if (auto spec = read_background(folder); spec && background_page_path(*spec) == file_path) {
            std::string body;
            const std::string tag = runtime_script_tag(id, PageKind::Background);
            // Without a page, a minimal document loads the runtime first and then each script in
            // manifest order, with escaped source attributes.
            if (!spec->page) {
                body = "<!doctype html><meta charset=\"utf-8\">" + tag;
                for (const std::string& script : spec->scripts) {
                    body += "<script src=\"/" + html_attribute(without_leading_slashes(script)) + "\"";
                    if (spec->module) body += " type=\"module\"";
                    body += "></script>";
                }
            } else {
                // A declared page must normalize, be readable beneath the folder and be valid
                // UTF-8, or nothing is served.
                const auto page = normalize_request_path(*spec->page);
                if (!page) return std::nullopt;
                auto bytes = read_beneath(folder, *page);
                if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
                body = inject_runtime_tag(*bytes, tag);
            }
            return ServedFile{std::move(body), std::string(mime_type(".html")), false, true, true};
        }
    }

    const auto relative = normalize_request_path(path);
    if (!relative) return std::nullopt;
    const std::string content_type(mime_type(file_path));
    const bool html = content_type.starts_with("text/html");
    // The extension's own HTML pages get a fresh runtime tag each time they are served. Invalid
    // UTF-8 here is replaced rather than refused, unlike the declared background page.
    if (html && own) {
        auto bytes = read_beneath(folder, *relative);
        if (!bytes) return std::nullopt;
        return ServedFile{inject_runtime_tag(base::lossy_utf8(*bytes), runtime_script_tag(id, PageKind::Page)),
                          content_type, false, true, true};
    }
    // Only files the manifest shares go to other pages; they say so to every page.
    auto manifest = read_manifest(folder);
    // shared reflects listing alone, whoever asks. Access for a foreign requester also checks its
    // page against matches and extension_ids, while own views may read any file beneath the
    // folder.
    const bool shared = manifest && is_listed_web_accessible(*manifest, *relative);
    if (!own && !(manifest && is_web_accessible(*manifest, *relative, requester.page_address))) return std::nullopt;
    auto bytes = read_beneath(folder, *relative);
    if (!bytes) return std::nullopt;
    // A shared page framed by another page comes without the runtime: WebKit names the view
    // that asked, never the frame, so nothing the browser sees tells the extension's frame
    // from the page around it, which would then hold the extension's powers.
    return ServedFile{std::move(*bytes), content_type, shared, html};
}

// A request without a view has an empty address and no owner, so role_by_page_owner makes it
// foreign unless a ViewCheck says otherwise. The role function holds view and server by reference,
// so it is only valid during serve. Any refusal becomes a plain not-found.
webengine::SchemeResponse serve_extension_request(ExtensionServer& server, const webengine::SchemeRequest& request) {
    RequestingView view;
    if (request.view) {
        view.owner = webengine::page_owner_of(request.view);
        if (const char* address = webkit_web_view_get_uri(request.view)) view.address = address;
    }
    Requester requester;
    requester.page_address = view.address;
    requester.role = [&server, &view](const ExtensionId& id) { return server.view_role(view, id); };
    auto served = server.serve(request.uri, requester);
    if (!served) return webengine::SchemeResponse::not_found();
    webengine::SchemeResponse response;
    response.status = 200;
    response.content_type = served->content_type;
    response.headers.emplace_back("Content-Type", served->content_type);
    if (served->shared) response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    if (served->no_store) response.headers.emplace_back("Cache-Control", "no-store");
    if (served->frames_stay_inside)
        response.headers.emplace_back("Content-Security-Policy", std::string(kFramesStayInside));
    response.body = std::move(served->body);
    return response;
}

}  // namespace sf::extensions
