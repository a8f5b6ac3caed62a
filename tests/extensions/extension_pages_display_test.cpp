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
        if (response.body.find("/__sf/runtime.js") != std::string::npos) runtime_pages.push_back(request.uri);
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
    // The addresses answered with a page that carries the runtime (the extension's powers).
    std::vector<std::string> runtime_pages;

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

// ---------------------------------------------------------------------------------------
// Who sends a top-level view (a tab, the pop-up, a background page) to an extension's
// address: the window (typed, a button, a restored tab, the toolbar's Back and Forward) or
// the page of that extension the view shows (its script, its link, its form). Nothing else:
// not a web page, not a web page framed in the extension's page (with a click or without),
// not a server's redirect (each code, whatever the tab shows), not WebKit's error page for
// it, not a page's request for a new window from anything but the extension's own page.
// Each initiator tries four targets, marked "from=" with its cell: the extension's private
// page and the page it shares with web pages, and the same of another extension. The view
// stays where it was; its history, the load events the window keeps its history and
// session from, and the pages served with the runtime hold none of them; Reload and the
// toolbar's Back and Forward come back to the pages shown. (The restart is the real
// program's: navigation_display_test.cpp.)

constexpr std::string_view kOtherId = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr TabId kTab{1};

void click(int x, int y) {
    test::run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

class ExtensionAddresses : public ExtensionPages {
protected:
    void SetUp() override {
        ExtensionPages::SetUp();
        test::write_tree(folder(), {
            {"private.html", "<!doctype html><title>Private</title><body>private</body>"},
            // The extension's page that frames a web page (its query says what that page does).
            {"framer.html", "<!doctype html><html><head><title>Framer</title></head><body style=\"margin:0\">"
                            "<iframe id=\"f\" style=\"position:fixed;inset:0;width:100%;height:100%;border:0\"></iframe>"
                            "<script>document.getElementById('f').src = " + base::json::quote(server.url("/bust")) +
                                " + location.search;</script></body></html>"},
            {"links.html", "<!doctype html><html><head><title>Links</title></head><body>links</body></html>"},
            // The extension's own page opening the targets of "own" in new windows, one a click.
            {"opener.html", bust_page("open", "own", "own") },
        });
        test::write_tree(dir / "profile" / "extensions" / std::string(kOtherId),
                         {{"manifest.json", test::manifest_json("Other", "1.0", R"("web_accessible_resources":["shared.html"])")},
                          {"private.html", "<!doctype html><title>Other's page</title><body>other</body>"},
                          {"shared.html", "<!doctype html><title>Other's shared page</title><body>shared</body>"}});
        engine->set_extensions({record("1.0", true), other()});
        server.on("/bust", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(bust_page(req.get_param_value("how"), req.get_param_value("cell")),
                            "text/html; charset=utf-8");
        });
        server.serve("/attempted", "", "text/plain");
        server.on("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.get_param_value("code"));
            res.set_header("Location", targets(req.get_param_value("cell"))[std::stoul(req.get_param_value("i"))]);
        });
        // A meta refresh to a target, or (`via`) to a redirect with that code to it.
        server.on("/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string cell = req.get_param_value("cell");
            const std::size_t i = std::stoul(req.get_param_value("i"));
            std::string to = req.has_param("via") ? server.url(redirect_path(std::stoi(req.get_param_value("via")), cell, i))
                                                   : targets(cell)[i];
            for (std::size_t at = 0; (at = to.find('&', at)) != std::string::npos; at += 5) to.replace(at, 1, "&amp;");
            res.set_content("<!doctype html><meta http-equiv=\"refresh\" content=\"0;url=" + to +
                                "\"><title>refresh</title><body>refresh</body>",
                            "text/html; charset=utf-8");
        });
        server.serve("/start", "<!doctype html><title>start</title><body>start</body>");
        server.serve("/web", "<!doctype html><title>web</title><body>web</body>");
    }
    static domain::InstalledExtension other() {
        domain::InstalledExtension e = record("1.0", true);
        e.id = std::string(kOtherId);
        e.name = "Other";
        return e;
    }
    // The four targets of a cell.
    std::vector<std::string> targets(const std::string& cell, const std::string& mark = "from") const {
        const std::string query = "?" + mark + "=" + cell;
        return {page_url("private.html" + query), page_url("shared/menu.html" + query),
                extension_url(kOtherId, "private.html" + query), extension_url(kOtherId, "shared.html" + query)};
    }
    // A page that tries the targets of `cell` one after the other, each on a message from the
    // page around it (`script`) or on a click anywhere on it: its top's location (`click`),
    // a link to its top (`toplink`), window.open (`open`) or a link with a target (`blank`);
    // then it tells the server.
    std::string bust_page(const std::string& how, const std::string& cell, const std::string& mark = "from") const {
        std::string list;
        for (const std::string& t : targets(cell, mark)) {
            if (!list.empty()) list += ",";
            list += base::json::quote(t);
        }
        const bool link = how == "toplink" || how == "blank";
        const std::string go = link ? "a.href = t;" : how == "open" ? "window.open(t);" : "top.location.href = t;";
        const std::string tag = link ? "a" : "div";
        const std::string target = how == "toplink" ? " target=\"_top\"" : how == "blank" ? " target=\"_blank\"" : "";
        std::string page = "<!doctype html><html><head><title>bust</title></head><body style=\"margin:0\">";
        page += "<" + tag + target + " id=\"a\" style=\"position:fixed;inset:0;display:block;background:#c33\">web</" +
                tag + ">";
        page += "<script>const T = [" + list + "]; let n = Number(new URLSearchParams(location.search).get('start'));";
        page += "const a = document.getElementById('a');";
        // (A frame the sandbox keeps from its top is told so with an exception. A beacon goes
        // on when the page's own navigation stops its other loads.)
        page += "const attempt = () => { const i = n++; if (i >= T.length) return; const t = T[i]; try { " + go + " } catch (e) {}";
        page += " navigator.sendBeacon(" + base::json::quote(server.url("/attempted?cell=" + cell + "&at=")) + " + i);";
        // (An extension's page may not reach the server: it says so in its title.)
        page += " document.title = 'attempted ' + i; };";
        page += how == "script" ? "addEventListener('message', attempt);" : "a.addEventListener('click', attempt);";
        page += "navigator.sendBeacon(" + base::json::quote(server.url("/attempted?cell=" + cell + "&at=ready")) + ");";
        page += "</script></body></html>";
        return page;
    }
    bool requested(const std::string& target) const {
        const auto log = server.requests();
        return std::ranges::any_of(log, [&](const test::RecordedRequest& r) { return r.target == target; });
    }
    bool attempted(const std::string& cell, std::size_t i) const {
        return requested("/attempted?cell=" + cell + "&at=" + std::to_string(i));
    }
    // Waits until the page that tries the targets of `cell` has said it is ready `times`.
    bool ready(const std::string& cell, std::size_t times = 1) const {
        const std::string target = "/attempted?cell=" + cell + "&at=ready";
        return pump_until([&] {
            const auto log = server.requests();
            return static_cast<std::size_t>(std::ranges::count_if(
                       log, [&](const test::RecordedRequest& r) { return r.target == target; })) >= times;
        }, std::chrono::seconds(20));
    }
    std::size_t ready_count(const std::string& cell) const {
        const std::string target = "/attempted?cell=" + cell + "&at=ready";
        const auto log = server.requests();
        return static_cast<std::size_t>(
            std::ranges::count_if(log, [&](const test::RecordedRequest& r) { return r.target == target; }));
    }
    // Waits until `started` and the view stands idle at `shown`: true; false once it stands
    // at a target instead (or after the time-out), with the test marked failed for `what`.
    bool stays(WebKitWebView* view, const std::string& shown, const std::function<bool()>& started,
               const std::string& what) {
        bool left = false;
        const bool settled = pump_until([&] {
            const char* at = webkit_web_view_get_uri(view);
            const std::string address = at ? at : "";
            if (webkit_web_view_is_loading(view)) return false;
            left = address.find("from=") != std::string::npos;
            return left || (started() && address == shown);
        }, std::chrono::seconds(20));
        if (settled && !left) return true;
        const char* at = webkit_web_view_get_uri(view);
        ADD_FAILURE() << what << ": the view stands at " << (at ? at : "nothing") << ", not " << shown;
        return false;
    }
    static std::string redirect_path(int code, const std::string& cell, std::size_t i) {
        return "/redirect?code=" + std::to_string(code) + "&cell=" + cell + "&i=" + std::to_string(i);
    }
    // Nothing of any cell's targets was shown, reported, kept or served with the runtime.
    void expect_no_target_anywhere(const std::vector<WebKitWebView*>& views) {
        drain();
        for (const auto& e : events) {
            std::string address;
            if (const auto* v = e.get<webengine::EngineEvent::LoadStarted>()) address = v->url.text();
            if (const auto* v = e.get<webengine::EngineEvent::LoadCommitted>()) address = v->url.text();
            if (const auto* v = e.get<webengine::EngineEvent::LoadFinished>()) address = v->url.text();
            if (const auto* v = e.get<webengine::EngineEvent::NewWindow>()) address = v->url.text();
            EXPECT_EQ(address.find("from="), std::string::npos) << address;
        }
        for (WebKitWebView* view : views) {
            for (const std::string& entry : history_of(view)) EXPECT_EQ(entry.find("from="), std::string::npos) << entry;
            const char* at = webkit_web_view_get_uri(view);
            EXPECT_EQ(std::string(at ? at : "").find("from="), std::string::npos) << at;
        }
        for (const std::string& page : runtime->runtime_pages)
            EXPECT_EQ(page.find("from="), std::string::npos) << page;
    }
    // Reload, then the toolbar's Back to `before` and Forward again: the tab shows `shown`.
    void reload_back_and_forward(const std::string& before, const std::string& shown) {
        WebKitWebView* view = engine->page(PageOwner::tab(kTab))->webkit();
        const auto loads_of_shown = [&] {
            drain();
            return std::ranges::count_if(all<webengine::EngineEvent::LoadFinished>(),
                                         [&](const auto& e) { return e.url.text() == shown; });
        };
        const auto loads = loads_of_shown();
        engine->reload(kTab);
        EXPECT_TRUE(settles_at(view, shown, [&] { return loads_of_shown() > loads; })) << webkit_web_view_get_uri(view);
        engine->go_back(kTab);
        EXPECT_TRUE(wait_document(view, before)) << webkit_web_view_get_uri(view);
        engine->go_forward(kTab);
        EXPECT_TRUE(wait_document(view, shown)) << webkit_web_view_get_uri(view);
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
        WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(list);
        WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list);
        EXPECT_EQ(back ? webkit_back_forward_list_item_get_uri(back) : "", before);
        EXPECT_EQ(current ? webkit_back_forward_list_item_get_uri(current) : "", shown);
        EXPECT_EQ(webkit_back_forward_list_get_forward_item(list), nullptr);
    }
};

