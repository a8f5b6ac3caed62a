// Extension pages on the sf-ext scheme in real WebKit views: a tab showing an extension's
// page gets its runtime (and speaks with its page secret), the origin has the storage and
// loading features extension pages rely on, web pages get nothing of an extension but its
// web-accessible files, and a hidden background page reports onInstalled / onStartup from
// versions.json and keeps its timers.
#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "engine_fixture.hpp"
#include "package_builder.hpp"
#include "support/log_capture.hpp"
#include "sf/base/codec.hpp"
#include "sf/base/glib.hpp"
#include "sf/base/json.hpp"
#include "sf/extensions/background_pages.hpp"
#include "sf/extensions/extension_server.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/webengine/panel_rules.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using domain::TabId;
using test::pump_until;
using webengine::PageOwner;
using webengine::ScriptWorld;
namespace glib = base::glib;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
// A 2 x 3 red PNG.
constexpr std::string_view kPngHex =
    "89504e470d0a1a0a0000000d4948445200000002000000030806000000b9eade810000001149444154789c63f8cfc0f01f8419301800a1"
    "790bf54dc49a070000000049454e44ae426082";

std::string png() {
    auto bytes = base::hex_decode(kPngHex);
    return std::string(bytes->begin(), bytes->end());
}

Value json(std::string_view text) {
    auto value = base::json::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// The engine's runtime with the scheme answered by the extension server; every answer is
// kept (address and status) so that loads the page cannot see can be checked.
class ServerRuntime final : public webengine::PageRuntime {
public:
    explicit ServerRuntime(std::shared_ptr<ExtensionServer> server) : server_(std::move(server)) {}
    webengine::SchemeResponse serve(const webengine::SchemeRequest& request) override {
        auto response = serve_extension_request(*server_, request);
        answers.emplace_back(request.uri, response.status);
        return response;
    }
    void set_extensions(const std::vector<domain::InstalledExtension>& extensions) override {
        server_->set_extensions(extensions);
    }
    std::vector<webengine::PageScript> build_page_scripts(const std::vector<domain::InstalledExtension>&,
                                                          const std::vector<domain::UserScript>&,
                                                          const ScriptWorld&) override {
        return {};
    }
    std::optional<webengine::BackgroundPage> background_page(const domain::InstalledExtension& extension) override {
        if (!backgrounds) return std::nullopt;
        return background_page_of(server_->extensions_dir(), extension);
    }
    // Whether the engine is told of background pages (it then runs them itself).
    bool backgrounds = false;
    int status_of(std::string_view uri_start) const {
        for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
            if (it->first.starts_with(uri_start)) return it->second;
        }
        return 0;
    }
    std::vector<std::pair<std::string, int>> answers;

private:
    std::shared_ptr<ExtensionServer> server_;
};

// The browser's end of the `sf-page` handler in a view, reduced to a recorder: every
// request is kept and answered with a null result. The handler lives in the extension
// pages' world, behind their relay, as the engine's extension views have it.
class PageHandlerStub {
public:
    explicit PageHandlerStub(WebKitUserContentManager* manager)
        : manager_(glib::Ref<WebKitUserContentManager>::retain(manager)) {
        const std::string world = webengine::extension_page_world_name();
        g_signal_connect(manager, "script-message-with-reply-received::sf-page", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "sf-page", world.c_str());
        webengine::add_user_script(manager, webengine::extension_page_relay(), ScriptWorld::isolated(world),
                                   webengine::UserContentFrames{false, {std::string(webengine::kExtensionPageAddresses)}});
    }
    ~PageHandlerStub() {
        g_signal_handlers_disconnect_by_data(manager_.get(), this);
    }
    PageHandlerStub(const PageHandlerStub&) = delete;
    PageHandlerStub& operator=(const PageHandlerStub&) = delete;

    std::vector<Value> requests;
    std::optional<Value> first(std::string_view op) const {
        for (const Value& r : requests) {
            if (r.value("op", "") == op) return r;
        }
        return std::nullopt;
    }

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<PageHandlerStub*>(data);
        const glib::CharPtr text(jsc_value_to_string(value));
        auto request = base::json::parse_value(text.view());
        if (request && request->is_object()) {
            self->requests.push_back(*request);
            Value answer = Value{{"id", request->value("id", 0)}, {"result", nullptr}};
            if (request->contains("ch")) answer["ch"] = (*request)["ch"];
            const std::string reply_text = base::json::dump(answer);
            auto result = glib::Ref<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(value), reply_text.c_str()));
            webkit_script_message_reply_return_value(reply, result.get());
        }
        return TRUE;
    }
    glib::Ref<WebKitUserContentManager> manager_;
};

