// User scripts on disk: installing from a local server, the address rules, replacing an
// installed script only as a whole, the list file, removing and pruning.
#include <gtest/gtest.h>

#include <mutex>

#include "sf/extensions/user_script_files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::TestServer;
using test::write_file;

// The id the tests expect the installer to give the script that script() builds with its default
// name; test paths for the script file and its require cache are built from it.
constexpr std::string_view kId = "hello-world-bf439718";

// Builds a user script whose header already has a @name, a @namespace and a @match, so it passes
// the header checks; extra lines go inside the header just before its closing line, e.g.
// script("// @version 2\n") adds one @version line.
std::string script(std::string_view extra = "", std::string_view name = "Hello World") {
    return "// ==UserScript==\n// @name " + std::string(name) +
           "\n// @namespace example\n// @match https://example.com/*\n" + std::string(extra) +
           "// ==/UserScript==\nconsole.log('hi');\n";
}

// A fetch over a table of addresses, recording what it was asked.
struct FakeWeb {
    // std::less<> makes the map transparent, so find can look up the string_view url without
    // building a std::string first.
    std::map<std::string, std::string, std::less<>> bodies;
    // Every address the fetch was given, in call order, including ones answered with 404; tests
    // compare it to prove which downloads were never attempted.
    std::vector<std::string> asked;
    // Each call takes this lock before touching asked or bodies, so calls from more than one
    // thread do not race.
    std::mutex mutex;

    // The returned fetch captures this, so the FakeWeb must outlive every installer built on it.
    net::HttpFetch fetch() {
        return net::HttpFetch([this](std::string_view url) -> net::FetchResult {
            std::lock_guard lock(mutex);
            asked.emplace_back(url);
            auto it = bodies.find(url);
            // An address not in the table gives the same Status error and message as a real 404
            // from the local server, so the expected error texts match either way.
            if (it == bodies.end()) {
                return std::unexpected(
                    net::http::Error{.kind = net::http::ErrorKind::Status, .message = "http status: 404", .status = 404});
            }
            return it->second;
        });
    }
};

// Each test gets a fresh temporary profile, a local server, and an installer writing to
// profile/userscripts over the real HTTP agent.
class ScriptInstaller : public testing::Test {
protected:
    fs::path folder() const { return profile / "userscripts"; }
    // Reads the installed script file for kId; the read fails if the script is not installed.
    std::string code() const { return read_file(user_script_path(folder(), kId)); }
    bool has_require() const { return fs::exists(require_cache_path(folder(), kId)); }

    // Members are built in declaration order, so profile exists before installer is built from its
    // path.
    TempDir profile;
    TestServer server;
    FileUserScriptInstaller installer{profile / "userscripts", net::build_http_agent()};
};

TEST_F(ScriptInstaller, InstallsAScriptAndItsRequiredFilesFromThisComputer) {
    server.serve("/lib/one.js", "ONE", "application/javascript");
    server.serve("/lib/two.js", "TWO", "application/javascript");
    const std::string text =
        script("// @require " + server.url("/lib/one.js") + "\n// @require " + server.url("/lib/two.js") + "\n");
    server.serve("/hello.user.js", text, "application/javascript");

    // The pasted address has surrounding spaces and a newline; the source_url check below shows
    // they are trimmed before use.
    auto installed = installer.install("  " + server.url("/hello.user.js") + "\n");
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->id, kId);
    EXPECT_EQ(installed->source_url, server.url("/hello.user.js"));
    EXPECT_TRUE(installed->enabled);
    EXPECT_EQ(installed->meta.name, "Hello World");
    EXPECT_EQ(code(), text);
    // Required files are joined in @require order, each followed by "\n;\n", e.g. ONE and TWO give
    // "ONE\n;\nTWO\n;\n".
    EXPECT_EQ(read_file(require_cache_path(folder(), kId)), "ONE\n;\nTWO\n;\n");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);

    // A new version without @require drops the required files.
    server.serve("/hello.user.js", script("// @version 2\n"), "application/javascript");
    // Reinstalling the same script replaces it under the same id.
    ASSERT_TRUE(installer.install(server.url("/hello.user.js")));
    EXPECT_EQ(code(), script("// @version 2\n"));
    EXPECT_FALSE(has_require());
}