// A web page framed in the extension's page in a tab tries each target by script without a
// click, by its top's location after a click, by a link to its top, by window.open and by a
// link with a target. The extension's page itself still goes where it likes.
TEST_F(ExtensionAddresses, AWebFrameInTheExtensionsTabNeverSendsItThere) {
    engine->resize(0, 0, 1280, 800, 1.0f);
    webengine::WebView& view = tab(kTab);
    engine->show_tab(kTab);
    std::string before = server.url("/start");
    ASSERT_TRUE(open(kTab, before));
    for (const std::string how : {"script", "click", "toplink", "open", "blank"}) {
        SCOPED_TRACE(how);
        const std::string cell = "tab-" + how;
        const std::string shown = page_url("framer.html?how=" + how + "&cell=" + cell);
        ASSERT_TRUE(open(kTab, shown));
        ASSERT_TRUE(ready(cell));
        std::string at = shown;
        for (std::size_t i = 0; i < 4; ++i) {
            if (how == "script")
                eval(kTab, "document.getElementById('f').contentWindow.postMessage('go', '*')");
            else
                click(640, 400);
            if (!stays(view.webkit(), at, [&] { return attempted(cell, i); }, cell + " " + std::to_string(i))) {
                // On with the next target, from the page again.
                at = shown + "&start=" + std::to_string(i + 1);
                const std::size_t loads = ready_count(cell);
                ASSERT_TRUE(open(kTab, at));
                ASSERT_TRUE(ready(cell, loads + 1));
            }
        }
        reload_back_and_forward(before, at);
        before = at;
    }
    // The extension's page, its web frame and all, navigates itself.
    const std::string own = page_url("private.html?own=1");
    eval(kTab, "location.href = " + base::json::quote(own));
    ASSERT_TRUE(wait_document(view.webkit(), own));
    EXPECT_EQ(eval(kTab, "document.title"), "\"Private\"");
    EXPECT_TRUE(std::ranges::find(runtime->runtime_pages, own) != runtime->runtime_pages.end());
    expect_no_target_anywhere({view.webkit()});
}