// Runs `body` as an async function in the page's own world and gives its value as JSON
// text, "error: ..." when it threw, "<time-out>" when it did not settle.
std::string run_async(WebKitWebView* view, const std::string& body,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto out = std::make_shared<std::optional<std::string>>();
    const std::string function = "return (async () => { " + body + " })().then(v => JSON.stringify(v === undefined ? null : v));";
    webkit_web_view_call_async_javascript_function(
        view, function.c_str(), static_cast<gssize>(function.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* slot = static_cast<std::shared_ptr<std::optional<std::string>>*>(data);
            glib::ErrorPtr error;
            auto value = glib::Ref<JSCValue>::adopt(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!value) {
                **slot = "error: " + error.message("?");
            } else {
                const glib::CharPtr text(jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get())
                                                                          : jsc_value_to_json(value.get(), 0));
                **slot = text.str();
            }
            delete slot;
        },
        new std::shared_ptr<std::optional<std::string>>(out));
    if (!pump_until([&] { return out->has_value(); }, timeout)) return "<time-out>";
    return **out;
}

// Waits until the view's document has loaded (its address being `uri`).
bool wait_document(WebKitWebView* view, const std::string& uri) {
    return pump_until([&] {
        const char* at = webkit_web_view_get_uri(view);
        return at && uri == at && !webkit_web_view_is_loading(view);
    }, std::chrono::seconds(20));
}

class ExtensionPages : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        ext = std::make_shared<ExtensionServer>(dir / "profile" / "extensions",
                                                dir / "profile" / "extension-state" / "versions.json");
        runtime = std::make_shared<ServerRuntime>(ext);
        webengine::WebEngineConfig config;
        config.runtime = runtime;
        make_engine(std::move(config));
        write_extension("1.0");
        engine->set_extensions({record("1.0", true)});
    }
    fs::path folder() const { return dir / "profile" / "extensions" / std::string(kId); }
    void write_extension(std::string_view version) {
        test::write_tree(folder(), {
            {"manifest.json", test::manifest_json("Pages", version, R"("default_locale":"en",
                "background":{"service_worker":"sw.js","type":"module"},
                "web_accessible_resources":[{"resources":["shared/*.png","shared/menu.*"],"matches":["http://127.0.0.1/*"]}])")},
            {"options.html", "<!doctype html><html><head><title>Options</title></head><body>options page</body></html>"},
            {"ICON.PNG", png()},
            {"shared/logo.png", png()},
            // A menu a web page frames: it tells the page around it what it got.
            {"shared/menu.html", "<!doctype html><html><head><script src=\"menu.js\"></script></head><body>menu<script>"
                                 "parent.postMessage(JSON.stringify({text: document.body.firstChild.textContent,"
                                 " chrome: typeof chrome, script: window.fromScript || null}), '*');</script></body></html>"},
            {"shared/menu.js", "window.fromScript = 'from menu.js';"},
            {"data.json", R"({"answer":42})"},
            {"lib.js", "window.importedValue = (window.importedValue || 0) + 1;"},
            {"mod.js", "import { value } from './dep.mjs'; window.moduleValue = value;"},
            {"dep.mjs", "export const value = 'from a module';"},
            {"modules.html", "<!doctype html><html><head><script type=\"module\" src=\"/mod.js\"></script></head></html>"},
            // The background: what the runtime reports goes into the document title.
            {"sw.js", "chrome.runtime.onInstalled.addListener((d) => { document.title = 'installed:' + d.reason; });"
                      "chrome.runtime.onStartup.addListener(() => { document.title = 'startup'; });"
                      "import('./dep.mjs').then((m) => { self.dynamicImport = m.value; });"},
            {"_locales/en/messages.json", R"({"Greeting":{"message":"Hello"}})"},
        });
    }
    static domain::InstalledExtension record(std::string version, bool enabled) {
        domain::InstalledExtension e;
        e.id = std::string(kId);
        e.name = "Pages";
        e.version = std::move(version);
        e.enabled = enabled;
        return e;
    }
    std::string page_url(std::string_view path) const { return extension_url(kId, path); }
    webengine::WebView& tab(TabId id) {
        if (!engine->has_view(id)) {
            EXPECT_TRUE(engine->create_view(id, "about:blank"));
            EXPECT_TRUE(wait_document(engine->page(PageOwner::tab(id))->webkit(), "about:blank"));
        }
        return *engine->page(PageOwner::tab(id));
    }
    // Loads `address` in the tab and waits for the document.
    bool open(TabId id, const std::string& address) {
        webengine::WebView& view = tab(id);
        if (!engine->load_url(id, address)) return false;
        return wait_document(view.webkit(), address);
    }

    std::shared_ptr<ExtensionServer> ext;
    std::shared_ptr<ServerRuntime> runtime;
};

