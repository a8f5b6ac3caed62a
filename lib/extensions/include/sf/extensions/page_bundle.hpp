#pragma once
// The page-script bundle: every script the browser puts into a tab's pages, each wrapped
// with its own copy of the runtime, in this order: the blocker's element-hiding script;
// per enabled extension its manifest's content scripts, then those it registered; per
// enabled user script its code. Each runs in the world docs/runtime-security.md gives it:
// the blocker in "sailingfireflies", an extension's content scripts in that extension's own
// world "sf-ext-<id>" (posting to its own handler), user scripts in the page's world with
// their own secret.
//
// Building is split so that a rebuild never stalls the frame: `read_bundle_sources` does
// all the file reading (any thread; through a TextFiles that may cache by file stamp), and
// `build_page_bundle` is a pure function of what was read. PageBundleBuilder puts the two
// together for the window, with a cache, so a rebuild after one extension changed reads
// only that extension's files again.
//
// Log target `infrastructure::page_scripts`.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_scripts.hpp"
#include "sf/extensions/page_secrets.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::extensions {

// The two forms of a content-script declaration: a manifest's `content_scripts` entry
// (`matches`, `exclude_matches`, `exclude_globs`, `js`, `css`, `run_at`, `all_frames`) and a
// scripting.registerContentScripts entry kept in the extension's state file
// (`matches`, `excludeMatches`, `js`, `css`, `runAt`, `allFrames`).
enum class DeclarationForm { ManifestEntry, Registered };

struct ContentScriptDecl {
    std::vector<domain::MatchPattern> matches;
    std::vector<domain::MatchPattern> excludes;  // exclude matches, then exclude globs
    std::vector<std::string> js;
    std::vector<std::string> css;
    domain::RunAt run_at = domain::RunAt::DocumentIdle;
    bool all_frames = false;

    bool operator==(const ContentScriptDecl&) const = default;
};

// A declaration; none for what is not an object or matches nothing once its patterns are
// read (patterns that do not parse and elements of other types are dropped; a run-at that
// is missing or not known is document_idle; all-frames that is not a boolean is false).
std::optional<ContentScriptDecl> read_content_script_decl(const base::json::Value& value, DeclarationForm form);

// Reads files as UTF-8 text; none when a file cannot be read or is not UTF-8.
class TextFiles {
public:
    virtual ~TextFiles() = default;
    virtual std::optional<std::string> read(const std::filesystem::path& path) = 0;
};
// Reads every time.
class DiskTextFiles final : public TextFiles {
public:
    std::optional<std::string> read(const std::filesystem::path& path) override;
};
// Keeps each text with the stamp of its file (device, inode, size, times): a file that was
// not replaced or written since is not read again. `sweep` forgets what was not read since
// the last sweep. Not thread-safe: one per user.
class CachedTextFiles final : public TextFiles {
public:
    std::optional<std::string> read(const std::filesystem::path& path) override;
    void sweep();
    std::size_t size() const noexcept { return entries_.size(); }
    std::size_t disk_reads() const noexcept { return disk_reads_; }

private:
    struct Entry;
    std::map<std::filesystem::path, std::shared_ptr<Entry>> entries_;
    std::size_t disk_reads_ = 0;
};

// The files' texts, in order, each followed by `separator`; every leading "/" of a path is
// removed. None when a path has a ".." segment (segments end at "/" or "\") or a NUL byte,
// or when a file cannot be read as UTF-8 text. No paths: the empty text.
std::optional<std::string> read_script_files(const std::filesystem::path& folder, std::span<const std::string> paths,
                                             std::string_view separator, TextFiles& files);
std::optional<std::string> read_script_files(const std::filesystem::path& folder, std::span<const std::string> paths,
                                             std::string_view separator);

// The extension's message catalogue for its content scripts: `_locales/<default_locale or
// en>/messages.json` (leading U+FEFF dropped) with every key lower-cased (full Unicode);
// of keys that lower-case alike, the one that sorts last before lower-casing wins. A
// missing, unreadable or invalid catalogue is the empty object.
// (The form that reads the disk directly lives with the manifest code.)
base::json::Value load_extension_messages(const std::filesystem::path& folder, TextFiles& files);

// Where the bundle's inputs are.
struct BundleFolders {
    std::filesystem::path extensions;       // the profile's `extensions` folder
    std::filesystem::path extension_state;  // its `extension-state` folder
    std::filesystem::path user_scripts;     // its `userscripts` folder
};

// One declaration whose files were read.
struct ContentScriptSource {
    ContentScriptDecl decl;
    std::string js;   // the js files joined with "\n;\n" after each
    std::string css;  // the css files joined with "\n" after each
};

// What was read of one enabled extension.
struct ExtensionSources {
    domain::InstalledExtension extension;
    std::vector<ContentScriptSource> scripts;  // manifest ones, then registered ones
    base::json::Value messages = base::json::Value::object();
};

// What was read of one enabled user script.
struct UserScriptSource {
    domain::UserScript script;
    std::string code;
    std::string require;  // the joined @require files; empty without
};