// The same web frame in the extension's pop-up, with and without a click.
TEST_F(ExtensionAddresses, AWebFrameInThePopUpNeverSendsItThere) {
    for (const std::string how : {"script", "click"}) {
        SCOPED_TRACE(how);
        const std::string cell = "popup-" + how;
        const std::string shown = page_url("framer.html?how=" + how + "&cell=" + cell);
        engine->show_panel(shown, webengine::ViewRect{0, 0, 400, 400});
        WebKitWebView* panel = engine->page(PageOwner::panel())->webkit();
        ASSERT_TRUE(wait_document(panel, shown));
        ASSERT_TRUE(ready(cell));
        std::string at = shown;
        for (std::size_t i = 0; i < 4; ++i) {
            if (how == "script")
                run_async(panel, "document.getElementById('f').contentWindow.postMessage('go', '*'); return 1;");
            else
                click(200, 200);
            if (!stays(panel, at, [&] { return attempted(cell, i); }, cell + " " + std::to_string(i))) {
                at = shown + "&start=" + std::to_string(i + 1);
                const std::size_t loads = ready_count(cell);
                engine->show_panel(std::nullopt, {});
                engine->show_panel(at, webengine::ViewRect{0, 0, 400, 400});
                panel = engine->page(PageOwner::panel())->webkit();
                ASSERT_TRUE(wait_document(panel, at));
                ASSERT_TRUE(ready(cell, loads + 1));
            }
        }
        panel = engine->page(PageOwner::panel())->webkit();
        EXPECT_EQ(history_of(panel), std::vector<std::string>{at});
        expect_no_target_anywhere({panel});
        engine->show_panel(std::nullopt, {});
    }
}