TEST_F(ExtensionPages, ATabOnTheExtensionsOriginGetsItsRuntime) {
    webengine::WebView& view = tab(TabId{1});
    PageHandlerStub handler(view.content_manager());
    ASSERT_TRUE(open(TabId{1}, page_url("options.html")));
    EXPECT_EQ(runtime->status_of(page_url("__sf/runtime.js")), 200);
    const Value seen = json(run_async(view.webkit(), R"(
        return [chrome.runtime.id, chrome.runtime.getURL("/img/x.png"), chrome.i18n.getMessage("greeting"),
                typeof browser.tabs.query, typeof TOKEN, document.title];)"));
    EXPECT_EQ(seen, json(R"(["abcdefghijklmnopabcdefghijklmnop","sf-ext://abcdefghijklmnopabcdefghijklmnop/img/x.png",
                             "Hello","function","undefined","Options"])"));
    // The page said hello with its extension's secret, as a page.
    ASSERT_TRUE(pump_until([&] { return handler.first("hello").has_value(); }));
    const Value hello = *handler.first("hello");
    EXPECT_EQ(hello["t"], *ext->page_secret(kId));
    EXPECT_EQ(hello["owner"], "ext:" + std::string(kId));
    EXPECT_EQ(hello["ctx"], "page");
    EXPECT_EQ(hello["top"], true);
}

// The runtime goes in after the doctype, however the page begins: a page that comes without
// <html> and <head> tags (as small pop-ups often do) stays in standards mode, and so is
// measured as tall as its content, not as its view; and the runtime still runs before the
// page's own first script. Only a page without a doctype is laid out in quirks mode.
TEST_F(ExtensionPages, APageWithoutHeadTagsKeepsItsDoctype) {
    const auto body = [](std::string_view element) {
        return fmt::format("<body style=\"margin:0\"><script>document.title = typeof chrome.runtime.id;</script>"
                           "<{0} style=\"display:block;height:60px\">short</{0}></body>",
                           element);
    };
    struct Case {
        std::string file;
        std::string html;
        std::string mode;
    };
    const Case cases[] = {
        {"tagged.html", "<!doctype html><html><head><meta charset=\"utf-8\"></head>" + body("div"), "CSS1Compat"},
        {"bare.html", "<!doctype html>" + body("div"), "CSS1Compat"},
        {"upper.html", "<!DOCTYPE html>\n" + body("div"), "CSS1Compat"},
        {"prologue.html", "\xEF\xBB\xBF \n<!-- pop-up -->\n<!DOCTYPE html>\n<!-- body -->\n" + body("div"),
         "CSS1Compat"},
        {"rooted.html", "<!doctype html><html lang=\"en\">" + body("div"), "CSS1Compat"},
        // A <header> is no <head>: the runtime does not wait for it.
        {"header.html", "<!doctype html>" + body("header"), "CSS1Compat"},
        {"quirks.html", body("div"), "BackCompat"},
    };
    for (const Case& c : cases) test::write_tree(folder(), {{c.file, c.html}});
    webengine::WebView& view = tab(TabId{1});
    std::string tagged_height;
    for (const Case& c : cases) {
        ASSERT_TRUE(open(TabId{1}, page_url(c.file))) << c.file;
        EXPECT_EQ(json(run_async(view.webkit(), "return [document.compatMode, document.title];")),
                  Value::array({c.mode, "string"}))
            << c.file;
        const std::string height = run_async(view.webkit(), "return " + webengine::kPanelHeightScript + ";");
        if (c.file == "tagged.html") tagged_height = height;
        if (c.mode == "CSS1Compat") {
            EXPECT_EQ(height, tagged_height) << c.file;
        }
    }
    EXPECT_EQ(tagged_height, "\"60\"");
}

TEST_F(ExtensionPages, FilesAndNotFoundAnswersOfTheOrigin) {
    webengine::WebView& view = tab(TabId{1});
    ASSERT_TRUE(open(TabId{1}, page_url("options.html")));
    const Value answers = json(run_async(view.webkit(), R"(
        const get = async (path) => { const r = await fetch(path); return [r.status, r.headers.get("content-type"), await r.text()]; };
        const icon = await fetch("/ICON.PNG");
        return {
          icon: [icon.status, icon.headers.get("content-type"), (await icon.arrayBuffer()).byteLength],
          root: await get("/"),
          dots: await get("/a/%2e%2e%2fmanifest.json"),
          dotted: await get("/a/%2e%2e/manifest.json"),
          missing: await get("/missing.js"),
          json: await (await fetch("data.json")).json(),
        };)"));
    EXPECT_EQ(answers["icon"], json(R"([200,"image/png",)" + std::to_string(png().size()) + "]"));
    for (const char* key : {"root", "dots", "missing"})
        EXPECT_EQ(answers[key], json(R"([404,null,"not found"])")) << key;
    EXPECT_EQ(answers["json"], json(R"({"answer":42})"));
    // WebKit resolves "%2e%2e" segments itself before asking: the address that reaches the
    // server is the folder's own manifest.
    EXPECT_EQ(answers["dotted"][0], 200);
    EXPECT_EQ(runtime->status_of(page_url("a/")), 404);
}

TEST_F(ExtensionPages, TheOriginHasStorageModulesAndSynchronousRequests) {
    webengine::WebView& view = tab(TabId{1});
    ASSERT_TRUE(open(TabId{1}, page_url("modules.html")));
    ASSERT_TRUE(pump_until([&] { return eval(TabId{1}, "window.moduleValue") == "\"from a module\""; }))
        << eval(TabId{1}, "window.moduleValue");
    const Value features = json(run_async(view.webkit(), R"(
        localStorage.setItem("k", "v");
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open("features", 1);
          open.onupgradeneeded = () => open.result.createObjectStore("s");
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        await new Promise((resolve, reject) => {
          const tx = db.transaction("s", "readwrite");
          tx.objectStore("s").put({n: 1}, "key");
          tx.oncomplete = resolve;
          tx.onerror = () => reject(tx.error);
        });
        const stored = await new Promise((resolve) => {
          const get = db.transaction("s").objectStore("s").get("key");
          get.onsuccess = () => resolve(get.result);
        });
        const xhr = new XMLHttpRequest();
        xhr.open("GET", "/lib.js", false);
        xhr.send();
        eval(xhr.responseText);
        return {local: localStorage.getItem("k"), indexed: stored, sync: [xhr.status, window.importedValue],
                secure: window.isSecureContext, origin: location.origin};)"));
    EXPECT_EQ(features, json(R"({"local":"v","indexed":{"n":1},"sync":[200,1],"secure":true,
                                 "origin":"sf-ext://abcdefghijklmnopabcdefghijklmnop"})"));
    // What was stored is there for the next page of the origin.
    ASSERT_TRUE(open(TabId{1}, page_url("options.html")));
    EXPECT_EQ(eval(TabId{1}, "localStorage.getItem('k')"), "\"v\"");
}

TEST_F(ExtensionPages, WebPagesGetOnlyWebAccessibleFiles) {
    const std::string tag = ext->runtime_script_tag(*domain::ExtensionId::parse(kId), PageKind::Page);
    const std::size_t from = tag.find("__sf/");
    const std::string runtime_address = page_url(tag.substr(from, tag.find('"', from) - from));
    server.serve("/page", "<!doctype html><title>web</title><p>web page</p>");
    webengine::WebView& view = tab(TabId{1});
    ASSERT_TRUE(open(TabId{1}, server.url("/page")));
    const std::string constants =
        "const ORIGIN = '" + extension_origin(kId) + "'; const RUNTIME = '" + runtime_address + "';";
    const Value answers = json(run_async(view.webkit(), constants + R"(
        const attempt = async (address, init) => { try { const r = await fetch(address, init); return r.status; } catch (e) { return e.name; } };
        const image = (address) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth + "x" + img.naturalHeight);
          img.onerror = () => resolve("error");
          img.src = address;
        });
        const frame = new Promise((resolve) => {
          const f = document.createElement("iframe");
          f.onload = () => resolve("loaded");
          f.src = ORIGIN + "/options.html";
          document.body.appendChild(f);
        });
        return {
          page: await attempt(ORIGIN + "/options.html"),
          pageOpaque: await attempt(ORIGIN + "/options.html", {mode: "no-cors"}),
          runtime: await attempt(RUNTIME),
          icon: await attempt(ORIGIN + "/ICON.PNG"),
          shared: await attempt(ORIGIN + "/shared/logo.png"),
          sharedImage: await image(ORIGIN + "/shared/logo.png"),
          iconImage: await image(ORIGIN + "/ICON.PNG"),
          frame: await frame,
        };)"));
    EXPECT_EQ(answers["page"], "TypeError");
    EXPECT_EQ(answers["runtime"], "TypeError");
    EXPECT_EQ(answers["icon"], "TypeError");
    EXPECT_EQ(answers["shared"], 200);
    EXPECT_EQ(answers["sharedImage"], "2x3");
    EXPECT_EQ(answers["iconImage"], "error");
    // The frame "loads" WebKit's answer, which was the server's 404.
    EXPECT_EQ(runtime->status_of(page_url("options.html")), 404);
    EXPECT_EQ(runtime->status_of(runtime_address), 404);
    for (const auto& [address, status] : runtime->answers) {
        if (address.find("options.html") != std::string::npos || address.find("runtime.js") != std::string::npos) {
            EXPECT_EQ(status, 404) << address;
        }
    }
}

// A page the manifest shares with a web page loads in that page's frame, with the shared
// files it asks for, but without the runtime: nothing tells the browser that frame from the
// page around it.
TEST_F(ExtensionPages, AWebPageFramesASharedPageThatComesWithoutTheRuntime) {
    server.serve("/login", "<!doctype html><title>login</title><p>login</p>");
    webengine::WebView& view = tab(TabId{1});
    PageHandlerStub handler(view.content_manager());
    ASSERT_TRUE(open(TabId{1}, server.url("/login")));
    const Value seen = json(run_async(view.webkit(), "const ORIGIN = '" + extension_origin(kId) + "';" + R"(
        return await new Promise((resolve) => {
          addEventListener("message", (e) => resolve(JSON.parse(e.data)));
          const f = document.createElement("iframe");
          f.src = ORIGIN + "/shared/menu.html";
          document.body.appendChild(f);
        });)"));
    EXPECT_EQ(seen, json(R"({"text":"menu","chrome":"undefined","script":"from menu.js"})"));
    EXPECT_EQ(runtime->status_of(page_url("shared/menu.html")), 200);
    for (const auto& [address, status] : runtime->answers)
        EXPECT_EQ(address.find("runtime.js"), std::string::npos) << address;
    EXPECT_TRUE(handler.requests.empty());
}

TEST_F(ExtensionPages, ADisabledExtensionsPagesNoLongerLoad) {
    webengine::WebView& view = tab(TabId{1});
    ASSERT_TRUE(open(TabId{1}, page_url("options.html")));
    EXPECT_EQ(eval(TabId{1}, "typeof chrome.runtime"), "\"object\"");
    engine->set_extensions({record("1.0", false)});
    engine->reload(TabId{1});
    ASSERT_TRUE(pump_until([&] { return eval(TabId{1}, "document.body && document.body.textContent") == "\"not found\""; }))
        << eval(TabId{1}, "document.documentElement.outerHTML");
    EXPECT_EQ(eval(TabId{1}, "typeof window.chrome === 'object' && typeof chrome.runtime"), "false");
    EXPECT_FALSE(ext->page_secret(kId));
    (void)view;
}

// The addresses of a view's back-forward list, the current entry's included.
std::vector<std::string> history_of(WebKitWebView* view) {
    std::vector<std::string> out;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    const auto add = [&](GList* items) {
        for (GList* item = items; item; item = item->next)
            out.push_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item->data)));
        g_list_free(items);
    };
    add(webkit_back_forward_list_get_back_list(list));
    if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list))
        out.push_back(webkit_back_forward_list_item_get_uri(current));
    add(webkit_back_forward_list_get_forward_list(list));
    return out;
}