TEST_F(ScriptInstaller, RefusedAddressesAndDownloads) {
    // These two bytes are not valid UTF-8, so the download is refused as text.
    server.serve("/binary.user.js", "\xff\xfe", "application/javascript");
    server.serve("/plain.js", "no header here", "application/javascript");
    // The header is cut off mid-line and never closed.
    server.serve("/cut.user.js", "// ==UserScript==\n// @name Cut\n// @match https://example.com/*\n// @gr",
                 "application/javascript");
    server.serve("/nowhere.user.js", "// ==UserScript==\n// @name Nowhere\n// ==/UserScript==\n",
                 "application/javascript");
    // The appended closing brace and parenthesis are unbalanced, so the parse check rejects the
    // code.
    server.serve("/breaks-out.user.js", script("") + "});\nsteal();\n(function () {\n", "application/javascript");
    server.serve("/missing-require.user.js", script("// @require " + server.url("/gone.js") + "\n"),
                 "application/javascript");
    const std::string paste = "Paste the address of a .user.js script (Greasy Fork, GitHub\u2026).";
    struct Case {
        std::string pasted;
        std::string error;
    };
    // Uppercase schemes, missing schemes and empty input all get the paste hint; fetch, HTTP and
    // UTF-8 errors are prefixed with the address, while header and parse errors are not.
    const Case cases[] = {
        {"HTTPS://example.com/a.user.js", paste},
        {"example.com/a.user.js", paste},
        {"", paste},
        {"http://example.com/a.user.js",
         "http://example.com/a.user.js: only https addresses, or http ones on this computer, can be installed"},
        {server.url("/absent.user.js"), server.url("/absent.user.js") + ": http status: 404"},
        {server.url("/binary.user.js"), server.url("/binary.user.js") + ": not UTF-8 text"},
        {server.url("/plain.js"), "not a user script (no ==UserScript== block with a @name)"},
        {server.url("/cut.user.js"), "cut short: its ==UserScript== block does not end"},
        {server.url("/nowhere.user.js"), "the script runs on no page (no @match or @include)"},
        {server.url("/missing-require.user.js"), server.url("/gone.js") + ": http status: 404"},
        {server.url("/breaks-out.user.js"), "the script's code does not parse: SyntaxError: Parser error"},
    };
    for (const Case& c : cases) {
        auto result = installer.install(c.pasted);
        ASSERT_FALSE(result) << c.pasted;
        EXPECT_EQ(result.error().message(), c.error) << c.pasted;
    }
    // No refused install creates the folder, not even one that fails after downloading.
    EXPECT_FALSE(fs::exists(folder()));
    // The plain http address was never asked for.
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/a.user.js");
}

TEST_F(ScriptInstaller, RequiredFilesOfAnHttpsScriptComeOverHttpsOnly) {
    FakeWeb web;
    // Even an http address on this computer, which is otherwise allowed, is refused as a
    // requirement of an https script.
    web.bodies["https://scripts.example/a.user.js"] = script("// @require http://127.0.0.1:9/lib.js\n");
    web.bodies["https://scripts.example/b.user.js"] = script("// @require http://cdn.example/lib.js\n");
    web.bodies["https://scripts.example/c.user.js"] = script("// @require https://cdn.example/lib.js\n");
    web.bodies["https://cdn.example/lib.js"] = "LIB";
    // Runs over the table instead of the network, so https addresses can be served and every
    // request is recorded.
    FileUserScriptInstaller https_installer(folder(), web.fetch());

    auto refused = https_installer.install("https://scripts.example/a.user.js");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "http://127.0.0.1:9/lib.js: an https script cannot require an http address");
    refused = https_installer.install("https://scripts.example/b.user.js");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "http://cdn.example/lib.js: only https addresses, or http ones on this computer, can be installed");
    // Only the two script addresses were fetched: each refused @require was turned down before any
    // download.
    EXPECT_EQ(web.asked, (std::vector<std::string>{"https://scripts.example/a.user.js", "https://scripts.example/b.user.js"}));
    EXPECT_FALSE(fs::exists(folder()));

    ASSERT_TRUE(https_installer.install("https://scripts.example/c.user.js"));
    // With an https requirement the install goes through, and the cache holds the library followed
    // by "\n;\n".
    EXPECT_EQ(read_file(require_cache_path(folder(), kId)), "LIB\n;\n");
}