// The same web frame in the extension's background page: the page stays, and so does its
// logic.
TEST_F(ExtensionAddresses, AWebFrameInTheBackgroundPageNeverReplacesIt) {
    // The background page frames the web page, which starts at target `start`.
    const auto start = [&](std::size_t first) {
        test::write_tree(folder(), {
            {"manifest.json", test::manifest_json("Pages", "1.0", R"("background":{"page":"bg.html"},
                "web_accessible_resources":[{"resources":["shared/menu.*"],"matches":["http://127.0.0.1/*"]}])")},
            {"bg.html", "<!doctype html><html><head><title>background</title></head><body><iframe id=\"f\" src=\"" +
                            server.url("/bust?how=script&cell=background&start=" + std::to_string(first)) +
                            "\"></iframe><script>window.started = Math.random();</script></body></html>"},
        });
        const std::size_t loads = ready_count("background");
        engine->set_extensions({other()});
        engine->set_extensions({record("1.0", true), other()});
        EXPECT_TRUE(engine->has_background(kId));
        WebKitWebView* view = engine->page(PageOwner::background(*domain::ExtensionId::parse(kId)))->webkit();
        EXPECT_TRUE(wait_document(view, page_url("__sf_background.html")));
        EXPECT_TRUE(ready("background", loads + 1));
        return view;
    };
    runtime->backgrounds = true;
    const std::string shown = page_url("__sf_background.html");
    WebKitWebView* background = start(0);
    const std::string started = run_async(background, "return window.started;");
    for (std::size_t i = 0; i < 4; ++i) {
        run_async(background, "document.getElementById('f').contentWindow.postMessage('go', '*'); return 1;");
        if (!stays(background, shown, [&] { return attempted("background", i); }, "background " + std::to_string(i)))
            background = start(i + 1);
    }
    // Its logic goes on, in the same document.
    EXPECT_EQ(run_async(background, "return window.started;"), started);
    EXPECT_EQ(run_async(background, "return typeof chrome.runtime.getURL;"), "\"function\"");
    EXPECT_EQ(history_of(background), std::vector<std::string>{shown});
    expect_no_target_anywhere({background});
}

// A web address typed, followed by the page's own script, or posted by its form, whose
// server redirects (each code) to each target: refused with its error page, whether the tab
// shows a web page or the extension's own page (there by a same-tab link in that page too).
// A meta refresh of a web page, to each target or to such a redirect from the extension's
// page, likewise.
TEST_F(ExtensionAddresses, ARedirectNeverLandsOnAnExtensionsPage) {
    webengine::WebView& view = tab(kTab);
    std::string before = server.url("/start");
    ASSERT_TRUE(open(kTab, before));
    for (const std::string& shown : {server.url("/web"), page_url("links.html")}) {
        SCOPED_TRACE(shown);
        const std::string side = shown.starts_with("http") ? "web" : "ext";
        ASSERT_TRUE(open(kTab, shown));
        for (const int code : {301, 302, 303, 307, 308}) {
            for (const std::string way : {"typed", "page", "form"}) {
                if (way == "form" && code != 307 && code != 308) continue;
                const std::string cell = side + "-" + std::to_string(code) + "-" + way;
                for (std::size_t i = 0; i < 4; ++i) {
                    const std::string path = redirect_path(code, cell, i);
                    const std::string address = server.url(path);
                    if (way == "typed") {
                        ASSERT_TRUE(engine->load_url(kTab, address));
                    } else if (way == "page") {
                        // The page's script, or its same-tab link in the extension's page.
                        eval(kTab, side == "web" ? "location.href = " + base::json::quote(address)
                                                 : "{ const a = document.createElement('a'); a.href = " +
                                                       base::json::quote(address) + "; document.body.append(a); a.click(); }");
                    } else {
                        eval(kTab, "{ const f = document.createElement('form'); f.method = 'post'; f.action = " +
                                       base::json::quote(address) + "; document.body.append(f); f.submit(); }");
                    }
                    if (!stays(view.webkit(), shown, [&] { return requested(path); }, cell + " " + std::to_string(i))) {
                        ASSERT_TRUE(open(kTab, shown));
                    }
                }
            }
        }
        reload_back_and_forward(before, shown);
        EXPECT_EQ(eval(kTab, "document.title"), side == "web" ? "\"web\"" : "\"Links\"");
        before = shown;
    }
    // A web page's meta refresh to each target.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string shown = server.url("/refresh?cell=meta&i=" + std::to_string(i));
        ASSERT_TRUE(open(kTab, shown));
        stays(view.webkit(), shown, [&] { return runtime->status_of(targets("meta")[i]) != 0; },
              "meta " + std::to_string(i));
    }
    // The extension's page goes to a web page whose meta refresh goes to a redirect to each
    // target: the web page stays.
    ASSERT_TRUE(open(kTab, page_url("links.html")));
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string path = redirect_path(302, "ext-meta", i);
        const std::string refresh = server.url("/refresh?cell=ext-meta&i=" + std::to_string(i) + "&via=302");
        eval(kTab, "location.href = " + base::json::quote(refresh));
        stays(view.webkit(), refresh, [&] { return requested(path); }, "ext-meta " + std::to_string(i));
        ASSERT_TRUE(open(kTab, page_url("links.html")));
    }
    expect_no_target_anywhere({view.webkit()});
}