// Waits until the view has ended its loads (after `started` said one began) at `uri`.
bool settles_at(WebKitWebView* view, const std::string& uri, const std::function<bool()>& started) {
    return pump_until([&] {
        const char* at = webkit_web_view_get_uri(view);
        return started() && !webkit_web_view_is_loading(view) && at && uri == at;
    }, std::chrono::seconds(20));
}

// A web page's answer that redirects to an extension's page, reached by the page's own
// navigation and by the window's (the typed address): WebKit refuses the redirect, and its
// error page, which would stand at the extension's address for a reload to fill with the
// extension's page, is not shown either. The tab stays on its page, with nothing of the
// extension in its history, and a reload reloads the web page.
TEST_F(ExtensionPages, ARedirectToAnExtensionPageLeavesNothingInTheTab) {
    const std::string evil = page_url("options.html?from=evil");
    server.redirect("/redirect", evil);
    server.serve("/page", "<!doctype html><title>web</title><p>web page</p>");
    webengine::WebView& view = tab(TabId{1});
    ASSERT_TRUE(open(TabId{1}, server.url("/page")));
    const std::vector<std::string> before = history_of(view.webkit());
    ASSERT_EQ(before.back(), server.url("/page"));

    eval(TabId{1}, "location.href = '/redirect'");
    ASSERT_TRUE(settles_at(view.webkit(), server.url("/page"), [&] { return server.count("/redirect") == 1; }))
        << webkit_web_view_get_uri(view.webkit());
    EXPECT_EQ(history_of(view.webkit()), before);
    engine->reload(TabId{1});
    ASSERT_TRUE(settles_at(view.webkit(), server.url("/page"), [&] { return server.count("/page") == 2; }));

    ASSERT_TRUE(engine->load_url(TabId{1}, server.url("/redirect")));
    ASSERT_TRUE(settles_at(view.webkit(), server.url("/page"), [&] { return server.count("/redirect") == 2; }))
        << webkit_web_view_get_uri(view.webkit());
    EXPECT_EQ(history_of(view.webkit()), before);
    EXPECT_EQ(eval(TabId{1}, "document.title"), "\"web\"");

    // In a tab that has shown nothing yet (one a link with a target opened).
    ASSERT_TRUE(engine->create_view(TabId{2}, server.url("/redirect")));
    WebKitWebView* fresh = engine->page(PageOwner::tab(TabId{2}))->webkit();
    ASSERT_TRUE(pump_until([&] { return server.count("/redirect") == 3 && !webkit_web_view_is_loading(fresh); }));
    const char* at = webkit_web_view_get_uri(fresh);
    EXPECT_FALSE(at && std::string_view(at).starts_with("sf-ext:")) << at;
    EXPECT_TRUE(history_of(fresh).empty());
    for (const auto& [address, status] : runtime->answers) EXPECT_EQ(address.find("from=evil"), std::string::npos) << address;
}