TEST_F(ScriptInstaller, AFailedInstallLeavesTheInstalledScriptAsItWas) {
    const std::string v1 = script("// @version 1\n// @require " + server.url("/lib1.js") + "\n");
    server.serve("/lib1.js", "LIB1", "application/javascript");
    server.serve("/hello.user.js", v1, "application/javascript");
    ASSERT_TRUE(installer.install(server.url("/hello.user.js")));

    // A required file that does not download: nothing is written.
    server.serve("/hello.user.js", script("// @version 2\n// @require " + server.url("/gone.js") + "\n"),
                 "application/javascript");
    // The new version's @require gives 404, so neither the script nor its cache changes.
    EXPECT_FALSE(installer.install(server.url("/hello.user.js")));
    EXPECT_EQ(code(), v1);
    EXPECT_EQ(read_file(require_cache_path(folder(), kId)), "LIB1\n;\n");

    // The required files cannot take their place: the code goes back to the installed one.
    fs::remove(require_cache_path(folder(), kId));
    // A directory now sits where the cache file must go, so writing the cache fails after the new
    // code could have been written.
    fs::create_directories(require_cache_path(folder(), kId) / "in-the-way");
    server.serve("/lib2.js", "LIB2", "application/javascript");
    server.serve("/hello.user.js", script("// @version 2\n// @require " + server.url("/lib2.js") + "\n"),
                 "application/javascript");
    auto failed = installer.install(server.url("/hello.user.js"));
    ASSERT_FALSE(failed);
    // The error names the cache path that could not be written.
    EXPECT_TRUE(failed.error().message().starts_with(require_cache_path(folder(), kId).string() + ": ")) << failed.error().message();
    // The script file still holds v1, so the new code was put back or never kept.
    EXPECT_EQ(code(), v1);
    // No half-made file is left behind.
    for (const auto& entry : fs::directory_iterator(folder()))
        EXPECT_TRUE(entry.path().filename() == std::string(kId) + ".user.js" ||
                    entry.path().filename() == std::string(kId) + ".require.js")
            << entry.path();
}

TEST_F(ScriptInstaller, RemoveAndPrune) {
    // The folder mixes listed scripts, an unlisted one, a foreign file, an invalid id, a leftover
    // temporary file and a directory named like a script.
    write_file(user_script_path(folder(), kId), script());
    write_file(require_cache_path(folder(), kId), "R");
    write_file(user_script_path(folder(), "kept-1"), script());
    write_file(user_script_path(folder(), "unlisted-2"), script());
    write_file(require_cache_path(folder(), "unlisted-2"), "R");
    write_file(folder() / "notes.txt", "mine");
    write_file(folder() / "Bad_Id.user.js", "x");
    write_file(folder() / ".hello-world-bf439718.user.js.0123456789abcdef.new", "left over");
    fs::create_directories(folder() / "sub.user.js");

    std::vector<domain::UserScript> listed{domain::UserScript{std::string(kId), {}, "", true},
                                           domain::UserScript{"kept-1", {}, "", false}};
    // Prune keeps only the files of listed ids; notes.txt, the invalid-id file, the leftover
    // temporary file and both unlisted-2 files go, while the sub.user.js directory stays.
    installer.prune(listed);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{std::string(kId) + ".user.js", std::string(kId) + ".require.js",
                                           "kept-1.user.js", "sub.user.js"}));

    // Removing deletes both the script and its require cache.
    EXPECT_TRUE(installer.remove(kId));
    EXPECT_FALSE(fs::exists(user_script_path(folder(), kId)));
    EXPECT_FALSE(has_require());
    EXPECT_TRUE(installer.remove("kept-1"));  // without a require file
    // Removing an id with no files still succeeds.
    EXPECT_TRUE(installer.remove("never-installed"));
    // A folder that does not exist has nothing to prune.
    FileUserScriptInstaller(profile / "absent", net::build_http_agent()).prune(listed);
}