struct BundleSources {
    std::vector<ExtensionSources> extensions;    // every enabled extension, list order
    std::vector<UserScriptSource> user_scripts;  // every enabled user script whose code reads, list order
};

// Reads what the bundle of these lists needs. Declarations whose files are missing, and
// user scripts whose code is missing, are left out with a warning. A declaration's patterns
// are where it may run: a manifest's as written, but "<all_urls>" without the user's files
// (without_local_files); a registered one's only as far as the extension's hosts reach
// (HostAccess::reach, with the optional hosts granted so far), and it is left out where
// they reach none of them. Any thread.
BundleSources read_bundle_sources(std::span<const domain::InstalledExtension> extensions,
                                  std::span<const domain::UserScript> user_scripts, const BundleFolders& folders,
                                  TextFiles& files);

// A message handler the tab views register (with reply), and its world.
using ScriptHandler = webengine::MessageHandler;

// One bundle entry: the wrapped text and its world (what the engine installs), and
// whether it may be injected into top frames only (the runtime would return at once in a
// sub-frame: the blocker, content scripts without all_frames, user scripts with @noframes).
// The script's allow list names the frames its declarations' patterns may match; the
// runtime checks the patterns itself all the same. An extension's style whose patterns
// WebKit names exactly is an entry of its own, a style sheet (see build_page_bundle).
struct BundleScript {
    webengine::PageScript script;
    bool top_frame_only = false;
    bool operator==(const BundleScript&) const = default;
};

struct PageBundle {
    std::vector<BundleScript> scripts;
    // "ipc" in the blocker's world; "sf-ext-<id>" in world "sf-ext-<id>" for every enabled
    // extension (with or without content scripts: executeScript code posts there too);
    // "sf-us" in the user scripts' world while there are user scripts, and "sf-page" in the
    // page's world while there are extensions (see page_handlers).
    std::vector<ScriptHandler> handlers;

    // The scripts as the engine's PageRuntime::build_page_scripts gives them: each at
    // document start into every frame, or the top frame only when it would do nothing in a
    // sub-frame (the runtime checks frames, patterns and timing itself all the same).
    std::vector<webengine::PageScript> page_scripts() const;
};

// The message handlers of a bundle: "ipc" in the blocker's world, each extension's in its
// own world, "sf-us" in the user scripts' world (user_script_world_name) when there are user
// scripts, and "sf-page" in the page's world when there are extensions. The engine gives a
// tab "sf-page" only while its main frame shows an extension's page: no web page has a
// handler to post to.
std::vector<ScriptHandler> page_handlers(std::span<const std::string> extension_ids, bool user_scripts,
                                        const webengine::ScriptWorld& blocker_world);
// The same from the lists as configured (enabled entries with valid ids), before any file
// is read: a window registers them with its views at once, so that a page loading while
// the bundle is still being built can already post.
std::vector<ScriptHandler> page_handlers(std::span<const domain::InstalledExtension> extensions,
                                        std::span<const domain::UserScript> user_scripts,
                                        const webengine::ScriptWorld& blocker_world);

// The bundle: pure, no I/O. A user script without a secret in `secrets` is left out (it
// could not be answered). A declaration's styles become a style sheet entry in its place
// (WebKit alone then decides its frames, so it needs no copy in the extension's world)
// when it is for top frames only (WebKit gives sub-frames no style sheet of the page's
// level), its patterns are exact to WebKit, it has no exclusions, and every extension style
// before it in the bundle became one too (so the order of styles stays that of the
// bundle); otherwise its copy adds them as before.
PageBundle build_page_bundle(std::string_view token, const BundleSources& sources, const PageSecrets& secrets,
                             const webengine::ScriptWorld& blocker_world);

// The configs the runtime's contentScript() and userScript() take (JavaScript object
// literals; JSON values in them compact, keys ascending; an extension's message catalogue
// as the JSON text of one string). `css` is the style the copy adds itself: empty when the
// declaration has none or WebKit adds it as a style sheet.
std::string content_script_config(const ExtensionSources& extension, const ContentScriptDecl& decl,
                                  std::string_view css);
std::string user_script_config(const domain::UserScript& script);

// The window's bundle maker: brings `secrets` in line with the lists (so the hub answers
// exactly the scripts of the bundle), reads through its cache and builds. Main thread.
class PageBundleBuilder {
public:
    PageBundleBuilder(std::string token, BundleFolders folders, std::shared_ptr<PageSecrets> secrets,
                      webengine::ScriptWorld blocker_world = webengine::ScriptWorld::isolated("sailingfireflies"));

    PageBundle build(std::span<const domain::InstalledExtension> extensions,
                     std::span<const domain::UserScript> user_scripts);

    const std::shared_ptr<PageSecrets>& secrets() const noexcept { return secrets_; }
    const CachedTextFiles& cache() const noexcept { return files_; }

private:
    std::string token_;
    BundleFolders folders_;
    std::shared_ptr<PageSecrets> secrets_;
    webengine::ScriptWorld blocker_world_;
    CachedTextFiles files_;
};

}  // namespace sf::extensions