// The window's Back and Forward are its own request: an extension's page the tab showed at
// the window's request shows again when the toolbar steps back to it from a web page, while
// the web page's own history.back() to it is refused. (WebKit's page cache would show the
// kept document again without asking: it is off here, so that each step loads anew.)
TEST_F(ExtensionPages, OnlyTheWindowsBackReturnsToAnExtensionsPage) {
    server.serve("/page", "<!doctype html><title>web</title><p>web page</p>");
    webengine::WebView& view = tab(TabId{1});
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view.webkit()), FALSE);
    const std::string mine = page_url("options.html?mine=1");
    ASSERT_TRUE(open(TabId{1}, mine));
    ASSERT_TRUE(open(TabId{1}, server.url("/page")));
    const std::size_t answers = runtime->answers.size();
    engine->go_back(TabId{1});
    ASSERT_TRUE(wait_document(view.webkit(), mine)) << webkit_web_view_get_uri(view.webkit());
    EXPECT_GT(runtime->answers.size(), answers);  // loaded anew
    EXPECT_EQ(eval(TabId{1}, "document.title"), "\"Options\"");
    engine->go_forward(TabId{1});
    ASSERT_TRUE(wait_document(view.webkit(), server.url("/page")));

    const std::size_t pages = server.count("/page");
    const std::size_t asked = runtime->answers.size();
    eval(TabId{1}, "history.back()");
    ASSERT_TRUE(settles_at(view.webkit(), server.url("/page"), [&] { return runtime->answers.size() > asked; }))
        << webkit_web_view_get_uri(view.webkit());
    EXPECT_EQ(eval(TabId{1}, "document.title"), "\"web\"");
    EXPECT_EQ(server.count("/page"), pages);  // the web page stayed; nothing reloaded it
}