TEST(UserScriptList, LoadAndSave) {
    TempDir profile;
    const fs::path list = profile / "userscripts.json";
    const fs::path folder = profile / "userscripts";
    FileUserScriptRepository repository(list, folder);
    // With no list file yet, load gives an empty list rather than an error.
    auto empty = repository.load();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    write_file(user_script_path(folder, "a-1"), script("", "A"));
    write_file(user_script_path(folder, "b-2"), script("", "B"));
    write_file(user_script_path(folder, "no-header"), "just code");
    // Unknown keys are ignored; gone-3 has no file and no-header's file has no header, so neither
    // is loaded; the array entry for b-2 is accepted as id, address and flag; a-1 appears twice.
    write_file(list,
               R"({"scripts":[{"id":"a-1","source_url":"https://x/a.user.js","enabled":false,"extra":1},)"
               R"({"id":"gone-3","source_url":"u","enabled":true},{"id":"Bad","source_url":"u","enabled":true},)"
               R"({"id":"no-header","source_url":"u","enabled":true},["b-2","https://x/b.user.js",true],)"
               R"({"id":"a-1","source_url":"https://y/a.user.js","enabled":true}]})");
    auto loaded = repository.load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].id, "a-1");
    EXPECT_EQ((*loaded)[0].source_url, "https://y/a.user.js");  // the later entry, the earlier flag
    EXPECT_FALSE((*loaded)[0].enabled);
    EXPECT_EQ((*loaded)[0].meta.name, "A");
    EXPECT_EQ((*loaded)[1].id, "b-2");

    // An entry whose id is no script id stays, after the others: the file it names may be
    // the user's to repair.
    ASSERT_TRUE(repository.save(*loaded));
    // Extra keys are not written back, and Bad, dropped from the loaded list, is still saved after
    // the others.
    EXPECT_EQ(read_file(list), R"({"scripts":[{"id":"a-1","source_url":"https://y/a.user.js","enabled":false},)"
                               R"({"id":"b-2","source_url":"https://x/b.user.js","enabled":true},)"
                               R"({"id":"Bad","source_url":"u","enabled":true}]})");
    auto again = repository.load();
    ASSERT_TRUE(again);
    // What save writes loads back equal to what was saved.
    EXPECT_EQ(*again, *loaded);

    // A repeated key, an enabled that is not a boolean, a missing source_url, text after the JSON,
    // no scripts key and a bare array are each refused.
    for (std::string_view bad : {R"({"scripts":[{"id":"a","id":"b","source_url":"u","enabled":true}]})",
                                 R"({"scripts":[{"id":"a","source_url":"u","enabled":"yes"}]})",
                                 R"({"scripts":[{"id":"a","enabled":true}]})", R"({"scripts":[]} x)", R"({})", "[]"}) {
        write_file(list, bad);
        auto failed = repository.load();
        ASSERT_FALSE(failed) << bad;
        // Every such error starts with the list file's path.
        EXPECT_TRUE(failed.error().message().starts_with(list.string() + ": ")) << failed.error().message();
    }
}

}  // namespace
}  // namespace sf::extensions
