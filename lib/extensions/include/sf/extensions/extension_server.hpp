#pragma once
// The `sf-ext` scheme: "sf-ext://" + extension id + path names a file inside that installed,
// enabled extension's folder. Every HTML page served gets a script tag for the page-script
// runtime with a one-time number; the runtime address answers, once per number, the runtime
// wrapped with the extension's page secret and the page's boot configuration. Extensions
// that declare only background scripts get a generated background page.
//
// Who may load what (the page secret is the extension's identity towards the browser):
// - the runtime, and HTML pages with the runtime's tag, only go to the extension's own views
//   (its background page, its pop-up, or a tab whose main frame is on its origin), and
//   never carry Access-Control-Allow-Origin. Any frame in those views gets them, also one
//   that a web page framed there: the runtime and the extension pages' relay start nothing
//   in a document with someone else's frame around it (runtime/pages.js, pagerelay.js);
// - any other view (a web page, another extension) gets only the files the manifest lists
//   in `web_accessible_resources` for its page, and only those carry
//   Access-Control-Allow-Origin "*". HTML among them (a password manager's menu framed into
//   a page) comes as it is on disk, without the runtime: WebKit tells the scheme handler
//   and the message handlers the view, never the frame, so the browser cannot tell such a
//   frame from the page that framed it, and its page secret would be within the page's
//   reach (the frame shares the page's web process);
// - everything else, a disabled or unknown extension, a path that leaves the folder and a
//   missing file answer 404 "not found".
//
// The server is shared between the web engine (which replaces its extension list) and the
// scheme handler; both run on the main thread today, and the list and the number registry
// are locked so that neither has to. Log target `infrastructure::extension_server`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sf/base/json.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/page_owner.hpp"
#include "sf/extensions/page_secrets.hpp"

namespace sf::webengine {
struct SchemeRequest;
struct SchemeResponse;
}  // namespace sf::webengine

namespace sf::extensions {

inline constexpr std::string_view kExtensionScheme = "sf-ext";
inline constexpr std::string_view kRuntimeScriptPath = "/__sf/runtime.js";
inline constexpr std::string_view kGeneratedBackgroundName = "__sf_background.html";

// "sf-ext://" + id.
std::string extension_origin(std::string_view id);
// The origin, "/", and the path without its leading "/".
std::string extension_url(std::string_view id, std::string_view path);

// The runtime's context for a page: its background page, or any other page.
enum class PageKind { Background, Page };

// What the manifest's `background` object declares.
struct BackgroundSpec {
    // `scripts` (texts only), then `service_worker` when it is a text.
    std::vector<std::string> scripts;
    std::optional<std::string> page;
    // `type` is exactly "module".
    bool module = false;