// The pop-up speaks for the extension whose page it shows: its page (or a web page it went
// to) never takes it to another extension's page, by a navigation or a redirect, while the
// extension's own pages open there as before.
TEST_F(ExtensionPages, ThePopUpNeverShowsAnotherExtensionsPage) {
    constexpr std::string_view kOther = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    test::write_tree(dir / "profile" / "extensions" / std::string(kOther),
                     {{"manifest.json", test::manifest_json("Other", "1.0", R"("web_accessible_resources":["*"])")},
                      {"private.html", "<!doctype html><title>Other's page</title><body>other</body>"}});
    domain::InstalledExtension other = record("1.0", true);
    other.id = std::string(kOther);
    engine->set_extensions({record("1.0", true), other});
    const std::string other_page = extension_url(kOther, "private.html?x=popup");
    server.redirect("/redirect", other_page);

    engine->show_panel(page_url("options.html"), webengine::ViewRect{0, 0, 300, 300});
    WebKitWebView* panel = engine->page(PageOwner::panel())->webkit();
    ASSERT_TRUE(wait_document(panel, page_url("options.html")));
    const auto navigate = [&](const std::string& address) {
        run_async(panel, "location.href = " + base::json::quote(address) + "; return 1;");
    };
    navigate(other_page);
    ASSERT_TRUE(settles_at(panel, page_url("options.html"), [&] { return runtime->status_of(other_page) == 200; }))
        << webkit_web_view_get_uri(panel);
    navigate(server.url("/redirect"));
    ASSERT_TRUE(settles_at(panel, page_url("options.html"), [&] { return server.count("/redirect") == 1; }))
        << webkit_web_view_get_uri(panel);
    EXPECT_EQ(history_of(panel), std::vector<std::string>{page_url("options.html")});

    navigate(page_url("modules.html"));
    EXPECT_TRUE(wait_document(panel, page_url("modules.html")));
}

// A hidden background view of the extension, as the window will make it: built on its own
// context with the scheme, marked as the extension's background page.
class BackgroundPage : public ExtensionPages {
protected:
    void SetUp() override {
        ExtensionPages::SetUp();
        auto made = webengine::WebContext::create(dir / "background-webview");
        ASSERT_TRUE(made) << made.error();
        context = std::move(*made);
        context->register_scheme(
            std::string(kExtensionScheme),
            [s = ext](const webengine::SchemeRequest& request) { return serve_extension_request(*s, request); },
            /*secure=*/true, /*cors=*/true);
    }
    void TearDown() override {
        handler.reset();
        view.reset();
        context.reset();
        ExtensionPages::TearDown();
    }
    // Starts the page anew (a restart of the window, as far as the page can tell).
    void start() {
        handler.reset();
        view.reset();
        webengine::ViewAttributes attributes;
        attributes.visible = false;
        attributes.bounds = {0, 0, 1, 1};
        attributes.timers_on_time_when_hidden = true;
        auto built = webengine::WebView::build(*context, host.native(), std::move(attributes));
        ASSERT_TRUE(built) << built.error();
        view = std::move(*built);
        webengine::set_page_owner(view->webkit(), PageOwner::background(*domain::ExtensionId::parse(kId)));
        handler = std::make_unique<PageHandlerStub>(view->content_manager());
        const auto spec = read_background(folder());
        ASSERT_TRUE(spec);
        webkit_web_view_load_uri(view->webkit(), page_url(background_page_path(*spec)).c_str());
    }
    std::string title_after_start() {
        start();
        pump_until([&] {
            const char* title = webkit_web_view_get_title(view->webkit());
            return title && *title;
        });
        const char* title = webkit_web_view_get_title(view->webkit());
        return title ? title : "";
    }

