#pragma once
// The window's extension runtime: the page runtime the web engine asks for the page-script
// bundle and the `sf-ext` scheme, the extension hub that answers what scripts post, and the
// browser host through which the hub acts on the window (docs/runtime-security.md).
//
// The hub is fed from the engine's PageMessage events with what WebKit says of the sender
// (the handler, the view's page and main-frame address) and answers through the reply
// handle the engine keeps for each message.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sf/base/channel.hpp"
#include "sf/base/jobs.hpp"
#include "sf/base/repaint.hpp"
#include "sf/extensions/browser_host.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_server.hpp"
#include "sf/extensions/page_bundle.hpp"
#include "sf/extensions/page_secrets.hpp"
#include "sf/webengine/web_engine.hpp"

namespace sf::app {

struct AppState;

// What the web engine asks of the runtime: `sf-ext` answers from the extension server, and
// the bundle with its message handlers. Every build first brings the secrets the hub
// checks in line with the lists (on the main thread, so a disabled extension falls silent
// at once). The window's first bundle is built before its first page loads; once
// `build_off_the_frame` was called, a rebuild reads the files and wraps the scripts as a
// job of the window, the engine keeps the bundle it has until then, and the frame loop
// installs the newest finished one (`take_built`). Files are read through a cache kept by
// file stamp, so a rebuild reads again only what changed on disk.
class WindowPageRuntime final : public webengine::PageRuntime {
public:
    struct Built {
        std::uint64_t generation = 0;
        extensions::PageBundle bundle;
    };

    WindowPageRuntime(std::string token, const std::filesystem::path& data_dir,
                      std::shared_ptr<extensions::PageSecrets> secrets);

    webengine::SchemeResponse serve(const webengine::SchemeRequest& request) override;
    void set_extensions(const std::vector<domain::InstalledExtension>& extensions) override;
    std::vector<webengine::PageScript> build_page_scripts(const std::vector<domain::InstalledExtension>& extensions,
                                                          const std::vector<domain::UserScript>& user_scripts,
                                                          const webengine::ScriptWorld& tab_world) override;
    std::vector<webengine::MessageHandler> message_handlers() const override { return handlers_; }
    std::optional<webengine::BackgroundPage> background_page(const domain::InstalledExtension& extension) override;

    // Later rebuilds run on `jobs` and wake the window with `wake` when done.
    void build_off_the_frame(base::JobStarter& jobs, base::RepaintHook wake);
    // The bundle of the newest rebuild, once it finished; older ones are dropped.
    std::optional<extensions::PageBundle> take_built();
    bool building() const noexcept { return built_generation_ < generation_; }

    extensions::ExtensionServer& server() noexcept { return *server_; }

private:
    // The file cache, used by one build at a time.
    struct Files {
        std::mutex mutex;
        extensions::CachedTextFiles cache;
    };

    std::string token_;
    extensions::BundleFolders folders_;
    std::shared_ptr<extensions::PageSecrets> secrets_;
    std::shared_ptr<extensions::ExtensionServer> server_;
    std::shared_ptr<Files> files_ = std::make_shared<Files>();
    std::vector<webengine::PageScript> scripts_;
    std::vector<webengine::MessageHandler> handlers_;
    base::JobStarter* jobs_ = nullptr;
    base::RepaintHook wake_;
    std::uint64_t generation_ = 0;
    std::uint64_t built_generation_ = 0;
    base::Sender<Built> built_sender_;
    base::Receiver<Built> built_receiver_;
};

struct ExtensionRuntime {
    std::shared_ptr<extensions::PageSecrets> secrets;
    std::shared_ptr<WindowPageRuntime> page_runtime;  // shared with the web engine
    std::unique_ptr<extensions::ExtensionHub> hub;
};

// The runtime of a window whose web data (storage areas in `script-storage`, extensions,
// user scripts) lives in `data_dir`.
std::unique_ptr<ExtensionRuntime> make_extension_runtime(const std::string& token, const std::filesystem::path& data_dir);

// The hub's hands on the window, made for one call into the hub and never kept.
class WindowBrowserHost final : public extensions::BrowserHost {
public:
    explicit WindowBrowserHost(AppState& state) : state_(state) {}

    std::vector<extensions::TabInfo> tabs() override;
    void tabs_into(std::vector<extensions::TabInfo>& out) override;
    std::optional<domain::TabId> open_tab(const std::optional<std::string>& url, bool active) override;
    void update_tab(domain::TabId tab, const std::optional<std::string>& url, bool active) override;
    bool close_tab(domain::TabId tab) override;
    void reload_tab(domain::TabId tab) override;
    void post_to_page(const webengine::PageOwner& page, const std::string& json) override;
    void run_script(domain::TabId tab, const std::string& script, const webengine::ScriptWorld& world,
                    extensions::ScriptDone done) override;
    void refresh_extensions() override;
    void reply(extensions::ReplyId reply, const std::string& text) override;
    void release(extensions::ReplyId reply) override;
    void add_style_fallback(domain::TabId tab, const std::string& css, const std::string& allow_pattern) override;
    bool runs_background_page(const domain::ExtensionId& extension) override;

private:
    AppState& state_;
};

}  // namespace sf::app