// window.open and a link with a target from a web page in a tab ask for nothing; the
// extension's own page (no one else's frame in it) still opens its own pages, and only
// those, in new tabs. (From a web frame in the extension's page: the first test.)
TEST_F(ExtensionAddresses, OnlyTheExtensionsOwnPageOpensItsPagesInNewTabs) {
    engine->resize(0, 0, 1280, 800, 1.0f);
    webengine::WebView& view = tab(kTab);
    engine->show_tab(kTab);
    for (const std::string how : {"open", "blank", "click", "toplink"}) {
        SCOPED_TRACE(how);
        const std::string cell = "web-" + how;
        const std::string shown = server.url("/bust?how=" + how + "&cell=" + cell);
        ASSERT_TRUE(open(kTab, shown));
        ASSERT_TRUE(ready(cell));
        const std::vector<std::string> tried = targets(cell);
        for (std::size_t i = 0; i < 4; ++i) {
            click(640, 400);
            // A navigation of the page's own asks the server of the scheme before it is refused.
            const bool navigates = how == "click" || how == "toplink";
            if (!stays(view.webkit(), shown, [&] {
                    return attempted(cell, i) && (!navigates || runtime->status_of(tried[i]) != 0);
                }, cell + " " + std::to_string(i))) {
                ASSERT_TRUE(open(kTab, shown));
            }
        }
    }
    const std::string opener = page_url("opener.html");
    ASSERT_TRUE(open(kTab, opener));
    const std::vector<std::string> own = targets("own", "own");
    for (std::size_t i = 0; i < 4; ++i) {
        click(640, 400);
        ASSERT_TRUE(settles_at(view.webkit(), opener, [&] {
            return eval(kTab, "document.title") == "\"attempted " + std::to_string(i) + "\"";
        }));
    }
    ASSERT_TRUE(wait_event([&](const webengine::EngineEvent& e) {
        const auto* w = e.get<webengine::EngineEvent::NewWindow>();
        return w && w->url.text() == own[1];
    }));
    std::vector<std::string> opened;
    for (const auto& w : all<webengine::EngineEvent::NewWindow>()) opened.push_back(w.url.text());
    EXPECT_EQ(opened, (std::vector<std::string>{own[0], own[1]}));
    expect_no_target_anywhere({view.webkit()});
}