    std::unique_ptr<webengine::WebContext> context;
    std::unique_ptr<webengine::WebView> view;
    std::unique_ptr<PageHandlerStub> handler;
};

TEST_F(BackgroundPage, InstallStartupUpdateRemoveAndInstallAgain) {
    EXPECT_EQ(title_after_start(), "installed:install");
    ASSERT_TRUE(pump_until([&] { return handler->first("hello").has_value(); }));
    EXPECT_EQ((*handler->first("hello"))["ctx"], "background");
    EXPECT_EQ(run_async(view->webkit(), R"(
        importScripts("/lib.js", "lib.js");
        let missing;
        try { importScripts("/missing.js"); } catch (e) { missing = e.name + ": " + e.message; }
        return [self.importedValue, missing, self.dynamicImport, registration.scope];)"),
              R"js([2,"NetworkError: Failed to load sf-ext://abcdefghijklmnopabcdefghijklmnop/missing.js (404)",)js"
              R"js("from a module","sf-ext://abcdefghijklmnopabcdefghijklmnop/"])js");

    EXPECT_EQ(title_after_start(), "startup");

    write_extension("1.1");
    engine->set_extensions({record("1.1", true)});
    EXPECT_EQ(title_after_start(), "installed:update");
    EXPECT_EQ(title_after_start(), "startup");

    // Removed, then installed again.
    view.reset();
    ext->forget_extension(kId);
    engine->set_extensions({});
    engine->set_extensions({record("1.1", true)});
    EXPECT_EQ(title_after_start(), "installed:install");
}

TEST_F(BackgroundPage, OnlyTheBackgroundViewGetsTheBackgroundPage) {
    ASSERT_TRUE(open(TabId{1}, page_url("__sf_background.html")));
    EXPECT_EQ(runtime->status_of(page_url("__sf_background.html")), 404);
    EXPECT_FALSE(fs::exists(ext->versions_file())) << "no install reason was taken";
}

TEST_F(BackgroundPage, AlarmsKeepTheirTimeWhileHidden) {
    start();
    ASSERT_TRUE(wait_document(view->webkit(), page_url("__sf_background.html")));
    // WebKit holds a hidden page's timers, once they are nested five deep (a periodic alarm
    // re-arms itself from its own timer), to one run a second; a background view is built
    // to keep them on time.
    const Value fired = json(run_async(view->webkit(), R"(
        const once = await new Promise((resolve) => {
          chrome.alarms.onAlarm.addListener(function listener(alarm) {
            chrome.alarms.onAlarm.removeListener(listener);
            resolve(alarm.name);
          });
          chrome.alarms.create("once", {when: Date.now() + 200});
        });
        const gaps = [];
        await new Promise((resolve) => {
          let last = performance.now();
          chrome.alarms.onAlarm.addListener(function periodic(alarm) {
            const now = performance.now();
            gaps.push(Math.round(now - last));
            last = now;
            if (gaps.length < 16) return;
            chrome.alarms.clear("every");
            chrome.alarms.onAlarm.removeListener(periodic);
            resolve();
          });
          chrome.alarms.create("every", {periodInMinutes: 200 / 60000});
        });
        return {visibility: document.visibilityState, once, gaps};)",
                                         std::chrono::seconds(60)));
    ASSERT_TRUE(fired.is_object()) << "the alarms did not fire";
    EXPECT_EQ(fired["visibility"], "hidden");
    EXPECT_EQ(fired["once"], "once");
    std::vector<int> late = fired["gaps"].get<std::vector<int>>();
    late.erase(late.begin(), late.begin() + 11);
    std::sort(late.begin(), late.end());
    EXPECT_LT(late[late.size() / 2], 900) << "held to one run a second: " << fired["gaps"].dump();
}

