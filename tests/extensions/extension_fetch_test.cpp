// Extension pages' cross-origin requests: which addresses an extension may fetch, what
// leaves and what comes back, every redirect hop checked again, and the hub's side with
// the answer arriving later.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "fake_browser_host.hpp"
#include "sf/base/codec.hpp"
#include "sf/extensions/extension_fetch.hpp"
#include "sf/extensions/extension_hub.hpp"
#include "sf/extensions/extension_state.hpp"
#include "sf/extensions/host_access.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using test::TempDir;
using test::TestServer;

// Creates missing folders, then replaces the file's bytes unchanged (binary mode, truncated on
// open), so the BOM case reaches the reader exactly as written.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// host_permitted reads manifest.json in the given folder. <all_urls> covers http(s) but not file
// or ftp, and patterns under "permissions" count as hosts. Optional hosts count only when passed
// as granted, and a leading UTF-8 BOM is accepted. A manifest that is not a JSON object permits
// nothing.
TEST(ExtensionFetch, WhatAnExtensionMayFetch) {
    const TempDir dir;
    struct Case {
        std::string manifest;
        std::string url;
        std::vector<std::string> granted;
        bool permitted;
    };
    const Case cases[] = {
        {R"({"host_permissions":["<all_urls>"]})", "https://any.example/x", {}, true},
        {R"({"host_permissions":["<all_urls>"]})", "http://127.0.0.1:8/x", {}, true},
        {R"({"host_permissions":["<all_urls>"]})", "file:///etc/passwd", {}, false},
        {R"({"host_permissions":["<all_urls>"]})", "ftp://any.example/x", {}, false},
        {R"({"host_permissions":["https://one.example/*"]})", "https://one.example/a", {}, true},
        {R"({"host_permissions":["https://one.example/*"]})", "https://two.example/a", {}, false},
        {R"({"permissions":["storage","*://*.example/*"]})", "http://a.b.example/", {}, true},
        {R"({"optional_host_permissions":["https://one.example/*"]})", "https://one.example/a", {}, false},
        {R"({"optional_host_permissions":["https://one.example/*"]})", "https://one.example/a", {"https://one.example/*"}, true},
        {"\xEF\xBB\xBF" R"({"host_permissions":["https://one.example/*"]})", "https://one.example/a", {}, true},
        {R"(["https://one.example/*"])", "https://one.example/a", {}, false},
        {"not json", "https://one.example/a", {}, false},
    };
    // Every case rewrites the same manifest file, so each call must read the file again and not
    // reuse an earlier answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest + " " + c.url);
        write_file(dir / "manifest.json", c.manifest);
        EXPECT_EQ(host_permitted(dir.path(), c.url, c.granted), c.permitted);
    }
    // A folder without a manifest permits nothing; the granted list is left at its default here.
    EXPECT_FALSE(host_permitted(dir / "missing", "https://one.example/"));
}

// Which addresses a manifest's hosts cover: the schemes match patterns name, the user's files
// only through a file pattern, and never the browser's own or an extension's pages.
TEST(HostAccessRules, WhatTheHostsOfAManifestCover) {
    struct Case {
        std::string hosts;
        std::string address;
        bool covered;
    };
    const Case cases[] = {
        {R"(["<all_urls>"])", "https://any.example/x", true},
        {R"(["<all_urls>"])", "http://192.168.1.2/", true},
        {R"(["<all_urls>"])", "wss://any.example/socket", true},
        {R"(["<all_urls>"])", "file:///home/user/notes.html", false},
        {R"(["<all_urls>"])", "about:blank", false},
        {R"(["<all_urls>"])", "data:text/html,x", false},
        {R"(["<all_urls>"])", "blob:https://any.example/0f", false},
        {R"(["<all_urls>"])", "sf-ext://abcdefghijklmnopabcdefghijklmnop/page.html", false},
        {R"(["<all_urls>"])", "no address", false},
        {R"(["*://*/*"])", "file:///etc/passwd", false},
        {R"(["*://*/*"])", "ws://any.example/", false},
        {R"(["file:///*"])", "file:///etc/passwd", true},
        {R"(["file:///*"])", "FILE:///etc/passwd", true},
        {R"(["file:///*"])", "https://any.example/", false},
        {R"(["file:///home/*"])", "file:///etc/passwd", false},
        {R"(["https://one.example/*"])", "HTTPS://ONE.EXAMPLE/a", true},
        {R"(["https://one.example/*"])", "https://one.example.evil/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts + " " + c.address);
        // Wraps each hosts list as the manifest's host_permissions.
        const auto manifest = json::parse_value(R"({"host_permissions":)" + c.hosts + "}").value();
        EXPECT_EQ(HostAccess::of_manifest(manifest).covers(c.address), c.covered);
    }
    // The named permissions tabs and activeTab are read from "permissions"; tabs listed only under
    // optional_permissions does not count.
    const auto named = json::parse_value(R"({"permissions":["tabs","activeTab"]})").value();
    EXPECT_TRUE(HostAccess::of_manifest(named).tabs());
    EXPECT_TRUE(HostAccess::of_manifest(named).active_tab());
    EXPECT_FALSE(HostAccess::of_manifest(json::parse_value(R"({"optional_permissions":["tabs"]})").value()).tabs());

    EXPECT_EQ(address_site("https://a.example:8443/x?y#z"), "https://a.example:8443");
    EXPECT_EQ(address_site("https://A.example:443/"), "https://a.example");
    EXPECT_EQ(address_site("file:///home/user/notes.html"), "file://");
    EXPECT_EQ(address_site("sf-ext://abcdefghijklmnopabcdefghijklmnop/p.html"), "sf-ext://abcdefghijklmnopabcdefghijklmnop");
    EXPECT_EQ(address_site("about:blank"), std::nullopt);
    EXPECT_EQ(address_site("no address"), std::nullopt);
}

// Where a content script an extension registered may run: what its patterns match that the
// extension's hosts cover, and never a local file through "<all_urls>" or "*://" (on either
// side). Checked address by address against `covers`; where the paths of a pair cannot be
// met as one glob the result may only be narrower.
TEST(HostAccessRules, ARegisteredScriptReachesOnlyWhatTheHostsCover) {
    struct Case {
        std::string hosts;
        std::vector<std::string> wanted;
        // When exact is false, reach may return less than the exact intersection, but never more.
        bool exact;
    };
    // Covers named-only permissions (nothing reached), ports, subdomain nesting in both
    // directions, path narrowing, ws and file hosts, and path globs that cannot be merged into one
    // (the one inexact case).
    const Case cases[] = {
        {R"([])", {"<all_urls>"}, true},
        {R"(["scripting","storage"])", {"<all_urls>", "file:///*"}, true},
        {R"(["http://127.0.0.1/*"])", {"<all_urls>", "file:///*"}, true},
        {R"(["<all_urls>"])", {"file:///*", "https://*.a.example/*"}, true},
        {R"(["*://*/*"])", {"<all_urls>"}, true},
        {R"(["file:///*","*://*.a.example/*"])", {"<all_urls>", "file:///home/*"}, true},
        {R"(["https://a.example:8443/*"])", {"https://*.a.example/*", "*://a.example/*"}, true},
        {R"(["*://a.example/docs/*"])", {"https://a.example/*", "http://a.example/docs/one"}, true},
        {R"(["https://*.example/*","ws://*/*"])", {"https://sub.a.example/*", "*://b.example/x", "<all_urls>"}, true},
        {R"(["https://*.a.example/*"])", {"https://*.example/*", "https://*.b.example/*"}, true},
        {R"(["http://localhost:8080/*"])", {"http://localhost:9090/*", "http://localhost/*"}, true},
        {R"(["https://a.example/*/x"])", {"https://a.example/docs*"}, false},
    };
    // Probe addresses span schemes, ports, subdomains, paths, local files and an extension page,
    // so each case's reach is checked point by point against covers.
    const std::string addresses[] = {
        "https://a.example/",          "https://a.example/docs/x",   "http://a.example/docs/one",
        "http://a.example/",           "https://sub.a.example/p",    "https://b.example/x",
        "http://b.example/x",          "https://a.example:8443/",    "http://127.0.0.1/",
        "http://127.0.0.1:8080/p",     "http://localhost:8080/",     "http://localhost:9090/",
        "ftp://a.example/",            "wss://a.example/",           "ws://a.example/",
        "file:///etc/hostname",        "file:///home/u/x.html",      "about:blank",
        "https://a.example/docs/y/x",  "sf-ext://abcdefghijklmnopabcdefghijklmnop/p.html",
    };
    for (const Case& c : cases) {
        const auto manifest = json::parse_value(R"({"permissions":)" + c.hosts + "}").value();
        const HostAccess access = HostAccess::of_manifest(manifest);
        std::vector<domain::MatchPattern> wanted;
        for (const std::string& text : c.wanted) wanted.push_back(domain::parse_match_pattern(text).value());
        const std::vector<domain::MatchPattern> reached = access.reach(wanted);
        // The reference the reached patterns are judged against: the wanted patterns, with
        // <all_urls> narrowed to web schemes as shown below.
        const std::vector<domain::MatchPattern> as_meant = without_local_files(wanted);
        for (const std::string& address : addresses) {
            SCOPED_TRACE(c.hosts + " " + address);
            const auto any = [&](const std::vector<domain::MatchPattern>& list) {
                return std::ranges::any_of(list, [&](const domain::MatchPattern& p) {
                    return p.matches(address) == domain::MatchResult::Yes;
                });
            };
            // An address should be reached exactly when one of the wanted patterns, as meant,
            // matches it and the extension's hosts cover it.
            const bool allowed = any(as_meant) && access.covers(address);
            if (c.exact)
                EXPECT_EQ(any(reached), allowed);
            else
                EXPECT_LE(any(reached), allowed);
            // This holds whether the case is exact or not: a local file is reached only when the
            // extension's own hosts name a file pattern.
            EXPECT_FALSE(any(reached) && address.starts_with("file:") && c.hosts.find("file:") == std::string::npos);
        }
    }
    // A host that covers the whole pattern leaves it as it was.
    const auto wide = HostAccess::of_manifest(json::parse_value(R"({"host_permissions":["<all_urls>"]})").value());
    const auto pattern = domain::parse_match_pattern("https://*.a.example/docs/*").value();
    // A pattern that the hosts cover entirely comes back unchanged as the same single pattern.
    EXPECT_EQ(wide.reach({pattern}), std::vector<domain::MatchPattern>{pattern});
    // A default HostAccess covers nothing, so it reaches nothing.
    EXPECT_TRUE(HostAccess{}.reach({pattern}).empty());

    // "<all_urls>" of a page means the web schemes; a file pattern stays.
    const auto file = domain::parse_match_pattern("file:///*").value();
    // AllUrls becomes four patterns, which webkit_url_patterns writes out as the five web-scheme
    // strings below. The explicit file pattern stays, last.
    const auto pages = without_local_files({domain::MatchPattern(domain::MatchPattern::AllUrls{}), file});
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages.back(), file);
    EXPECT_EQ(domain::webkit_url_patterns({pages.begin(), pages.end() - 1}).patterns,
              (std::vector<std::string>{"http://*/*", "https://*/*", "ftp://*/*", "ws://*/*", "wss://*/*"}));
}

TEST(ExtensionFetch, HeadersAPageMayNotSet) {
    // Names compare case-insensitively. Connection-level headers, cookies, Origin, Referer, proxy
    // credentials and any "sec-" prefixed name are dropped.
    for (std::string_view name : {"Host", "content-length", "Connection", "COOKIE", "Origin", "Referer", "keep-alive",
                                  "Transfer-Encoding", "upgrade", "Sec-Fetch-Mode", "sec-x", "Proxy-Authorization"})
        EXPECT_TRUE(fetch_header_dropped(name)) << name;
    // Authorization is kept, as are names that only contain "cookie" or start with "sec" without
    // the hyphen.
    for (std::string_view name : {"Accept", "X-Cookie", "Authorization", "User-Agent", "secret"})
        EXPECT_FALSE(fetch_header_dropped(name)) << name;
    // status_reason gives the standard phrase, and an empty string for an unassigned code such as
    // 299.
    EXPECT_EQ(status_reason(200), "OK");
    EXPECT_EQ(status_reason(404), "Not Found");
    EXPECT_EQ(status_reason(299), "");
    // Default limits: a 64 MiB body, a 15 s connect timeout, and 120 s for the whole exchange.
    EXPECT_EQ(ExtensionFetcher::default_limits().max_body, 64u * 1024 * 1024);
    EXPECT_EQ(ExtensionFetcher::default_limits().connect, std::chrono::seconds(15));
    EXPECT_EQ(ExtensionFetcher::default_limits().total, std::chrono::seconds(120));
}

// Only the URL is set; every other field keeps FetchRequest's defaults.
FetchRequest get(std::string url) {
    FetchRequest request;
    request.url = std::move(url);
    return request;
}

class Fetcher : public testing::Test {
protected:
    // Runs once before any test in the suite, ahead of the first request.
    static void SetUpTestSuite() { net::http::global_init(); }
    std::expected<FetchResponse, std::string> fetch(FetchRequest request, const HopCheck& permitted = {}) {
        // An empty HopCheck means any address is allowed, so tests that do not test hosts pass
        // none.
        return fetcher.call(request, permitted ? permitted : [](std::string_view) { return true; });
    }
    TestServer server;
    ExtensionFetcher fetcher;
};

TEST_F(Fetcher, SendsWhatThePageGaveLessTheForbiddenHeaders) {
    server.on("/echo", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_header("X-Plain", "a\tb");
        res.set_header("X-Wide", "caf\xC3\xA9");
        res.set_content("gone", "text/plain");
    });
    // The fields are url, method, headers and body. The forbidden headers are mixed with one kept
    // header to show that filtering removes only them.
    auto response = fetch(FetchRequest{server.url("/echo"), "POST",
                                       {{"Cookie", "c=1"}, {"Origin", "https://evil"}, {"Referer", "https://r/"},
                                        {"sec-fetch-site", "x"}, {"Proxy-Authorization", "p"}, {"X-Kept", "yes"}},
                                       "payload"});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->status_text, "Not Found");
    EXPECT_EQ(response->body, "gone");
    EXPECT_EQ(response->url, server.url("/echo"));
    bool plain = false;
    // Response header names come back lowercased. The tab-containing value is kept intact, while
    // the header with non-ASCII UTF-8 bytes is left out entirely.
    for (const auto& [name, value] : response->headers) {
        EXPECT_NE(name, "x-wide");
        if (name == "x-plain") plain = value == "a\tb";
    }
    EXPECT_TRUE(plain);
    // Exactly one request reached the server, so a 404 is returned as an answer and not retried.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "payload");
    EXPECT_EQ(requests[0].header("X-Kept"), "yes");
    // Each dropped header is absent on the server side, whatever its case in the request.
    for (const char* dropped : {"Cookie", "Origin", "Referer", "sec-fetch-site", "Proxy-Authorization"})
        EXPECT_EQ(requests[0].header(dropped), "") << dropped;
}

// /ok redirects to an allowed path. /elsewhere redirects to a path the HopCheck refuses, and /file
// redirects to a file address, which is refused whatever the HopCheck says.
TEST_F(Fetcher, EveryRedirectHopIsCheckedAgain) {
    server.serve("/final", "done", "text/plain");
    server.redirect("/ok", "/final");
    server.redirect("/elsewhere", "/forbidden/x");
    server.redirect("/file", "file:///etc/passwd");
    server.serve("/forbidden/x", "secret", "text/plain");
    const HopCheck permitted = [](std::string_view url) { return url.find("/forbidden/") == std::string_view::npos; };
    auto ok = fetch(get(server.url("/ok")), permitted);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, "done");
    EXPECT_EQ(ok->url, server.url("/final"));
    EXPECT_FALSE(fetch(get(server.url("/elsewhere")), permitted));
    auto file = fetch(get(server.url("/file")), permitted);
    ASSERT_FALSE(file);
    // A refused hop fails with a "redirect refused" message rather than returning the redirect
    // response.
    EXPECT_NE(file.error().find("redirect refused"), std::string::npos);
    // The forbidden path was never requested, so each hop is checked before it is fetched.
    EXPECT_EQ(server.count("/forbidden/x"), 0u);
}

// Plain http goes wherever the extension's hosts reach (a NAS, a router), not only to this
// computer; each address, the first and every hop, is the extension's to check. The test
// server answers as the proxy for the made-up hosts, so nothing leaves this computer.
TEST_F(Fetcher, PlainHttpGoesWhereTheExtensionsHostsReach) {
    // Points the HTTP proxy at the test server for this test only; it answers for the made-up
    // hosts.
    const test::ScopedEnv proxy("http_proxy", server.origin());
    server.serve("http://nas.lan.example/status", "up", "text/plain");
    server.redirect("http://nas.lan.example/moved", "http://router.lan.example/admin");
    server.redirect("http://nas.lan.example/secure", "https://nas.lan.example/status");
    server.serve("http://router.lan.example/admin", "admin", "text/plain");
    const HopCheck nas = [](std::string_view url) { return url.starts_with("http://nas.lan.example/"); };

    auto status = fetch(get("http://nas.lan.example/status"), nas);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->body, "up");
    EXPECT_EQ(status->url, "http://nas.lan.example/status");
    auto moved = fetch(get("http://nas.lan.example/moved"), nas);
    ASSERT_FALSE(moved);
    // The error names the refused hop and says why.
    EXPECT_EQ(moved.error(), "redirect refused: http://router.lan.example/admin is not among the extension's hosts");
    auto secure = fetch(get("http://nas.lan.example/secure"), nas);
    ASSERT_FALSE(secure);
    EXPECT_TRUE(secure.error().starts_with("redirect refused: https://nas.lan.example/status")) << secure.error();
    auto router = fetch(get("http://router.lan.example/admin"), nas);
    ASSERT_FALSE(router);
    // The first address is checked before anything is sent, with "not permitted" rather than
    // "redirect refused".
    EXPECT_EQ(router.error(), "not permitted: http://router.lan.example/admin is not among the extension's hosts");
    EXPECT_EQ(server.count("http://router.lan.example/admin"), 0u);
    // Only the one allowed fetch of the status page reached the server.
    EXPECT_EQ(server.count("http://nas.lan.example/status"), 1u);
    // The browser's own clients keep "https or this computer".
    auto own = net::build_http_agent()("http://nas.lan.example/status");
    ASSERT_FALSE(own);
    EXPECT_NE(own.error().message.find("plain http goes only to this computer"), std::string::npos) << own.error().message;
    EXPECT_EQ(server.count("http://nas.lan.example/status"), 1u);
}

// Where a redirect leads is the first server's choice: a token the page gave for one origin
// goes to that origin alone, as the HTTP client does when it follows redirects itself.
TEST_F(Fetcher, AnAuthorizationGoesOnlyToTheOriginItWasGivenFor) {
    // A second server on its own port is a different origin.
    TestServer other;
    other.serve("/final", "there", "text/plain");
    server.serve("/final", "here", "text/plain");
    server.redirect("/same", "/final");
    server.redirect("/away", other.url("/final"));
    // Each path is fetched once with an Authorization header. /same stays on this origin, and
    // /away redirects to the other server.
    for (const char* path : {"/same", "/away"}) {
        FetchRequest request = get(server.url(path));
        request.headers = {{"authorization", "Bearer token"}, {"X-Kept", "yes"}};
        auto response = fetch(request);
        ASSERT_TRUE(response) << response.error();
    }
    // Every request this server saw, including /final reached through /same, carried the token.
    for (const auto& r : server.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer token") << r.path;
    const auto elsewhere = other.requests();
    ASSERT_EQ(elsewhere.size(), 1u);
    // The cross-origin hop lost the Authorization header but kept the other page-given header.
    EXPECT_EQ(elsewhere[0].header("Authorization"), "");
    EXPECT_EQ(elsewhere[0].header("X-Kept"), "yes");
}

TEST_F(Fetcher, ABodyOverTheLimitIsCutOffWhileRead) {
    net::http::Limits limits = ExtensionFetcher::default_limits();
    // The limit is lowered to 1 MiB while the server streams 8 MiB, so the limit is reached
    // partway through the download.
    limits.max_body = 1024 * 1024;
    const ExtensionFetcher small(limits);
    server.on("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(8 * 1024 * 1024, "application/octet-stream",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                     // One 64 KiB block, built once and written repeatedly, never
                                     // more than the length the sink asks for.
                                     static const std::string block(64 * 1024, 'x');
                                     return sink.write(block.data(), std::min(length, block.size()));
                                 });
    });
    auto big = small.call(get(server.url("/big")), [](std::string_view) { return true; });
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("larger"), std::string::npos) << big.error();
}

// A job starter that keeps the jobs until the test runs them.
struct HeldJobs final : base::JobStarter {
    // Jobs are queued here instead of running, so a test can see a request pending before it runs
    // it.
    std::vector<base::Job> jobs;
    // Always accepts the job, so the hub never sees a refusal to start.
    bool start(base::JobKind, base::Job job) override {
        jobs.push_back(std::move(job));
        return true;
    }
    void run_all() {
        // exchange empties the queue before running, so any job started during run_all waits for
        // the next call. A default stop_token can never request a stop.
        for (auto& job : std::exchange(jobs, {})) job(std::stop_token());
    }
};

class HubFetch : public Fetcher {
protected:
    HubFetch() {
        // One installed extension, kA. secrets->update gives it the page secret that background
        // messages carry.
        const domain::InstalledExtension a{kA, "A", "1", "", std::nullopt, std::nullopt, true};
        secrets->update(std::vector{a}, {});
        hub = std::make_unique<ExtensionHub>("0123456789abcdef0123456789abcdef", profile.path(), secrets);
        // Sets HeldJobs as the job starter, so fetches stay queued until run_all.
        hub->set_fetcher(jobs, std::make_shared<const ExtensionFetcher>());
        write_file(profile / "extensions" / kA / "manifest.json",
                   R"({"name":"A","version":"1","host_permissions":["http://127.0.0.1/*"]})");
    }
    // Sends one net.fetch message. Background messages carry kA's page secret from an extension
    // background page. Content messages carry the same text passed to the hub's constructor, come
    // from tab 1, and use the "sf-ext-" channel.
    ReplyId ask(std::string_view extra, std::string_view ctx = "background") {
        const bool content = ctx == "content";
        const std::string text = fmt::format(R"({{"t":"{}","id":1,"owner":"ext:{}","ctx":"{}","op":"net.fetch"{}}})",
                                             content ? "0123456789abcdef0123456789abcdef" : *secrets->page_secret(kA),
                                             kA, ctx, extra);
        const auto page = content ? webengine::PageOwner::tab(domain::TabId{1})
                                  : webengine::PageOwner::background(*domain::ExtensionId::parse(kA));
        // reply is incremented before each dispatch, so each message's replies are kept under
        // their own id.
        hub->dispatch(PostedMessage{page, content ? "sf-ext-" + kA : "sf-page", "https://site.example/", text, ++reply},
                      host);
        return reply;
    }
    // The fake host records what was sent under "reply <id>".
    std::vector<std::string> replies(ReplyId id) const { return host.to("reply " + std::to_string(id)); }

    const std::string kA = std::string(32, 'a');
    TempDir profile;
    std::shared_ptr<PageSecrets> secrets = std::make_shared<PageSecrets>();
    std::unique_ptr<ExtensionHub> hub;
    test::FakeBrowserHost host;
    HeldJobs jobs;
    ReplyId reply = 0;
};

TEST_F(HubFetch, AnExtensionPageFetchesItsHostsOffTheMainThread) {
    server.serve("/data", "hello", "text/plain");
    const std::string url = server.url("/data");
    // Asks for a POST with a body encoded in base64. The header entry ["only"] has no value and
    // does not stop the valid X-A header from being sent.
    const ReplyId asked = ask(fmt::format(R"(,"url":"{}","method":"post","headers":[["X-A","1"],["only"]],"body":"{}")",
                                          url, base::base64_encode("sent")));
    // No reply yet: the fetch waits as a held job and has not blocked the dispatch.
    EXPECT_TRUE(replies(asked).empty());
    ASSERT_EQ(jobs.jobs.size(), 1u);
    jobs.run_all();
    // Answers finished by jobs are delivered only when drained, so this call must come after
    // run_all.
    hub->drain_later_answers(host);
    ASSERT_EQ(replies(asked).size(), 1u);
    const json::Value answer = json::parse_value(replies(asked)[0]).value()["result"];
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["statusText"], "OK");
    EXPECT_EQ(answer["url"], url);
    // The response body comes back encoded in base64.
    EXPECT_EQ(answer["body"], base::base64_encode("hello"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "sent");
    EXPECT_EQ(requests[0].header("X-A"), "1");

    // Clears earlier messages first, so only this request's replies are returned.
    const auto refused = [&](std::string_view extra, std::string_view ctx) {
        host.clear();
        const ReplyId id = ask(extra, ctx);
        return replies(id);
    };
    const std::string not_permitted = R"({"error":"not permitted","id":1})";
    EXPECT_EQ(refused(R"(,"url":"https://elsewhere.example/")", "background"), std::vector{not_permitted});
    EXPECT_EQ(refused(R"(,"url":"file:///etc/passwd")", "background"), std::vector{not_permitted});
    // A content script is refused even for an address the extension's hosts allow.
    EXPECT_EQ(refused(fmt::format(R"(,"url":"{}")", url), "content"), std::vector{not_permitted});
    // Refused requests are answered at once and start no job.
    EXPECT_TRUE(jobs.jobs.empty());
}

TEST_F(HubFetch, AnExtensionsHostsDecideWherePlainHttpGoes) {
    const test::ScopedEnv proxy("http_proxy", server.origin());
    server.serve("http://nas.lan.example/status", "up", "text/plain");
    // The manifest is rewritten after the hub is built, and the next request uses the new hosts,
    // so the manifest is read when a request is handled.
    write_file(profile / "extensions" / kA / "manifest.json",
               R"({"name":"A","version":"1","host_permissions":["http://*.lan.example/*"]})");
    const ReplyId asked = ask(R"(,"url":"http://nas.lan.example/status")");
    ASSERT_EQ(jobs.jobs.size(), 1u);
    jobs.run_all();
    hub->drain_later_answers(host);
    ASSERT_EQ(replies(asked).size(), 1u);
    const json::Value answer = json::parse_value(replies(asked)[0]).value();
    EXPECT_EQ(answer["result"]["status"], 200) << replies(asked)[0];
    EXPECT_EQ(answer["result"]["body"], base::base64_encode("up"));
    // A host outside the pattern is refused immediately, and no job is started.
    EXPECT_EQ(replies(ask(R"(,"url":"http://nas.elsewhere.example/status")")),
              std::vector<std::string>{R"({"error":"not permitted","id":1})"});
    EXPECT_TRUE(jobs.jobs.empty());
}

TEST_F(HubFetch, OneExtensionHasABoundedNumberOfRequestsInFlight) {
    const std::string extra = fmt::format(R"(,"url":"{}")", server.url("/x"));
    // Fills every slot with pending jobs.
    for (std::size_t i = 0; i < ExtensionHub::kMaxFetchesPerExtension; ++i) ask(extra);
    EXPECT_EQ(jobs.jobs.size(), ExtensionHub::kMaxFetchesPerExtension);
    const ReplyId over = ask(extra);
    // One more request is refused immediately while all slots are busy.
    EXPECT_EQ(replies(over), std::vector<std::string>{R"({"error":"too many requests at once","id":1})"});
    jobs.run_all();
    hub->drain_later_answers(host);
    ask(extra);
    // After the jobs run and their answers are drained, the slots are free again. run_all emptied
    // the queue, so this is the only new job.
    EXPECT_EQ(jobs.jobs.size(), 1u);
}

// Optional hosts count only once granted through permissions.request, which grants only
// what the manifest lists; the grant lives in the extension's state file.
TEST_F(HubFetch, OptionalHostsCountOnceGrantedAndOnlyManifestHostsAreGranted) {
    write_file(profile / "extensions" / kA / "manifest.json",
               R"({"name":"A","version":"1","host_permissions":["http://127.0.0.1/*"],)"
               R"("optional_host_permissions":["http://localhost/*"],"optional_permissions":["tabs","http://*.mv2.example/*"]})");
    const auto op = [&](std::string_view name, std::string_view extra, std::string_view ctx = "background") {
        const bool content = ctx == "content";
        const std::string text = fmt::format(R"({{"t":"{}","id":1,"owner":"ext:{}","ctx":"{}","op":"{}"{}}})",
                                             content ? "0123456789abcdef0123456789abcdef" : *secrets->page_secret(kA),
                                             kA, ctx, name, extra);
        const auto page = content ? webengine::PageOwner::tab(domain::TabId{1})
                                  : webengine::PageOwner::background(*domain::ExtensionId::parse(kA));
        host.clear();
        hub->dispatch(PostedMessage{page, content ? "sf-ext-" + kA : "sf-page", "https://site.example/", text, ++reply},
                      host);
        const auto texts = replies(reply);
        // "(later)" means no immediate reply, which for a fetch means it was queued as a job.
        return texts.empty() ? std::string("(later)") : texts.back();
    };
    const std::string not_permitted = R"({"error":"not permitted","id":1})";
    const auto fetch = [&](std::string_view url) { return op("net.fetch", fmt::format(R"(,"url":"{}")", url)); };
    struct Step {
        std::string name, extra, expected;
    };
    // A request that includes an undeclared origin grants nothing. Origins that are not a list are
    // an error. Asking for a declared optional host plus an already-required host succeeds. A host
    // under optional_permissions is grantable too. Listing shows grants in the order they were
    // given, and removing twice gives true, then false.
    const Step steps[] = {
        {"fetch", "http://localhost:1/x", not_permitted},
        {"fetch", "http://a.mv2.example/x", not_permitted},
        {"permissions.request", R"(,"origins":["http://localhost/*","https://undeclared.example/*"])", R"({"id":1,"result":false})"},
        {"permissions.origins", "", R"({"id":1,"result":[]})"},
        {"permissions.request", R"(,"origins":"http://localhost/*")", R"({"error":"origins must be a list of texts","id":1})"},
        {"permissions.request", R"(,"origins":["http://localhost/*","http://127.0.0.1/*"])", R"({"id":1,"result":true})"},
        {"fetch", "http://localhost:1/x", "(later)"},
        {"fetch", "http://a.mv2.example/x", not_permitted},
        {"permissions.request", R"(,"origins":["http://*.mv2.example/*","http://localhost/*"])", R"({"id":1,"result":true})"},
        {"fetch", "http://a.mv2.example/x", "(later)"},
        {"permissions.origins", "", R"({"id":1,"result":["http://localhost/*","http://*.mv2.example/*"]})"},
        {"permissions.remove", R"(,"origins":["http://localhost/*"])", R"({"id":1,"result":true})"},
        {"permissions.remove", R"(,"origins":["http://localhost/*"])", R"({"id":1,"result":false})"},
        {"fetch", "http://localhost:1/x", not_permitted},
        {"fetch", "http://127.0.0.1:1/x", "(later)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name + " " + step.extra);
        EXPECT_EQ(step.name == "fetch" ? fetch(step.extra) : op(step.name, step.extra), step.expected);
    }
    // Only the grant still held is written to the extension's state file.
    const ExtensionState state = load_extension_state(profile.path() / domain::kExtensionStateFolder, kA);
    EXPECT_EQ(state.granted_origins, std::vector<std::string>{"http://*.mv2.example/*"});
    // A script inside a web page cannot grant its extension anything.
    EXPECT_EQ(op("permissions.request", R"(,"origins":["http://localhost/*"])", "content"), not_permitted);
    // The refused request from a content script left the state file unchanged.
    EXPECT_EQ(load_extension_state(profile.path() / domain::kExtensionStateFolder, kA), state);
}

}  // namespace
}  // namespace sf::extensions