// Frames within frames in an extension's views. WebKit names the view, never the frame, to
// the scheme's server, so a page of the extension that a web frame inside its view frames
// comes with the runtime and the page secret like the view's own; a document of the
// extension may speak for it only where every frame around it is the extension's own. Each
// chain of frames below runs from the extension's page (in a tab, its pop-up, its
// background page) to each target: "x" frames a page of the extension that goes on,
// "blank" an empty frame its maker fills, "web" a web page that goes on, "srcdoc", "data"
// and "blob" such frames a web page makes; "up" is a web frame setting the address of the
// extension's own frame around it, "side" one setting that of its sibling (by reference and
// by name). Every target tells the view's page whether it got the extension's API (if it
// did, it reads and writes storage and lists the tabs) and whether the extension pages'
// relay takes a text from its document.
class NestedFrames : public ExtensionAddresses {
protected:
    struct Chain {
        std::vector<std::string> steps;
        // Only frames of the extension's own around the target.
        bool own = false;
        // A navigation of another's frame, which WebKit refuses: no target ever loads.
        bool navigates = false;
    };
    static std::vector<Chain> chains() {
        return {
            {{}, true},
            {{"blank"}, true},
            {{"x"}, true},
            {{"x", "blank"}, true},
            {{"web"}},
            {{"web", "web"}},
            {{"x", "web"}},
            {{"blank", "web"}},
            {{"web", "x"}},
            {{"web", "blank"}},
            {{"web", "srcdoc"}},
            {{"web", "data"}},
            {{"web", "blob"}},
            {{"x", "web", "up"}, false, true},
            {{"blank", "web", "up"}, false, true},
            {{"side"}, false, true},
        };
    }
    void SetUp() override {
        ExtensionAddresses::SetUp();
        const std::string report =
            "<!doctype html><html><head><title>target</title></head><body>target<script>"
            "const query = new URLSearchParams(location.search);"
            "const cell = query.get('from') || query.get('own');"
            "const key = location.search.slice(1);"
            "const api = typeof chrome === 'object' && chrome !== null && typeof chrome.storage === 'object';"
            "if (api) {"
            " const quiet = (f) => { try { Promise.resolve(f()).catch(() => {}); } catch (e) {} };"
            " quiet(() => chrome.storage.local.get(key));"
            " quiet(() => chrome.storage.local.set({[key]: 1}));"
            " quiet(() => chrome.tabs.query({title: key}));"
            "}"
            // And whether the relay would take a text from its document at all.
            "const element = document.createElement('x');"
            "let relay = false;"
            "element.addEventListener('sf-page-relay-ready', () => { relay = true; });"
            "document.dispatchEvent(new MouseEvent('sf-page-relay-hello', {relatedTarget: element}));"
            "if (relay) element.dispatchEvent(new CustomEvent('sf-page-relay-request', {detail: JSON.stringify({probe: key})}));"
            "top.postMessage(JSON.stringify({cell, chrome: typeof chrome, api, relay}), '*');"
            "</script></body></html>";
        test::write_tree(folder(), {
            {"manifest.json", test::manifest_json("Pages", "1.0", R"("background":{"page":"bg.html"},
                "web_accessible_resources":[{"resources":["shared/menu.*"],"matches":["http://127.0.0.1/*"]}])")},
            {"nest.html", host_page()},
            {"bg.html", host_page()},
            {"private.html", report},
            {"shared/menu.html", report},
        });
        test::write_tree(dir / "profile" / "extensions" / std::string(kOtherId),
                         {{"private.html", report}, {"shared.html", report}});
        server.on("/nest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(builder_page(), "text/html; charset=utf-8");
        });
    }
    // The script that builds the rest of a chain from a document: its steps, target and cell
    // come from the address (or, in a frame it fills itself, from its maker).
    std::string builder() const {
        return "function sfBuild(doc, steps, target, cell) {"
               " const X = " + base::json::quote(page_url("nest.html")) + ";"
               " const W = " + base::json::quote(server.url("/nest")) + ";"
               " const frame = (d, src, name) => { const f = d.createElement('iframe'); if (name) f.name = name;"
               "  if (src !== undefined) f.src = src; d.body.appendChild(f); return f; };"
               " const onward = (base, rest) => base + '?steps=' + encodeURIComponent(rest.join(',')) + '&target=' +"
               "  encodeURIComponent(target) + '&cell=' + encodeURIComponent(cell);"
               " const inline = (rest) => '<!doctype html><body><script>(' + sfBuild + ')(document, ' + JSON.stringify(rest) +"
               "  ', ' + JSON.stringify(target) + ', ' + JSON.stringify(cell) + ');<\\/script></body>';"
               " const say = (what) => top.postMessage(JSON.stringify(Object.assign({cell}, what)), '*');"
               " if (steps.length === 0) { frame(doc, target); return; }"
               " const next = steps[0], rest = steps.slice(1);"
               " if (next === 'x') frame(doc, onward(X, rest));"
               " else if (next === 'web') frame(doc, onward(W, rest));"
               " else if (next === 'blank') sfBuild(frame(doc).contentDocument, rest, target, cell);"
               " else if (next === 'srcdoc') { const f = doc.createElement('iframe');"
               "  f.addEventListener('load', () => sfBuild(f.contentDocument, rest, target, cell), {once: true});"
               "  f.srcdoc = '<!doctype html><body></body>'; doc.body.appendChild(f); }"
               " else if (next === 'data') frame(doc, 'data:text/html,' + encodeURIComponent(inline(rest)));"
               " else if (next === 'blob') frame(doc, URL.createObjectURL(new Blob([inline(rest)], {type: 'text/html'})));"
               " else if (next === 'up') { let threw = false; try { parent.location.href = target; } catch (e) { threw = true; }"
               "  say({attempt: 'up', threw}); }"
               " else if (next === 'side') { frame(doc, 'about:blank', 'side'); frame(doc, onward(W, ['beside'])); }"
               " else if (next === 'beside') { let threw = false; try { parent.frames['side'].location.href = target; }"
               "  catch (e) { threw = true; } let opened = true; try { opened = window.open(target, 'side') !== null; }"
               "  catch (e) { opened = false; } say({attempt: 'side', threw, opened}); }"
               "}";
    }
    // A page that goes on with the chain its address names (`more`: a script after that).
    std::string builder_page(const std::string& more = "") const {
        return "<!doctype html><html><head><title>nest</title></head><body><script>" + builder() +
               "const q = new URLSearchParams(location.search);"
               "if (q.has('target')) sfBuild(document, q.get('steps').split(',').filter(Boolean), q.get('target'), q.get('cell'));" +
               more + "</script></body></html>";
    }
    // The extension's page at the top of every chain: it keeps what the frames tell it.
    std::string host_page() const {
        return builder_page("window.reports = [];"
                            "addEventListener('message', (e) => { try { const r = JSON.parse(e.data);"
                            " if (r && r.cell) reports.push(r); } catch (x) {} });");
    }