    bool operator==(const BackgroundSpec&) const = default;
};

// None when `background` is not an object or declares neither scripts nor a page.
std::optional<BackgroundSpec> background_spec(const base::json::Value& manifest);
// The same from the folder's manifest; none when it cannot be read.
std::optional<BackgroundSpec> read_background(const std::filesystem::path& folder);
// Where the background view loads: "/__sf_background.html" beside the page (or else the
// last script): "/dir/__sf_background.html" for "dir/bg.js", "/__sf_background.html" for "bg.js".
std::string background_page_path(const BackgroundSpec& spec);

// The Content-Type of a path by the text after its last "." (query and fragment cut,
// ASCII case ignored); "application/octet-stream" for anything unknown.
std::string_view mime_type(std::string_view path);

// `html` with `tag` just after the first "<head ...>" start tag, else after the first
// "<html ...>", else just after the document's prologue (a byte-order mark, white space,
// comments and the doctype), never before the doctype: a page that comes without those
// tags keeps its standards mode. Tags are looked for after the prologue only, by their
// whole name ("<header>" is no head).
std::string inject_runtime_tag(std::string_view html, std::string_view tag);

// The file path inside the extension folder that a request path names, components joined
// by "/": query and fragment cut, leading "/" dropped, percent-decoded (a "%" not followed
// by two hexadecimal digits stays), invalid UTF-8 replaced. Refused (none): a NUL byte, a
// ".." component anywhere, or "." as the first component; empty components and later "."
// components are dropped.
std::optional<std::string> normalize_request_path(std::string_view path);

// Whether the manifest lets a page at `page_address` load the file `path` (a normalized
// path) of the extension: `web_accessible_resources` as a list of path patterns (every page
// may load them) or as objects with `resources` and `matches` (pages whose address one of
// the match patterns matches) or `extension_ids` ("*" or the id of the extension whose
// page asks; `page_address` is then on that extension's origin). A pattern's "*" matches
// any run of characters, "/" included; a leading "/" is ignored.
bool is_web_accessible(const base::json::Value& manifest, std::string_view path, std::string_view page_address);
// Whether an entry of `web_accessible_resources` lists `path` for the extension `asking` by
// its id (`extension_ids` naming it, or "*"): what the extension shares with that one
// beyond what it shares with web pages (`matches`, the list of paths).
bool is_shared_with_extension(const base::json::Value& manifest, std::string_view path,
                              const domain::ExtensionId& asking);
// Whether any entry lists `path` at all, whoever asks.
bool is_listed_web_accessible(const base::json::Value& manifest, std::string_view path);

// The wrapped runtime for an extension page: the page secret as TOKEN, the `sf-page`
// handler as BRIDGE, and "extensionPage(" + boot + ");".
std::string extension_page_entry(std::string_view page_secret, std::string_view boot);

// ---------------------------------------------------------------------------------------
// versions.json: which version of each extension its background page last ran. The first
// run of a new version reports "install" (never recorded) or "update" (another version
// recorded) once; later runs report nothing, which makes the page fire onStartup.

enum class InstallReason { Install, Update };
std::string_view install_reason_name(InstallReason reason) noexcept;  // "install", "update"

// Reads the file (missing, unreadable or not a JSON object: empty; members that are not
// texts are ignored), gives the reason for `version` of `id`, and when there is one records
// the version (written atomically; a failed write is ignored).
std::optional<InstallReason> take_install_reason(const std::filesystem::path& versions_file, std::string_view id,
                                                 std::string_view version);
// Removes the id from the file (the extension was removed), so that installing it again
// reports "install". Nothing to do when the file does not name it.
std::expected<void, std::string> forget_extension_version(const std::filesystem::path& versions_file,
                                                          std::string_view id);

// ---------------------------------------------------------------------------------------
// The server

// What the view that asked for a file is to the extension it asked about.
enum class ViewRole {
    Foreign,     // a web page, another extension's page, or a view the window does not know
    Background,  // the extension's background page
    Page,        // the pop-up or a tab showing a page of the extension
};

// The view that asked, as much of it as decides its role: the page the web engine marked it
// with (none when WebKit named no view or nobody marked it) and the address of its main
// frame (the one it is loading, once a load has started; empty when unknown).
struct RequestingView {
    std::optional<domain::PageOwner> owner;
    std::string address;
};

// Supplied by the window: the role of the requesting view for `id`.
using ViewCheck = std::function<ViewRole(const RequestingView& view, const domain::ExtensionId& id)>;

// The window's check over the owners the web engine gives its views: the extension's
// Background view; the pop-up panel or a tab when its main frame's address is on the
// extension's origin; Foreign for everything else.
ViewRole role_by_page_owner(const RequestingView& view, const domain::ExtensionId& id);

// Who asked, as the server needs it.
struct Requester {
    std::function<ViewRole(const domain::ExtensionId&)> role;
    // The address of the asking view's main frame; empty when unknown.
    std::string page_address;
};

struct ServedFile {
    std::string body;
    std::string content_type;
    // A web-accessible resource: Access-Control-Allow-Origin "*".
    bool shared = false;
    // HTML and the runtime: they carry one-time numbers and must never come from a cache.
    bool no_store = false;
    // A document of one of the extension's own views: the frames it holds never navigate
    // the view (kFramesStayInside).
    bool frames_stay_inside = false;
};

// The policy the extension's own documents are served with: a sandbox that allows what a
// page does but for one thing, a frame navigating the view, so that no frame they hold (a
// web page's, or one of the extension's) sends the view anywhere, with or without a click,
// while the page itself navigates as it likes. WebKit names no frame to the browser, so
// without it a web page framed in an extension's page could send the view to any page of
// that extension, which would then run with its powers on the web page's query. The frames
// inherit the sandbox; `allow-same-origin` keeps the page's own origin (its storage, its
// files).
inline constexpr std::string_view kFramesStayInside =
    "sandbox allow-downloads allow-forms allow-modals allow-orientation-lock allow-pointer-lock allow-popups "
    "allow-popups-to-escape-sandbox allow-presentation allow-same-origin allow-scripts";

class ExtensionServer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `extensions_dir` holds a folder per installed extension, named by its id;
    // `versions_file` is `versions.json` in the profile's `extension-state` folder.
    ExtensionServer(std::filesystem::path extensions_dir, std::filesystem::path versions_file);

