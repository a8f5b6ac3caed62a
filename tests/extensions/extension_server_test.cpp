// The sf-ext scheme server without WebKit: paths, content types, the runtime tag and its
// one-time numbers, generated background pages, who may load what, the boot configuration
// and versions.json.
#include <gtest/gtest.h>

#include <unistd.h>

#include "package_builder.hpp"
#include "sf/base/json.hpp"
#include "sf/extensions/extension_manifest.hpp"
#include "sf/extensions/extension_server.hpp"
#include "sf/webengine/page_scripts.hpp"
#include "sf/webengine/webkit_view.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using domain::ExtensionId;
using test::TempDir;
using test::write_tree;

// Two 32-letter ids made only of the letters a to p. kOtherId is kId reversed, so both parse as
// extension ids (see the ViewRoles test) yet never compare equal.
constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

// Used for every JSON expectation. When the text does not parse, the failure is reported together
// with the text, and an empty Value is returned so the test keeps comparing instead of
// dereferencing an empty result.
Value json(std::string_view text) {
    auto value = base::json::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// ---------------------------------------------------------------------------------------
// Pure parts

TEST(ExtensionServerRules, ContentTypes) {
    // Each pair is a request path and the type mime_type must give for it. Only the last extension
    // of the final path segment counts, matched without regard to case, after the query and
    // fragment are cut off. So "/x.js#a.png" is JavaScript, and a dot in a folder name
    // ("/dir.d/file") gives no extension. A missing or unknown extension falls back to
    // application/octet-stream.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/ICON.PNG", "image/png"},
        {"/a/page.HTML?x=1#top", "text/html; charset=utf-8"},
        {"/p.htm", "text/html; charset=utf-8"},
        {"/m.mjs", "text/javascript; charset=utf-8"},
        {"/s.css", "text/css; charset=utf-8"},
        {"/d.json", "application/json"},
        {"/i.svg", "image/svg+xml"},
        {"/i.jpeg", "image/jpeg"},
        {"/f.woff2", "font/woff2"},
        {"/w.wasm", "application/wasm"},
        {"/t.txt", "text/plain; charset=utf-8"},
        {"/v.mp4", "video/mp4"},
        {"/Makefile", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/x.exe", "application/octet-stream"},
        {"/x.js#a.png", "text/javascript; charset=utf-8"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}

TEST(ExtensionServerRules, RuntimeTagPlacement) {
    // The whole tag is handed in; inject_runtime_tag only picks where it goes and never builds or
    // changes it.
    const std::string tag = "<script src=\"/__sf/runtime.js?n=1\"></script>";
    // The tag goes right after an opening head tag, or else right after an opening html tag.
    // Failing both, it goes after the prologue (byte-order mark, whitespace, comments, an XML
    // declaration and one doctype, plus comments after it), or at the very start. An unclosed
    // comment or doctype ends the prologue where it begins, so the tag goes before it. Names must
    // match whole and the tag must be closed: <header> is not <head>, "<head" without ">" is
    // ignored, and a <head> inside a comment does not count.
    const std::pair<std::string_view, std::string> cases[] = {
        {"<html><HEAD lang=x><title>t</title></head>", "<html><HEAD lang=x>" + tag + "<title>t</title></head>"},
        {"<!doctype html><html lang=\"en\" class=a><body>b", "<!doctype html><html lang=\"en\" class=a>" + tag + "<body>b"},
        {"<p>no structure", tag + "<p>no structure"},
        {"<html><head", "<html>" + tag + "<head"},
        {"", tag},
        // Without those tags the runtime follows the doctype, which must stay first.
        {"<!doctype html><body>b", "<!doctype html>" + tag + "<body>b"},
        {"<!DOCTYPE html>\n<body>b", "<!DOCTYPE html>\n" + tag + "<body>b"},
        {"<!DocType HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><p>",
         "<!DocType HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">" + tag + "<p>"},
        {"\xEF\xBB\xBF<!doctype html><body>", "\xEF\xBB\xBF<!doctype html>" + tag + "<body>"},
        {" \r\n\t<!-- a -- comment --><!---->\n<!doctype html><p>",
         " \r\n\t<!-- a -- comment --><!---->\n<!doctype html>" + tag + "<p>"},
        {"<!--><!doctype html><p>", "<!--><!doctype html>" + tag + "<p>"},
        {"<?xml version=\"1.0\"?><!doctype html><p>", "<?xml version=\"1.0\"?><!doctype html>" + tag + "<p>"},
        {"<!doctype html><!-- after --><p>", "<!doctype html><!-- after -->" + tag + "<p>"},
        {"\xEF\xBB\xBF<p>no doctype", "\xEF\xBB\xBF" + tag + "<p>no doctype"},
        {"<!-- open comment <!doctype html>", tag + "<!-- open comment <!doctype html>"},
        {"<!doctype html", tag + "<!doctype html"},
        // Tags by their whole name, after the prologue.
        {"<!doctype html><html>", "<!doctype html><html>" + tag},
        {"<!doctype html><body><header>h</header>", "<!doctype html>" + tag + "<body><header>h</header>"},
        {"<!doctype html><html><header>h</header>", "<!doctype html><html>" + tag + "<header>h</header>"},
        {"<!doctype html><head/><body>", "<!doctype html><head/>" + tag + "<body>"},
        {"<!-- <head> --><!doctype html><body>", "<!-- <head> --><!doctype html>" + tag + "<body>"},
        {"<!doctype html><html\nlang=en><body>", "<!doctype html><html\nlang=en>" + tag + "<body>"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(inject_runtime_tag(html, tag), expected) << html;
}

// Each pair is a request path and the folder-relative path it should map to, or nullopt when it is
// refused. Slashes collapse, leading slashes go, and "." segments inside the path go. The query
// and fragment are cut before decoding, so a "../" in them is harmless. Escapes are decoded, while
// malformed ones such as "%zz" or a trailing "%" stay literal. Any ".." segment is refused,
// whether written plainly, escaped, or formed by a decoded "%2F", and so is a decoded NUL. "/"
// maps to the empty path.
TEST(ExtensionServerRules, RequestPaths) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"/options.html", "options.html"},
        {"/a//b/c.js", "a/b/c.js"},
        {"///lead.js", "lead.js"},
        {"/a/./b.js", "a/b.js"},
        {"/page.html?q=../../x#../y", "page.html"},
        {"/sp%20ace.js", "sp ace.js"},
        {"/a%2Fb.js", "a/b.js"},
        {"/100%", "100%"},
        {"/%zz.js", "%zz.js"},
        {"/%e2%82", "\xEF\xBF\xBD"},
        {"/", ""},
        {"/a/../manifest.json", std::nullopt},
        {"/a/%2e%2e/manifest.json", std::nullopt},
        {"/a/%2E%2E%2fmanifest.json", std::nullopt},
        {"/..", std::nullopt},
        {"/./a.js", std::nullopt},
        {"/a%00.js", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_request_path(path), expected) << path;
}

// Each case holds manifest text, the expected spec (scripts in order, declared page, module flag)
// and the generated page's path. A service_worker is appended after the scripts, and non-string
// entries are dropped. The module flag is set only for type "module". The generated page sits in
// the declared page's folder, otherwise in the last script's folder: "a.js" then "w/sw.js" gives
// "/w/__sf_background.html". With nothing to run, or a background that is not an object, there is
// no spec.
TEST(ExtensionServerRules, BackgroundDeclarations) {
    struct Case {
        std::string_view manifest;
        std::optional<BackgroundSpec> spec;
        std::string page_path;
    };
    const Case cases[] = {
        {R"({"background":{"service_worker":"sw.js","type":"module"}})", BackgroundSpec{{"sw.js"}, std::nullopt, true},
         "/__sf_background.html"},
        {R"({"background":{"scripts":["lib/a.js",7,"/lib/b.js"]}})", BackgroundSpec{{"lib/a.js", "/lib/b.js"}, std::nullopt, false},
         "/lib/__sf_background.html"},
        {R"({"background":{"scripts":["a.js"],"service_worker":"w/sw.js","type":"classic"}})",
         BackgroundSpec{{"a.js", "w/sw.js"}, std::nullopt, false}, "/w/__sf_background.html"},
        {R"({"background":{"page":"/pages/bg.html","scripts":["x.js"]}})", BackgroundSpec{{"x.js"}, "/pages/bg.html", false},
         "/pages/__sf_background.html"},
        {R"({"background":{"persistent":true}})", std::nullopt, ""},
        {R"({"background":["bg.js"]})", std::nullopt, ""},
        {R"({"name":"none"})", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto spec = background_spec(json(c.manifest));
        EXPECT_EQ(spec, c.spec) << c.manifest;
        // background_page_path is only asked of a spec that exists.
        if (spec) {
            EXPECT_EQ(background_page_path(*spec), c.page_path) << c.manifest;
        }
    }
}

TEST(ExtensionServerRules, WebAccessibleResources) {
    // List of plain strings: each string is a glob with any leading slash ignored, and "*" also
    // crosses folders ("images/deep/b.png"). Non-string entries are skipped. These entries hold
    // for any requester, including an empty page address.
    const Value v2 = json(R"({"web_accessible_resources":["images/*.png","/fonts/f.woff", 3]})");
    EXPECT_TRUE(is_web_accessible(v2, "images/a.png", "https://any.example/"));
    EXPECT_TRUE(is_web_accessible(v2, "images/deep/b.png", ""));
    EXPECT_TRUE(is_web_accessible(v2, "fonts/f.woff", "http://x/"));
    EXPECT_FALSE(is_web_accessible(v2, "images/a.jpg", "https://any.example/"));
    EXPECT_FALSE(is_web_accessible(v2, "options.js", "https://any.example/"));

    // List of objects: a resource is granted only to requesting pages that fit its "matches" URL
    // patterns or its "extension_ids". An empty requester fits no pattern. Extension ids are read
    // from an sf-ext page address, and "*" admits every extension. An entry without "resources"
    // grants nothing.
    const Value v3 = json(R"({"web_accessible_resources":[
        {"resources":["icon.png"],"matches":["https://*.example.com/*"]},
        {"resources":["shared/*"],"extension_ids":["ponmlkjihgfedcbaponmlkjihgfedcba"]},
        {"resources":["all.css"],"extension_ids":["*"],"matches":["<all_urls>"]},
        {"matches":["<all_urls>"]}]})");
    EXPECT_TRUE(is_web_accessible(v3, "icon.png", "https://www.example.com/page"));
    EXPECT_FALSE(is_web_accessible(v3, "icon.png", "https://example.org/"));
    EXPECT_FALSE(is_web_accessible(v3, "icon.png", ""));
    EXPECT_TRUE(is_web_accessible(v3, "shared/x.js", "sf-ext://ponmlkjihgfedcbaponmlkjihgfedcba/popup.html"));
    EXPECT_FALSE(is_web_accessible(v3, "shared/x.js", "sf-ext://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/popup.html"));
    EXPECT_FALSE(is_web_accessible(v3, "shared/x.js", "https://www.example.com/"));
    EXPECT_TRUE(is_web_accessible(v3, "all.css", "http://127.0.0.1:8080/"));
    EXPECT_TRUE(is_web_accessible(v3, "all.css", "sf-ext://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/p.html"));
    // is_listed_web_accessible ignores the requester and only asks whether any entry lists the
    // path.
    EXPECT_TRUE(is_listed_web_accessible(v3, "icon.png"));
    EXPECT_FALSE(is_listed_web_accessible(v3, "options.html"));
    EXPECT_FALSE(is_web_accessible(json("{}"), "icon.png", "https://www.example.com/"));
}

TEST(ExtensionServerRules, PageEntryCarriesTheSecretAndTheBootConfiguration) {
    // The entry opens with the page-script marker and defines TOKEN from the first argument and
    // BRIDGE as "page-relay". It ends by calling extensionPage with the boot JSON pasted in
    // unchanged, closing the wrapping function expression.
    const std::string entry = extension_page_entry("0123456789abcdef0123456789abcdef", R"({"owner":"ext:x"})");
    EXPECT_TRUE(entry.starts_with(webengine::kPageScriptMarker));
    EXPECT_NE(entry.find("const TOKEN = \"0123456789abcdef0123456789abcdef\";\n"), std::string::npos);
    EXPECT_NE(entry.find("const BRIDGE = \"page-relay\";\n"), std::string::npos);
    EXPECT_TRUE(entry.ends_with("\nextensionPage({\"owner\":\"ext:x\"});\n})();\n"));
}

TEST(ExtensionVersions, InstallStartupUpdateRemoveInstall) {
    // The file's folder does not exist yet, so the first write must create it.
    TempDir dir;
    const fs::path file = dir / "extension-state" / "versions.json";
    // take_install_reason compares the stored version with the given one. With no entry it records
    // the version and answers Install. With the same version it answers nothing. With a different
    // version it records the new one and answers Update.
    EXPECT_EQ(take_install_reason(file, kId, "1.0"), InstallReason::Install);
    EXPECT_EQ(json(test::read_file(file)), json(R"({"abcdefghijklmnopabcdefghijklmnop":"1.0"})"));
    EXPECT_EQ(take_install_reason(file, kId, "1.0"), std::nullopt);
    EXPECT_EQ(take_install_reason(file, kOtherId, "3"), InstallReason::Install);
    EXPECT_EQ(take_install_reason(file, kId, "1.1"), InstallReason::Update);
    EXPECT_EQ(take_install_reason(file, kId, "1.1"), std::nullopt);
    // Forgetting drops only that id's entry, so the next call for it counts as a fresh Install
    // again.
    ASSERT_TRUE(forget_extension_version(file, kId));
    EXPECT_EQ(json(test::read_file(file)), json(R"({"ponmlkjihgfedcbaponmlkjihgfedcba":"3"})"));
    EXPECT_EQ(take_install_reason(file, kId, "1.1"), InstallReason::Install);
    EXPECT_EQ(take_install_reason(file, kOtherId, "3"), std::nullopt);
    // Forgetting an id in a file that does not exist succeeds and does not create the file.
    EXPECT_TRUE(forget_extension_version(dir / "none.json", kId));
    EXPECT_FALSE(fs::exists(dir / "none.json"));
}

// An unparsable file is treated as empty and then rewritten. An entry whose version is not a
// string counts as absent, so it gives Install and is replaced by a string. Entries of other ids
// are kept as they were.
TEST(ExtensionVersions, DamagedFilesCountAsEmptyAndKeepTheirTexts) {
    TempDir dir;
    const fs::path file = dir / "versions.json";
    test::write_file(file, "{not json");
    EXPECT_EQ(take_install_reason(file, kId, "1"), InstallReason::Install);
    EXPECT_EQ(take_install_reason(file, kId, "1"), std::nullopt);
    test::write_file(file, R"({"abcdefghijklmnopabcdefghijklmnop":1,"ponmlkjihgfedcbaponmlkjihgfedcba":"2"})");
    EXPECT_EQ(take_install_reason(file, kId, "1"), InstallReason::Install);
    EXPECT_EQ(json(test::read_file(file)),
              json(R"({"abcdefghijklmnopabcdefghijklmnop":"1","ponmlkjihgfedcbaponmlkjihgfedcba":"2"})"));
}

// ---------------------------------------------------------------------------------------
// The server

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        write_tree(folder(kId), {{"manifest.json", test::manifest_json("Ext", "1.0", R"("default_locale":"en",
                                     "background":{"service_worker":"sw.js","type":"module"},
                                     "web_accessible_resources":[{"resources":["img/*.png"],"matches":["http://127.0.0.1/*"]}])")},
                                 {"options.html", "<html><head><title>o</title></head><body>opt</body></html>"},
                                 {"ICON.PNG", "\x89PNG"},
                                 {"img/logo.png", "\x89PNGlogo"},
                                 {"img/doc.html", "<p>shared html</p>"},
                                 {"sw.js", "self.x = 1;"},
                                 {"sub/deep.js", "deep"},
                                 {"_locales/en/messages.json", R"({"Hello":{"message":"Hi"}})"}});
        write_tree(folder(kOtherId), {{"manifest.json", test::manifest_json("Other", "2.0", R"("background":{"page":"bg/main.html"})")},
                                      {"bg/main.html", "<!doctype html><html><head></head><body>bg</body></html>"}});
        // The lambda reads the fixture's `now` each time, so a test moves the server's time just
        // by changing that member.
        server.set_clock([this] { return now; });
        server.set_extensions({record(kId, "1.0"), record(kOtherId, "2.0")});
    }
    fs::path folder(std::string_view id) const { return dir / "extensions" / std::string(id); }
    // The name is built from the id's first three letters ("Name abc" for kId);
    // BootConfigurationFallsBackToTheRecord relies on this.
    static domain::InstalledExtension record(std::string_view id, std::string version, bool enabled = true) {
        domain::InstalledExtension e;
        e.id = std::string(id);
        e.name = "Name " + std::string(id.substr(0, 3));
        e.version = std::move(version);
        e.enabled = enabled;
        return e;
    }
    // The requester reports the same role for whatever extension it is asked about, and carries
    // the requesting page's address (empty by default).
    static Requester as(ViewRole role, std::string page = "") {
        return Requester{[role](const ExtensionId&) { return role; }, std::move(page)};
    }
    // The view is its own only for `id`.
    static Requester own_for(std::string_view id, ViewRole role) {
        // The page address lies on `id`'s own origin, so a request to any other extension comes
        // from a foreign page.
        return Requester{[id = std::string(id), role](const ExtensionId& asked) {
                             return asked.text() == id ? role : ViewRole::Foreign;
                         },
                         extension_url(id, "page.html")};
    }
    // The path is appended straight to the origin, so tests pass it with a leading slash, or
    // empty, or with doubled slashes on purpose.
    std::optional<ServedFile> get(std::string_view path, const Requester& who, std::string_view id = kId) {
        return server.serve(extension_origin(id) + std::string(path), who);
    }
    // Takes the 32 characters after the first "?n=", or "" when there is none. Tests check for
    // size 32 to know a number was injected.
    static std::string number_of(const std::string& html) {
        const std::size_t at = html.find("?n=");
        return at == std::string::npos ? "" : html.substr(at + 3, 32);
    }
    // Cuts out the argument of the last extensionPage( call, up to the closing ");\n})();"; 14 is
    // the length of "extensionPage(".
    static Value boot_of(const std::string& runtime) {
        const std::size_t at = runtime.rfind("extensionPage(");
        const std::size_t end = runtime.rfind(");\n})();");
        return json(std::string_view(runtime).substr(at + 14, end - at - 14));
    }

    // Declared before the server, so the folder exists when the server is built and is removed
    // only after the server is destroyed.
    TempDir dir;
    // Starts one hour past the steady clock's epoch; tests only move it forward.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    ExtensionServer server{dir / "extensions", dir / "extension-state" / "versions.json"};
};

// An own page's HTML is marked no_store and not shared, and its tag lands right after <head>.
TEST_F(Server, AnOwnPageGetsItsRuntimeOnceForTheNumberInItsHtml) {
    auto page = get("/options.html", as(ViewRole::Page));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(page->no_store);
    EXPECT_FALSE(page->shared);
    const std::string n = number_of(page->body);
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(page->body, "<html><head><script src=\"/__sf/runtime.js?n=" + n +
                              "\"></script><title>o</title></head><body>opt</body></html>");

    // The number is found among other query parameters and ahead of a second, bogus "n", and it
    // yields the runtime with this extension's page secret as TOKEN.
    auto runtime = get("/__sf/runtime.js?x=1&n=" + n + "&n=zz", as(ViewRole::Page));
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->content_type, "text/javascript; charset=utf-8");
    EXPECT_NE(runtime->body.find("const TOKEN = \"" + *server.page_secret(kId) + "\""), std::string::npos);
    // For a page the boot configuration has installReason null, messages keys lowercased ("Hello"
    // becomes "hello"), the sf-ext origin, and owner "ext:" followed by the id.
    EXPECT_EQ(boot_of(runtime->body), json(R"({"context":"page","installReason":null,
        "manifest":)" + base::json::dump(*read_manifest(folder(kId))) +
                                            R"(,"messages":{"hello":{"message":"Hi"}},
        "origin":"sf-ext://abcdefghijklmnopabcdefghijklmnop","owner":"ext:abcdefghijklmnopabcdefghijklmnop"})"));
    // Keys ascending, compact.
    EXPECT_NE(runtime->body.find("extensionPage({\"context\":\"page\",\"installReason\":null,\"manifest\":{"),
              std::string::npos);

    // A number serves once: reusing it fails, as does a missing number or one the server never
    // issued.
    EXPECT_FALSE(get("/__sf/runtime.js?n=" + n, as(ViewRole::Page)));
    EXPECT_FALSE(get("/__sf/runtime.js", as(ViewRole::Page)));
    EXPECT_FALSE(get("/__sf/runtime.js?n=" + std::string(32, '0'), as(ViewRole::Page)));
}

TEST_F(Server, RuntimeNumbersLastOneHundredAndNineteenWholeSeconds) {
    // Two numbers are taken, because each one is used up by a single successful request.
    const std::string early = number_of(get("/options.html", as(ViewRole::Page))->body);
    const std::string late = number_of(get("/options.html", as(ViewRole::Page))->body);
    // At 119.999 s the first number still works. At 120 s exactly, the second, issued at the same
    // moment, is refused.
    now += std::chrono::milliseconds(119'999);
    EXPECT_TRUE(get("/__sf/runtime.js?n=" + early, as(ViewRole::Page)));
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(get("/__sf/runtime.js?n=" + late, as(ViewRole::Page)));
}

TEST_F(Server, NumbersAndRuntimeStayWithTheirExtensionAndItsViews) {
    // A number stays tied to the extension whose page it went into and to that extension's own
    // views. The failed attempts do not use it up, so the last request still succeeds.
    const std::string n = number_of(get("/options.html", as(ViewRole::Page))->body);
    // Another extension's origin, and a web page that learned the number, get nothing; the
    // number stays good for the page it was made for.
    EXPECT_FALSE(get("/__sf/runtime.js?n=" + n, as(ViewRole::Page), kOtherId));
    EXPECT_FALSE(get("/__sf/runtime.js?n=" + n, as(ViewRole::Foreign, "http://127.0.0.1/")));
    EXPECT_TRUE(get("/__sf/runtime.js?n=" + n, as(ViewRole::Page)));
    // Each extension has its own page secret.
    EXPECT_NE(*server.page_secret(kId), *server.page_secret(kOtherId));
}

TEST_F(Server, ForeignPagesGetOnlyWebAccessibleFiles) {
    const Requester web = as(ViewRole::Foreign, "http://127.0.0.1/page.html");
    EXPECT_FALSE(get("/options.html", web));
    EXPECT_FALSE(get("/ICON.PNG", web));
    EXPECT_FALSE(get("/sw.js", web));
    EXPECT_FALSE(get("/img/doc.html", web)) << "HTML only goes to the extension's own views";
    EXPECT_FALSE(get("/img/logo.png", as(ViewRole::Foreign, "http://localhost/"))) << "matches do not cover it";
    auto logo = get("/img/logo.png", web);
    ASSERT_TRUE(logo);
    // A file served only because it is web accessible is marked shared, which later turns into a
    // CORS header.
    EXPECT_TRUE(logo->shared);
    EXPECT_EQ(logo->body, "\x89PNGlogo");
    // Another extension's page is foreign too.
    EXPECT_FALSE(get("/ICON.PNG", own_for(kOtherId, ViewRole::Page)));
    EXPECT_FALSE(get("/options.html", own_for(kOtherId, ViewRole::Background)));
    // The extension's own pages get everything; a shared file says so to them as well.
    auto icon = get("/ICON.PNG", as(ViewRole::Page));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->content_type, "image/png");
    EXPECT_FALSE(icon->shared);
    // The shared mark depends on the file alone, so an own page fetching a web-accessible file
    // sees it too.
    EXPECT_TRUE(get("/img/logo.png", as(ViewRole::Page))->shared);
}

// A page the manifest shares (a password manager's menu framed into a login form) goes to
// the pages it names as it is on disk: without the runtime's tag and number, so that the
// page around the frame gets nowhere near the extension's powers.
TEST_F(Server, SharedPagesGoToThePagesTheManifestNamesWithoutTheRuntime) {
    const std::string menu_html = "<html><head><script src=\"list.js\"></script></head><body>menu</body></html>";
    write_tree(folder(kId), {{"manifest.json", test::manifest_json("Ext", "1.0", R"("web_accessible_resources":[
                                  {"resources":["menu/*"],"matches":["http://127.0.0.1/*"]}])")},
                             {"menu/list.html", menu_html},
                             {"menu/list.js", "list()"}});
    const Requester web = as(ViewRole::Foreign, "http://127.0.0.1/login");
    // All three spellings normalize to menu/list.html and must give the same untouched copy from
    // disk.
    for (std::string_view path : {"/menu/list.html", "/menu/list.html?item=1#top", "//menu/./list.html"}) {
        SCOPED_TRACE(path);
        auto menu = get(path, web);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->body, menu_html);
        EXPECT_EQ(menu->content_type, "text/html; charset=utf-8");
        EXPECT_TRUE(menu->shared);
        EXPECT_TRUE(menu->no_store) << "the extension's own views must never get this copy from a cache";
    }
    EXPECT_EQ(get("/menu/list.js", web)->body, "list()");
    EXPECT_FALSE(get("/menu/list.html", as(ViewRole::Foreign, "http://localhost/login")));
    EXPECT_FALSE(get("/menu/list.html", own_for(kOtherId, ViewRole::Page)));
    EXPECT_FALSE(get("/options.html", web));
    // The extension's own views get it with the runtime, as every page of theirs.
    auto own = get("/menu/list.html", as(ViewRole::Page));
    ASSERT_TRUE(own);
    EXPECT_EQ(number_of(own->body).size(), 32u);
    EXPECT_FALSE(own->shared);
}

TEST_F(Server, NotFound) {
    const Requester own = as(ViewRole::Page);
    // Refused here: the folder root, an empty path, missing files, escaped "..", folders
    // themselves, a decoded NUL, and the generated background page when a Page asks for it.
    for (std::string_view path : {"/", "", "/missing.js", "/a/%2e%2e/manifest.json", "/../extensions", "/sub",
                                  "/sub/", "/%00", "/__sf_background.html"})
        EXPECT_FALSE(get(path, own)) << path;
    EXPECT_FALSE(server.serve("sf-ext://nothing-like-an-id/options.html", own));
    EXPECT_FALSE(server.serve("sf-ext://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/options.html", own));
    EXPECT_FALSE(server.serve("https://abcdefghijklmnopabcdefghijklmnop/options.html", own));
    EXPECT_FALSE(server.serve("sf-ext:abcdefghijklmnopabcdefghijklmnop/options.html", own));
    // Doubled slashes still reach sub/deep.js.
    EXPECT_TRUE(get("//sub//deep.js", own));
    // The id in the host is matched regardless of case.
    EXPECT_TRUE(server.serve("sf-ext://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/ICON.PNG", own));
}

TEST_F(Server, SymbolicLinksMustStayInTheFolder) {
    write_tree(dir / "outside", {{"secret.txt", "secret"}});
    // Links are resolved before serving. Targets outside the folder are refused whether the link
    // is absolute, relative or through a linked folder, while a link to a file inside is followed.
    fs::create_symlink(dir / "outside" / "secret.txt", folder(kId) / "absolute.txt");
    fs::create_symlink("../../outside/secret.txt", folder(kId) / "relative.txt");
    fs::create_symlink("../outside", folder(kId) / "dirlink");
    fs::create_symlink("sub/deep.js", folder(kId) / "inside.js");
    for (std::string_view path : {"/absolute.txt", "/relative.txt", "/dirlink/secret.txt"})
        EXPECT_FALSE(get(path, as(ViewRole::Page))) << path;
    auto inside = get("/inside.js", as(ViewRole::Page));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->body, "deep");
}

TEST_F(Server, DisabledAndRemovedExtensionsAnswerNothingAndLoseTheirSecret) {
    const auto secret = server.page_secret(kId);
    ASSERT_TRUE(secret);
    // is_page_secret wants the exact secret of that extension: another extension's secret or a
    // shortened copy fails.
    EXPECT_TRUE(server.is_page_secret(kId, *secret));
    EXPECT_FALSE(server.is_page_secret(kId, *server.page_secret(kOtherId)));
    EXPECT_FALSE(server.is_page_secret(kId, secret->substr(1)));
    const std::string n = number_of(get("/options.html", as(ViewRole::Page))->body);

    // Setting an equal list again keeps the secret, so pages already running keep a valid TOKEN.
    server.set_extensions({record(kId, "1.0"), record(kOtherId, "2.0")});
    EXPECT_EQ(server.page_secret(kId), secret) << "a new list keeps an enabled extension's secret";

    // Disabling drops the secret and stops every answer for that extension, including runtimes for
    // numbers issued before.
    server.set_extensions({record(kId, "1.0", false), record(kOtherId, "2.0")});
    EXPECT_FALSE(server.page_secret(kId));
    EXPECT_FALSE(server.is_page_secret(kId, *secret));
    EXPECT_FALSE(get("/ICON.PNG", as(ViewRole::Page)));
    EXPECT_FALSE(get("/options.html", as(ViewRole::Page)));
    EXPECT_FALSE(get("/__sf/runtime.js?n=" + n, as(ViewRole::Page)));

    // Enabling it again gives a new secret, and an extension left out of the list serves nothing.
    server.set_extensions({record(kId, "1.0")});
    ASSERT_TRUE(server.page_secret(kId));
    EXPECT_NE(server.page_secret(kId), secret);
    EXPECT_FALSE(get("/ICON.PNG", as(ViewRole::Page), kOtherId));
}

TEST_F(Server, GeneratedBackgroundPagesGoToTheBackgroundViewOnly) {
    // The generated page holds a doctype, a charset meta, the runtime tag, then one script tag per
    // script, with type="module" added for a module worker.
    auto page = get("/__sf_background.html", as(ViewRole::Background));
    ASSERT_TRUE(page);
    const std::string n = number_of(page->body);
    EXPECT_EQ(page->body, "<!doctype html><meta charset=\"utf-8\"><script src=\"/__sf/runtime.js?n=" + n +
                              "\"></script><script src=\"/sw.js\" type=\"module\"></script>");
    EXPECT_TRUE(page->no_store);
    // Only the Background role gets it, and only at the exact path background_page_path gives.
    EXPECT_FALSE(get("/__sf_background.html", as(ViewRole::Page))) << "a tab gets no background runtime";
    EXPECT_FALSE(get("/sub/__sf_background.html", as(ViewRole::Background)));

    auto runtime = get("/__sf/runtime.js?n=" + n, as(ViewRole::Background));
    ASSERT_TRUE(runtime);
    const Value boot = boot_of(runtime->body);
    // The background runtime takes the install reason; on the first run it is "install".
    EXPECT_EQ(boot["context"], "background");
    EXPECT_EQ(boot["installReason"], "install");

    // A declared page gets its own text with the tag.
    auto declared = get("/bg/__sf_background.html", as(ViewRole::Background), kOtherId);
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->body, "<!doctype html><html><head><script src=\"/__sf/runtime.js?n=" + number_of(declared->body) +
                                  "\"></script></head><body>bg</body></html>");
}

TEST_F(Server, BackgroundScriptsInOneFolderAndHostileNames) {
    // Script paths become absolute with a single leading slash. Quotes and angle brackets are
    // escaped as entities, so a file name cannot close the src attribute or add markup.
    write_tree(folder(kId), {{"manifest.json", test::manifest_json("Ext", "1.0", R"(
        "background":{"scripts":["/lib/one.js","lib/two\"><b>.js"]})")}});
    auto page = get("/lib/__sf_background.html", as(ViewRole::Background));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->body.ends_with(
        "<script src=\"/lib/one.js\"></script><script src=\"/lib/two&quot;&gt;&lt;b&gt;.js\"></script>"))
        << page->body;
}

TEST_F(Server, InstallReasonsOfBackgroundRuns) {
    // Each run loads the background page, then its runtime, and returns the boot's installReason;
    // every run takes the reason anew from versions.json.
    const auto run = [&] {
        const std::string n = number_of(get("/__sf_background.html", as(ViewRole::Background))->body);
        return boot_of(get("/__sf/runtime.js?n=" + n, as(ViewRole::Background))->body)["installReason"];
    };
    EXPECT_EQ(run(), "install");
    EXPECT_EQ(run(), nullptr);
    // A new version in the list makes the next background run report "update".
    server.set_extensions({record(kId, "1.1")});
    EXPECT_EQ(run(), "update");
    EXPECT_EQ(run(), nullptr);
    // forget_extension removes the stored version, so the next run counts as an install again.
    server.forget_extension(kId);
    EXPECT_EQ(run(), "install");
    // A page's runtime never takes the reason.
    server.forget_extension(kId);
    const std::string n = number_of(get("/options.html", as(ViewRole::Page))->body);
    EXPECT_EQ(boot_of(get("/__sf/runtime.js?n=" + n, as(ViewRole::Page))->body)["installReason"], nullptr);
    EXPECT_EQ(run(), "install");
}

TEST_F(Server, BootConfigurationFallsBackToTheRecord) {
    fs::remove(folder(kId) / "manifest.json");
    // With the manifest gone, the boot manifest is built from the record's name and version alone.
    const Value boot = json(server.boot_configuration(record(kId, "1.0"), PageKind::Page));
    EXPECT_EQ(boot["manifest"], json(R"({"name":"Name abc","version":"1.0"})"));
    // Without a manifest the catalogue is the English one.
    EXPECT_EQ(boot["messages"], json(R"({"hello":{"message":"Hi"}})"));
}

TEST(ViewRoles, ByTheOwnerTheEngineMarkedAndTheAddressOfItsMainFrame) {
    // The expected role depends on the view's owner mark and its main-frame address. A background
    // owner counts only for its own id, whatever its address. A tab or the pop-up is a Page only
    // on this extension's origin. An unmarked view, another origin or an empty address gives
    // Foreign.
    const ExtensionId id = ExtensionId::parse(kId).value();
    const ExtensionId other = ExtensionId::parse("ponmlkjihgfedcbaponmlkjihgfedcba").value();
    const std::string own_page = extension_url(kId, "options.html");
    using domain::PageOwner;
    struct Case {
        const char* what;
        RequestingView view;
        ViewRole role;
    };
    const std::vector<Case> cases = {
        {"no view, or one nobody marked", {std::nullopt, own_page}, ViewRole::Foreign},
        {"its background page", {PageOwner::background(id), ""}, ViewRole::Background},
        {"another's background page", {PageOwner::background(other), own_page}, ViewRole::Foreign},
        {"a tab on its origin", {PageOwner::tab(domain::TabId{1}), own_page}, ViewRole::Page},
        {"a tab on another's origin", {PageOwner::tab(domain::TabId{1}), extension_url(other.text(), "a.html")},
         ViewRole::Foreign},
        {"a tab on a web page", {PageOwner::tab(domain::TabId{1}), "https://a.example/"}, ViewRole::Foreign},
        {"the pop-up on its origin", {PageOwner::panel(), own_page}, ViewRole::Page},
        {"the pop-up before its first load", {PageOwner::panel(), ""}, ViewRole::Foreign},
    };
    for (const Case& c : cases) EXPECT_EQ(role_by_page_owner(c.view, id), c.role) << c.what;
}

TEST_F(Server, ResponsesOfTheSchemeHandler) {
    // With a view check that always says Foreign, options.html is refused, and the refusal is a
    // bare 404 "not found" with no headers.
    server.set_view_check([](const RequestingView&, const ExtensionId&) { return ViewRole::Foreign; });
    const auto missing = serve_extension_request(server, {extension_url(kId, "options.html"), "GET", nullptr});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not found");
    EXPECT_TRUE(missing.headers.empty());

    server.set_view_check([](const RequestingView&, const ExtensionId&) { return ViewRole::Page; });
    // A plain file answers 200 with only its content type.
    const auto icon = serve_extension_request(server, {extension_url(kId, "ICON.PNG"), "GET", nullptr});
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/png"}}));
    // A shared file adds Access-Control-Allow-Origin "*".
    const auto logo = serve_extension_request(server, {extension_url(kId, "img/logo.png"), "GET", nullptr});
    EXPECT_EQ(logo.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}}));
    // The extension's own page keeps the frames it holds from navigating its view.
    const auto page = serve_extension_request(server, {extension_url(kId, "options.html"), "GET", nullptr});
    // A no_store page adds Cache-Control no-store and the kFramesStayInside policy, in this order
    // after the content type.
    EXPECT_EQ(page.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Type", "text/html; charset=utf-8"},
                                {"Cache-Control", "no-store"},
                                {"Content-Security-Policy", std::string(kFramesStayInside)}}));

    // Without a check of the window's, a view nobody marked is foreign.
    server.set_view_check({});
    EXPECT_EQ(serve_extension_request(server, {extension_url(kId, "ICON.PNG"), "GET", nullptr}).status, 404);
}

}  // namespace
}  // namespace sf::extensions