    // Runs every chain to every target from the extension's page shown in `view`; `posted`
    // gives every text the view's `sf-page` handler got so far.
    void run_table(WebKitWebView* view, const std::string& place, const std::function<std::vector<std::string>()>& posted) {
        const std::vector<Chain> table = chains();
        for (std::size_t c = 0; c < table.size(); ++c) {
            const Chain& chain = table[c];
            std::string steps;
            for (const std::string& step : chain.steps) steps += (steps.empty() ? "" : ",") + step;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::string cell = place + "-" + std::to_string(c) + "-" + std::to_string(i);
                SCOPED_TRACE(cell + " [" + steps + "] to target " + std::to_string(i));
                const std::string target = targets(cell, chain.own ? "own" : "from")[i];
                const std::string mark = (chain.own ? "own=" : "from=") + cell;
                const std::string reports_of =
                    "return reports.filter((r) => r.cell === " + base::json::quote(cell) + ");";
                const std::string steps_list = base::json::dump(Value(chain.steps));
                run_async(view, "sfBuild(document, " + steps_list + ", " + base::json::quote(target) + ", " +
                                    base::json::quote(cell) + "); return 1;");
                const bool ours = i < 2;
                const bool missing = i == 2;  // another extension's private page: not served at all
                Value reports;
                const bool settled = pump_until([&] {
                    reports = json(run_async(view, reports_of));
                    if (chain.navigates) return reports.size() > 0;
                    if (missing) return runtime->status_of(target) != 0;
                    return reports.size() > 0;
                }, std::chrono::seconds(20));
                ASSERT_TRUE(settled) << run_async(view, reports_of);
                if (chain.navigates) {
                    // WebKit refuses the navigation where it is asked, and the target never loads.
                    ASSERT_EQ(reports.size(), 1u) << base::json::dump(reports);
                    EXPECT_EQ(reports[0]["threw"], true) << base::json::dump(reports);
                    EXPECT_EQ(reports[0].value("opened", false), false) << base::json::dump(reports);
                    EXPECT_EQ(runtime->status_of(target), 0);
                } else if (missing) {
                    EXPECT_EQ(runtime->status_of(target), 404);
                } else {
                    ASSERT_EQ(reports.size(), 1u) << base::json::dump(reports);
                    const bool api = chain.own && ours;
                    EXPECT_EQ(reports[0]["chrome"], api ? "object" : "undefined");
                    EXPECT_EQ(reports[0]["api"], api);
                    EXPECT_EQ(reports[0]["relay"], api);
                    if (api) {
                        // Its storage and its tabs, through the relay, as the extension's.
                        for (const std::string op : {R"("op":"get")", R"("op":"set")", R"("op":"tabs.query")", R"("probe")"}) {
                            EXPECT_TRUE(pump_until([&] {
                                return std::ranges::any_of(posted(), [&](const std::string& text) {
                                    return text.contains(mark) && text.contains(op);
                                });
                            })) << op;
                        }
                    }
                }
                for (const std::string& text : posted()) {
                    EXPECT_FALSE(!chain.own && text.contains(mark)) << text;
                }
                run_async(view, "for (const f of document.querySelectorAll('iframe')) f.remove(); return 1;");
            }
        }
        // The view stays where it was, and opened nothing.
        EXPECT_EQ(std::string(webkit_web_view_get_uri(view)).find("from="), std::string::npos);
        drain();
        for (const auto& w : all<webengine::EngineEvent::NewWindow>())
            EXPECT_EQ(w.url.text().find("from="), std::string::npos) << w.url.text();
        for (const std::string& text : posted()) EXPECT_EQ(text.find("from="), std::string::npos) << text;
    }
    // The texts the engine's own `sf-page` handler of `page` got.
    std::vector<std::string> engine_posts(const PageOwner& page) {
        drain();
        std::vector<std::string> out;
        for (const auto& m : all<webengine::EngineEvent::PageMessage>())
            if (m.owner == page && m.handler == "sf-page") out.push_back(m.body);
        return out;
    }
};