    // The window's extension list replaces the server's. An enabled extension gets its page
    // secret the first time it is enabled; one no longer listed and enabled loses it.
    void set_extensions(const std::vector<domain::InstalledExtension>& extensions);

    // The window's view check (role_by_page_owner until one is given).
    void set_view_check(ViewCheck check);
    ViewRole view_role(const RequestingView& view, const domain::ExtensionId& id) const;

    // The window's secrets, which the extension hub checks: the pages' tokens come from
    // them from now on (an extension they do not hold enabled gets no runtime).
    void use_secrets(std::shared_ptr<const PageSecrets> secrets);

    // The secret an enabled extension's pages send as their token; none otherwise.
    std::optional<std::string> page_secret(std::string_view id) const;
    // Whether `candidate` is that secret (compared in a time that does not depend on where
    // they differ).
    bool is_page_secret(std::string_view id, std::string_view candidate) const;

    // The answer for a full address, or none for "not found".
    std::optional<ServedFile> serve(std::string_view address, const Requester& requester);

    // A runtime script tag with a new one-time number for a page of `id` of that kind.
    std::string runtime_script_tag(const domain::ExtensionId& id, PageKind kind);
    // The boot configuration of a page of the extension (keys ascending, compact). For the
    // background kind it takes the install reason from the versions file.
    std::string boot_configuration(const domain::InstalledExtension& extension, PageKind kind);

    // The extension was removed: its id leaves the versions file.
    void forget_extension(std::string_view id);

    const std::filesystem::path& extensions_dir() const noexcept { return extensions_dir_; }
    const std::filesystem::path& versions_file() const noexcept { return versions_file_; }

    // Tests move time on with this.
    void set_clock(Clock clock) { clock_ = std::move(clock); }

private:
    struct Listed {
        domain::InstalledExtension record;
        std::optional<std::string> secret;  // enabled extensions only
    };
    struct Number {
        domain::ExtensionId id;
        PageKind kind;
        std::chrono::steady_clock::time_point made;
    };

    std::optional<Listed> enabled_extension(const domain::ExtensionId& id) const;
    std::optional<PageKind> take_number(const domain::ExtensionId& id, std::string_view number);
    std::optional<ServedFile> serve_file(const Listed& extension, const domain::ExtensionId& id,
                                         std::string_view path, ViewRole role, const Requester& requester);

    std::filesystem::path extensions_dir_;
    std::filesystem::path versions_file_;
    Clock clock_;

    mutable std::shared_mutex table_lock_;
    std::map<std::string, Listed> table_;
    ViewCheck check_;
    std::shared_ptr<const PageSecrets> secrets_;

    std::mutex numbers_lock_;
    std::map<std::string, Number> numbers_;
};

// The scheme handler's work: the server's answer for a request of a web view as a
// response: 200 with Content-Type (plus Access-Control-Allow-Origin "*" on web-accessible
// resources, Cache-Control "no-store" on HTML and the runtime), or 404 "not found".
webengine::SchemeResponse serve_extension_request(ExtensionServer& server, const webengine::SchemeRequest& request);

}  // namespace sf::extensions
