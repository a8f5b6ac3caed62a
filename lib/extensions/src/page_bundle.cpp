#include "sf/extensions/page_bundle.hpp"

#include "extension_files.hpp"
#include "sf/base/log.hpp"
#include "sf/base/text.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/host_access.hpp"
#include "sf/webengine/page_scripts.hpp"

namespace sf::extensions {

namespace fs = std::filesystem;
namespace json = base::json;
using domain::MatchPattern;

namespace {

auto log() {
    static auto logger = base::logger("infrastructure::page_scripts");
    return logger;
}

constexpr std::string_view kJsSeparator = "\n;\n";
constexpr std::string_view kCssSeparator = "\n";
constexpr std::string_view kUserScriptHandlerVersion = "0.1.0";

const json::Value* member(const json::Value& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The elements of an array member that are texts.
std::vector<std::string> texts(const json::Value& object, std::string_view key) {
    std::vector<std::string> out;
    const json::Value* array = member(object, key);
    if (!array || !array->is_array()) return out;
    for (const json::Value& item : *array) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

template <typename Parse>
void append_patterns(std::vector<MatchPattern>& out, const json::Value& object, std::string_view key, Parse parse) {
    for (const std::string& text : texts(object, key)) {
        if (auto pattern = parse(text)) out.push_back(std::move(*pattern));
    }
}

// A manifest-sized JSON object read through `files`; none when it does not read.
std::optional<json::Value> read_json_object(const fs::path& path, TextFiles& files) {
    auto text = files.read(path);
    if (!text) return std::nullopt;
    auto value = json::parse_value(detail::strip_leading_boms(*text));
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

// A locale names one folder under _locales.
bool is_plain_segment(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\") == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

json::Value messages_from(const fs::path& folder, const std::optional<json::Value>& manifest, TextFiles& files) {
    std::string locale = "en";
    if (manifest) {
        if (auto given = manifest_str(*manifest, {"default_locale"}); given && is_plain_segment(*given)) locale = *given;
    }
    auto catalogue = read_json_object(folder / "_locales" / locale / "messages.json", files);
    json::Value out = json::Value::object();
    if (!catalogue) return out;
    // Keys come in ascending byte order, so of keys that lower-case alike the last wins.
    for (const auto& [key, entry] : catalogue->items()) out[base::unicode_lower(key)] = entry;
    return out;
}

// A JSON string literal.
std::string js_string(std::string_view text) { return json::quote(text); }

bool is_exact_extension_id(std::string_view id) {
    auto parsed = domain::ExtensionId::parse(id);
    return parsed && parsed->text() == id;
}

}  // namespace

std::optional<ContentScriptDecl> read_content_script_decl(const json::Value& value, DeclarationForm form) {
    if (!value.is_object()) return std::nullopt;
    const bool manifest = form == DeclarationForm::ManifestEntry;
    ContentScriptDecl decl;
    append_patterns(decl.matches, value, "matches", domain::parse_match_pattern);
    if (decl.matches.empty()) return std::nullopt;
    append_patterns(decl.excludes, value, manifest ? "exclude_matches" : "excludeMatches", domain::parse_match_pattern);
    if (manifest) append_patterns(decl.excludes, value, "exclude_globs", domain::parse_include_pattern);
    decl.js = texts(value, "js");
    decl.css = texts(value, "css");
    if (const json::Value* run_at = member(value, manifest ? "run_at" : "runAt"); run_at && run_at->is_string())
        decl.run_at = domain::parse_run_at(run_at->get_ref<const std::string&>()).value_or(domain::RunAt::DocumentIdle);
    if (const json::Value* all = member(value, manifest ? "all_frames" : "allFrames"); all && all->is_boolean())
        decl.all_frames = all->get<bool>();
    return decl;
}

std::optional<std::string> DiskTextFiles::read(const fs::path& path) {
    auto text = detail::read_file_text(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

struct CachedTextFiles::Entry {
    detail::FileStamp stamp;
    std::optional<std::string> text;
    bool used = true;
};

std::optional<std::string> CachedTextFiles::read(const fs::path& path) {
    const auto stamp = detail::file_stamp(path);
    if (!stamp) {
        entries_.erase(path);
        return std::nullopt;
    }
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second->stamp == *stamp) {
        it->second->used = true;
        return it->second->text;
    }
    ++disk_reads_;
    auto entry = std::make_shared<Entry>();
    entry->stamp = *stamp;
    if (auto text = detail::read_file_text(path)) entry->text = std::move(*text);
    // A file written while it was read has another stamp now: it is read again next time.
    if (detail::file_stamp(path) != stamp) {
        entries_.erase(path);
        return entry->text;
    }
    entries_[path] = entry;
    return entry->text;
}

void CachedTextFiles::sweep() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second->used) {
            it = entries_.erase(it);
        } else {
            it->second->used = false;
            ++it;
        }
    }
}

std::optional<std::string> read_script_files(const fs::path& folder, std::span<const std::string> paths,
                                             std::string_view separator, TextFiles& files) {
    std::string out;
    for (std::string_view path : paths) {
        while (path.starts_with('/')) path.remove_prefix(1);
        if (path.find('\0') != std::string_view::npos) return std::nullopt;
        for (std::string_view rest = path;;) {
            const std::size_t end = rest.find_first_of("/\\");
            if (rest.substr(0, end) == "..") return std::nullopt;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        auto text = files.read(folder / fs::path(std::string(path)));
        if (!text) return std::nullopt;
        out += *text;
        out += separator;
    }
    return out;
}

std::optional<std::string> read_script_files(const fs::path& folder, std::span<const std::string> paths,
                                             std::string_view separator) {
    DiskTextFiles files;
    return read_script_files(folder, paths, separator, files);
}

json::Value load_extension_messages(const fs::path& folder, TextFiles& files) {
    return messages_from(folder, read_json_object(folder / "manifest.json", files), files);
}

BundleSources read_bundle_sources(std::span<const domain::InstalledExtension> extensions,
                                  std::span<const domain::UserScript> user_scripts, const BundleFolders& folders,
                                  TextFiles& files) {
    BundleSources sources;
    for (const domain::InstalledExtension& extension : extensions) {
        // Ids come from the list file, which keeps only extension ids; the check keeps a
        // damaged list from naming a path outside the folder.
        if (!extension.enabled || !is_exact_extension_id(extension.id)) continue;
        ExtensionSources read;
        read.extension = extension;
        const fs::path folder = folders.extensions / extension.id;
        const auto manifest = read_json_object(folder / "manifest.json", files);
        std::vector<ContentScriptDecl> declarations;
        // A manifest's declarations are granted by their own patterns, on web pages: the
        // user's files only where a pattern names the file scheme itself.
        if (manifest) {
            if (const json::Value* list = member(*manifest, "content_scripts"); list && list->is_array()) {
                for (const json::Value& item : *list) {
                    auto decl = read_content_script_decl(item, DeclarationForm::ManifestEntry);
                    if (!decl) continue;
                    decl->matches = without_local_files(std::move(decl->matches));
                    declarations.push_back(std::move(*decl));
                }
            }
        }
        // What the extension registered at run time runs only where its hosts reach (read
        // anew with each bundle: a host granted or taken back rebuilds it).
        const ExtensionState state = load_extension_state(folders.extension_state, extension.id);
        const HostAccess hosts = manifest ? HostAccess::of_manifest(*manifest, state.granted_origins) : HostAccess{};
        for (const json::Value& item : state.content_scripts) {
            auto decl = read_content_script_decl(item, DeclarationForm::Registered);
            if (!decl) continue;
            decl->matches = hosts.reach(decl->matches);
            if (decl->matches.empty()) {
                log()->debug("extensions: a content script {} registered reaches none of its hosts", extension.name);
                continue;
            }
            declarations.push_back(std::move(*decl));
        }
        if (!declarations.empty()) read.messages = messages_from(folder, manifest, files);
        for (ContentScriptDecl& decl : declarations) {
            auto js = read_script_files(folder, decl.js, kJsSeparator, files);
            auto css = read_script_files(folder, decl.css, kCssSeparator, files);
            if (!js || !css) {
                log()->warn("extensions: content script files of {} missing", extension.name);
                continue;
            }
            read.scripts.push_back(ContentScriptSource{std::move(decl), std::move(*js), std::move(*css)});
        }
        sources.extensions.push_back(std::move(read));
    }
    for (const domain::UserScript& script : user_scripts) {
        if (!script.enabled || script.damage || !domain::parse_script_id(script.id)) continue;
        auto code = files.read(folders.user_scripts / (script.id + ".user.js"));
        if (!code) {
            log()->warn("user scripts: code of {} missing", script.meta.name);
            continue;
        }
        auto require = files.read(folders.user_scripts / (script.id + ".require.js"));
        std::string require_text = require.value_or(std::string());
        if (const auto error = webengine::user_code_error(require_text, *code)) {
            log()->warn("user scripts: code of {} left out of pages: {}", script.meta.name, *error);
            continue;
        }
        sources.user_scripts.push_back(UserScriptSource{script, std::move(*code), std::move(require_text)});
    }
    return sources;
}

std::vector<webengine::PageScript> PageBundle::page_scripts() const {
    std::vector<webengine::PageScript> out;
    out.reserve(scripts.size());
    for (const BundleScript& s : scripts) {
        out.push_back(s.script);
        out.back().top_frame_only = s.top_frame_only;
    }
    return out;
}

std::string content_script_config(const ExtensionSources& extension, const ContentScriptDecl& decl,
                                  std::string_view css) {
    const std::string& id = extension.extension.id;
    json::Value css_list = json::Value::array();
    if (!decl.css.empty() && !css.empty()) css_list.push_back(std::string(css));
    json::Value manifest = json::Value::object();
    manifest["name"] = extension.extension.name;
    manifest["version"] = extension.extension.version;
    std::string config = "{owner: ";
    config += js_string("ext:" + id);
    config += ", origin: ";
    config += js_string(domain::extension_origin(0, id));
    config += ", match: ";
    config += domain::match_patterns_regex(decl.matches);
    config += ", exclude: ";
    config += domain::match_patterns_regex(decl.excludes);
    config += ", runAt: ";
    config += js_string(domain::run_at_name(decl.run_at));
    config += ", allFrames: ";
    config += decl.all_frames ? "true" : "false";
    config += ", css: ";
    config += json::dump(css_list);
    // The catalogue as JSON text (a string constant), read by the page on the first
    // getMessage instead of being built as objects in every frame the script enters; a
    // declaration without code never asks.
    config += ", messages: ";
    config += js_string(decl.js.empty() ? std::string("{}") : json::dump(extension.messages));
    config += ", manifest: ";
    config += json::dump(manifest);
    config += "}";
    return config;
}

std::string user_script_config(const domain::UserScript& script) {
    const domain::ScriptMeta& meta = script.meta;
    json::Value grants = json::Value::array();
    for (const std::string& grant : meta.grants) grants.push_back(grant);
    json::Value info = json::Value::object();
    info["description"] = meta.description;
    info["name"] = meta.name;
    info["namespace"] = meta.namespace_;
    info["version"] = meta.version;
    std::string config = "{owner: ";
    config += js_string("us:" + script.id);
    config += ", match: ";
    config += domain::match_patterns_regex(meta.includes);
    config += ", exclude: ";
    config += domain::match_patterns_regex(meta.excludes);
    config += ", runAt: ";
    config += js_string(domain::run_at_name(meta.run_at));
    config += ", noFrames: ";
    config += meta.noframes ? "true" : "false";
    config += ", grants: ";
    config += json::dump(grants);
    config += ", info: ";
    config += json::dump(info);
    config += ", handlerVersion: ";
    config += js_string(kUserScriptHandlerVersion);
    config += "}";
    return config;
}

std::vector<ScriptHandler> page_handlers(std::span<const std::string> extension_ids, bool user_scripts,
                                        const webengine::ScriptWorld& blocker_world) {
    std::vector<ScriptHandler> handlers{ScriptHandler{"ipc", blocker_world}};
    for (const std::string& id : extension_ids) {
        handlers.push_back(ScriptHandler{webengine::extension_handler_name(id),
                                         webengine::ScriptWorld::isolated(webengine::extension_world_name(id))});
    }
    // User scripts post through their relay in a world of their own.
    if (user_scripts) {
        handlers.push_back(ScriptHandler{std::string(webengine::kUserScriptHandler),
                                         webengine::ScriptWorld::isolated(webengine::user_script_world_name())});
    }
    // Extension pages post through their relay in a world of their own; the engine gives a
    // tab the handler only while it shows an extension's page.
    if (!extension_ids.empty()) {
        handlers.push_back(ScriptHandler{std::string(webengine::kExtensionPageHandler),
                                         webengine::ScriptWorld::isolated(webengine::extension_page_world_name())});
    }
    return handlers;
}

std::vector<ScriptHandler> page_handlers(std::span<const domain::InstalledExtension> extensions,
                                        std::span<const domain::UserScript> user_scripts,
                                        const webengine::ScriptWorld& blocker_world) {
    std::vector<std::string> ids;
    for (const domain::InstalledExtension& extension : extensions) {
        if (extension.enabled && is_exact_extension_id(extension.id)) ids.push_back(extension.id);
    }
    const bool scripts = std::ranges::any_of(user_scripts, [](const domain::UserScript& script) {
        return script.enabled && domain::parse_script_id(script.id).has_value();
    });
    return page_handlers(ids, scripts, blocker_world);
}

PageBundle build_page_bundle(std::string_view token, const BundleSources& sources, const PageSecrets& secrets,
                             const webengine::ScriptWorld& blocker_world) {
    PageBundle bundle;
    bundle.scripts.push_back(BundleScript{
        webengine::PageScript{.source = webengine::wrap_page_script(token, /*android_bridge=*/false,
                                                                    "blockerCosmetic();", webengine::RuntimeKind::Blocker),
                              .world = blocker_world},
        /*top_frame_only=*/true});

    // Extension styles go to WebKit as style sheets while every one before them in the
    // bundle did: they all come before the page's own sheets, in bundle order, as the style
    // elements the copies would put first at document start; a style left to its copy
    // (patterns WebKit cannot name exactly, or all frames) keeps every later one behind it
    // in its copy too.
    bool styles_as_sheets = true;
    for (const ExtensionSources& extension : sources.extensions) {
        const std::string& id = extension.extension.id;
        const std::string handler = webengine::extension_handler_name(id);
        const webengine::ScriptWorld world = webengine::ScriptWorld::isolated(webengine::extension_world_name(id));
        const std::string bridge = webengine::handler_bridge(handler);
        // Declarations that follow each other with the same frames and the same time share
        // one wrapped copy (one runtime parsed and run per frame instead of one per
        // declaration): they run in the same world for the same owner, in declaration order
        // all the same. A later declaration keeps a copy of its own, so that what arrives
        // before its code runs waits for it rather than being declined by an earlier one.
        // The copy goes only into frames one of its declarations may match (WebKit's allow
        // list: every address when one of them has patterns WebKit cannot name).
        std::string calls;
        bool top_only = false;
        bool copy_has_code = false;
        domain::RunAt code_run_at = domain::RunAt::DocumentIdle;  // of the copy's code, when it has any
        std::vector<std::string> allow;
        bool allow_all = false;
        std::vector<BundleScript> sheets;  // after the copies (WebKit keeps styles apart from scripts)
        const auto flush = [&] {
            if (calls.empty()) return;
            webengine::PageScript script{
                .source = webengine::wrap_page_script_with_bridge(token, bridge, calls,
                                                                  webengine::RuntimeKind::ContentScript),
                .world = world};
            if (!allow_all) script.allow_list = std::move(allow);
            bundle.scripts.push_back(BundleScript{std::move(script), top_only});
            calls.clear();
            allow.clear();
            allow_all = false;
        };
        for (const ContentScriptSource& source : extension.scripts) {
            const domain::WebKitUrlPatterns frames = domain::webkit_url_patterns(source.decl.matches);
            bool css_in_copy = !source.decl.css.empty();
            // Top frames only: WebKit puts a style sheet of the page's level into no sub-frame.
            if (css_in_copy && styles_as_sheets && !source.decl.all_frames && frames.exact &&
                source.decl.excludes.empty()) {
                webengine::PageScript sheet{.source = source.css,
                                            .world = webengine::ScriptWorld::page(),
                                            .allow_list = frames.patterns,
                                            .style_sheet = true};
                sheets.push_back(BundleScript{std::move(sheet), !source.decl.all_frames});
                css_in_copy = false;
            } else if (css_in_copy) {
                styles_as_sheets = false;
            }
            const bool has_code = !source.decl.js.empty();
            if (!has_code && !css_in_copy) continue;
            std::string code = "null";
            if (has_code) code = "function (chrome, browser) {\n" + source.js + "\n}";
            if (!calls.empty() && (top_only != !source.decl.all_frames ||
                                   (has_code && copy_has_code && code_run_at != source.decl.run_at))) {
                flush();
                copy_has_code = false;
            }
            top_only = !source.decl.all_frames;
            if (has_code) {
                copy_has_code = true;
                code_run_at = source.decl.run_at;
            }
            if (frames.patterns.empty()) allow_all = true;
            for (const std::string& pattern : frames.patterns) {
                if (std::ranges::find(allow, pattern) == allow.end()) allow.push_back(pattern);
            }
            if (!calls.empty()) calls += '\n';
            calls += "contentScript(" + content_script_config(extension, source.decl, css_in_copy ? source.css : "") +
                     ", " + code + ");";
        }
        flush();
        for (BundleScript& sheet : sheets) bundle.scripts.push_back(std::move(sheet));
    }

    bool user_scripts_top_only = true;
    std::vector<std::string> user_secrets;
    // The frames some user script may enter: those its @match and @include lines allow, or
    // every frame once one of them names an address WebKit's patterns cannot.
    std::vector<std::string> user_frames;
    bool user_frames_all = false;
    for (const UserScriptSource& source : sources.user_scripts) {
        auto secret = secrets.user_script_secret(source.script.id);
        if (!secret) continue;
        user_secrets.push_back(*secret);
        user_scripts_top_only = user_scripts_top_only && source.script.meta.noframes;
        // Frames its @match and @include lines can never match get no copy.
        webengine::PageScript script{
            .source = webengine::wrap_user_script(*secret, user_script_config(source.script), source.require, source.code),
            .world = webengine::ScriptWorld::page()};
        script.allow_list = domain::webkit_url_patterns(source.script.meta.includes).patterns;
        if (script.allow_list.empty()) user_frames_all = true;
        for (const std::string& pattern : script.allow_list) {
            if (std::ranges::find(user_frames, pattern) == user_frames.end()) user_frames.push_back(pattern);
        }
        bundle.scripts.push_back(BundleScript{std::move(script), source.script.meta.noframes});
    }
    const bool user_scripts = !user_secrets.empty();
    if (user_scripts) {
        // Their relay, in every frame one of them may enter, in the user scripts' own world:
        // the copies post through it (WebKit runs the worlds in no fixed order; the copies
        // and the relay find each other either way).
        webengine::PageScript relay{.source = webengine::user_script_relay(user_secrets),
                                    .world = webengine::ScriptWorld::isolated(webengine::user_script_world_name())};
        if (!user_frames_all) relay.allow_list = std::move(user_frames);
        bundle.scripts.push_back(BundleScript{std::move(relay), user_scripts_top_only});
        // After every copy, in every frame one may enter, so that no user code runs before all
        // of them have taken their builtins.
        bundle.scripts.push_back(BundleScript{webengine::PageScript{.source = webengine::user_scripts_ready_script(),
                                                                    .world = webengine::ScriptWorld::page()},
                                              user_scripts_top_only});
    }
    std::vector<std::string> ids;
    for (const ExtensionSources& extension : sources.extensions) ids.push_back(extension.extension.id);
    bundle.handlers = page_handlers(ids, user_scripts, blocker_world);
    return bundle;
}

PageBundleBuilder::PageBundleBuilder(std::string token, BundleFolders folders, std::shared_ptr<PageSecrets> secrets,
                                     webengine::ScriptWorld blocker_world)
    : token_(std::move(token)),
      folders_(std::move(folders)),
      secrets_(secrets ? std::move(secrets) : std::make_shared<PageSecrets>()),
      blocker_world_(std::move(blocker_world)) {}

PageBundle PageBundleBuilder::build(std::span<const domain::InstalledExtension> extensions,
                                    std::span<const domain::UserScript> user_scripts) {
    secrets_->update(extensions, user_scripts);
    const BundleSources sources = read_bundle_sources(extensions, user_scripts, folders_, files_);
    files_.sweep();
    return build_page_bundle(token_, sources, *secrets_, blocker_world_);
}

}  // namespace sf::extensions