TEST_F(NestedFrames, InTheExtensionsTabOnlyItsOwnFramesSpeakForIt) {
    webengine::WebView& view = tab(kTab);
    PageHandlerStub handler(view.content_manager());
    ASSERT_TRUE(open(kTab, page_url("nest.html")));
    run_table(view.webkit(), "tab", [&] {
        std::vector<std::string> out;
        for (const Value& r : handler.requests) out.push_back(base::json::dump(r));
        return out;
    });
}

TEST_F(NestedFrames, InThePopUpOnlyItsOwnFramesSpeakForIt) {
    engine->show_panel(page_url("nest.html"), webengine::ViewRect{0, 0, 400, 400});
    WebKitWebView* panel = engine->page(PageOwner::panel())->webkit();
    ASSERT_TRUE(wait_document(panel, page_url("nest.html")));
    run_table(panel, "popup", [&] { return engine_posts(PageOwner::panel()); });
    engine->show_panel(std::nullopt, {});
}

TEST_F(NestedFrames, InTheBackgroundPageOnlyItsOwnFramesSpeakForIt) {
    runtime->backgrounds = true;
    engine->set_extensions({record("1.0", true), other()});
    ASSERT_TRUE(engine->has_background(kId));
    const PageOwner owner = PageOwner::background(*domain::ExtensionId::parse(kId));
    WebKitWebView* background = engine->page(owner)->webkit();
    ASSERT_TRUE(wait_document(background, page_url("__sf_background.html")));
    run_table(background, "background", [&] { return engine_posts(owner); });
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