// The engine's own background pages: started, left alone, stopped and started anew as the
// extension list changes, and heard by the window on `sf-page` as the extension's
// background page.
class EngineBackgrounds : public ExtensionPages {
protected:
    void SetUp() override {
        ExtensionPages::SetUp();
        runtime->backgrounds = true;
    }
    static PageOwner owner() { return PageOwner::background(*domain::ExtensionId::parse(kId)); }
    webengine::WebView* view() const { return engine->page(owner()); }
    // The title the page's onInstalled / onStartup listener gives its document.
    std::string title() {
        pump_until([&] {
            const char* t = view() ? webkit_web_view_get_title(view()->webkit()) : nullptr;
            return t && *t;
        }, std::chrono::seconds(20));
        const char* t = view() ? webkit_web_view_get_title(view()->webkit()) : nullptr;
        return t ? t : "";
    }
    bool closed_seen() {
        return std::ranges::any_of(all<webengine::EngineEvent::PageClosed>(),
                                   [](const auto& e) { return e.page == owner(); });
    }
};

TEST_F(EngineBackgrounds, StartedLeftAloneStoppedAndStartedAnew) {
    engine->set_extensions({record("1.0", true)});
    ASSERT_TRUE(engine->has_background(kId));
    EXPECT_EQ(engine->background_ids(), std::vector<std::string>{std::string(kId)});
    EXPECT_EQ(title(), "installed:install");
    // It says hello on sf-page, as the extension's background page.
    ASSERT_TRUE(wait_event([](const webengine::EngineEvent& e) {
        const auto* m = e.get<webengine::EngineEvent::PageMessage>();
        return m && m->owner == owner() && m->body.find(R"("op":"hello")") != std::string::npos;
    }));
    const auto hello = all<webengine::EngineEvent::PageMessage>().back();
    EXPECT_EQ(hello.handler, "sf-page");
    EXPECT_NE(hello.body.find(R"("ctx":"background")"), std::string::npos) << hello.body;
    EXPECT_NE(hello.reply, 0u);
    // Extension views have no window.ipc.
    EXPECT_EQ(run_async(view()->webkit(), "return typeof window.ipc;"), "\"undefined\"");

    // The same list again (rules or content scripts changed) leaves the page running.
    webengine::WebView* first = view();
    engine->set_extensions({record("1.0", true)});
    EXPECT_EQ(view(), first);

    // Disabled: the page stops at once and the window hears it.
    drain();
    events.clear();
    engine->set_extensions({record("1.0", false)});
    EXPECT_FALSE(engine->has_background(kId));
    EXPECT_EQ(view(), nullptr);
    drain();
    EXPECT_TRUE(closed_seen());

    // Enabled again: a new page, which starts.
    engine->set_extensions({record("1.0", true)});
    EXPECT_EQ(title(), "startup");

    // Updated: the new files run in a new page, which hears of the update.
    write_extension("1.1");
    engine->set_extensions({record("1.1", true)});
    EXPECT_EQ(title(), "installed:update");

    // Removed, then installed again.
    engine->set_extensions({});
    EXPECT_FALSE(engine->has_background(kId));
    ext->forget_extension(kId);
    engine->set_extensions({record("1.1", true)});
    EXPECT_EQ(title(), "installed:install");
}

TEST_F(EngineBackgrounds, AnAlarmFiresInTheHiddenPage) {
    engine->set_extensions({record("1.0", true)});
    ASSERT_TRUE(view());
    ASSERT_TRUE(wait_document(view()->webkit(), page_url("__sf_background.html")));
    const Value fired = json(run_async(view()->webkit(), R"(
        const started = Date.now();
        const name = await new Promise((resolve) => {
          chrome.alarms.onAlarm.addListener((alarm) => resolve(alarm.name));
          chrome.alarms.create("soon", {when: Date.now() + 200});
        });
        return {name, visibility: document.visibilityState, waited: Date.now() - started};)"));
    ASSERT_TRUE(fired.is_object()) << "the alarm did not fire";
    EXPECT_EQ(fired["name"], "soon");
    EXPECT_EQ(fired["visibility"], "hidden");
    EXPECT_GE(fired["waited"].get<int>(), 150);
}

TEST_F(EngineBackgrounds, UncaughtErrorsOfTheBackgroundPageAreLogged) {
    test::write_tree(folder(), {{"sw.js", "setTimeout(() => { throw new Error('broken on purpose'); }, 0);"
                                          "Promise.reject(new Error('rejected on purpose'));"
                                          "console.error('said', 'on purpose');"}});
    test::LogCapture capture("infrastructure::web_engine");
    engine->set_extensions({record("1.0", true)});
    const auto has = [&](std::string_view text) { return capture.text().find(text) != std::string::npos; };
    ASSERT_TRUE(pump_until([&] {
        return has("broken on purpose") && has("rejected on purpose") && has("console.error: said on purpose");
    }, std::chrono::seconds(20))) << capture.text();
    EXPECT_TRUE(has("extensions: background page of " + std::string(kId) + ": uncaught")) << capture.text();
}

}  // namespace
}  // namespace sf::extensions
