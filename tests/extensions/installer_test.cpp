/*
 * Tests FileExtensionInstaller against a local test server standing in for the store and real
 * files in temp folders. The fixture points an installer at profile/extensions with a real HTTP
 * agent aimed at the server's origin. Its install helper keeps only the error's text, and stock
 * makes the store redirect one id to a package. The tests cover the store request, how folder ids
 * are derived, copying folders with links, whole replacement and failure that changes nothing.
 * They also cover removal, pruning of .install- and .replaced- folders, and the per-id install
 * lock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "package_builder.hpp"
#include "sf/base/codec.hpp"
#include "sf/extensions/extension_installer.hpp"
#include "sf/extensions/extension_state.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
using application::InstallSource;
using test::read_file;
using test::TempDir;
using test::TestKey;
using test::write_file;
using test::write_tree;

const TestKey& rsa(int i = 0) { return TestKey::get(TestKey::Kind::Rsa, i); }

// One level only, sorted so that comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// Every path under root, folders as well as files, relative to root and sorted; a listing that
// keeps a symlink shows it without what lies inside it.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::ranges::sort(out);
    return out;
}

// Members are built in declaration order: `extensions` needs `dir`, and `installer` needs both
// `extensions` and the running `store`.
class Installer : public testing::Test {
protected:
    TempDir dir;
    test::TestServer store;
    fs::path extensions = dir / "profile" / "extensions";
    FileExtensionInstaller installer{extensions, net::build_http_agent(), store.origin()};

    // The outcome with the error's text alone, which the tests check.
    std::expected<domain::InstalledExtension, std::string> install(InstallSource::Kind kind, std::string text) {
        // Errors are reduced to their message text so that tests can compare against
        // std::unexpected of a plain string.
        auto installed = installer.install(InstallSource{kind, std::move(text)});
        if (!installed) return std::unexpected(installed.error().message());
        return std::move(*installed);
    }
    // The store redirects a download of `id` to `package`.
    void stock(const std::string& id, std::string package) {
        // Only a request whose x parameter decodes to exactly "id=<id>&uc" is redirected; any
        // other id gets no redirect to the package.
        store.on("/service/update2/crx", [id](const httplib::Request& request, httplib::Response& response) {
            if (request.get_param_value("x") == "id=" + id + "&uc") response.set_redirect("/download/package.crx");
        });
        store.serve("/download/package.crx", std::move(package), "application/x-chrome-extension");
    }
};

TEST_F(Installer, StoreDownloadSendsTheExactRequestAndInstalls) {
    const std::string id = rsa().id();
    stock(id, test::make_crx3(rsa(), test::make_zip({{"manifest.json", test::manifest_json("Store ext", "3.1")}})));
    auto installed = install(InstallSource::Kind::Store, id);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, (domain::InstalledExtension{id, "Store ext", "3.1", "", std::nullopt, std::nullopt, true}));
    EXPECT_TRUE(fs::exists(extensions / id / "manifest.json"));

    // Two requests: the update query, then the download that its redirect leads to.
    const auto requests = store.requests();
    ASSERT_EQ(requests.size(), 2u);
    const test::RecordedRequest& ask = requests[0];
    EXPECT_EQ(ask.method, "GET");
    // %3D and %26 are the percent-encoded = and &, so x decodes to "id=<id>&uc", the value that
    // stock matches.
    EXPECT_EQ(ask.target, "/service/update2/crx?response=redirect&prodversion=140.0.0.0&acceptformat=crx2%2Ccrx3"
                          "&x=id%3D" + id + "%26uc");
    EXPECT_EQ(ask.header("User-Agent"), net::http::user_agent());
    // The query carries no cookie, no authorization and no body.
    EXPECT_EQ(ask.header("Cookie"), "");
    EXPECT_EQ(ask.header("Authorization"), "");
    EXPECT_EQ(ask.body, "");
    EXPECT_EQ(requests[1].path, "/download/package.crx");
    // store_download_url builds the same query on any origin it is given.
    EXPECT_EQ(store_download_url("https://clients2.google.com", id),
              "https://clients2.google.com/service/update2/crx?response=redirect&prodversion=140.0.0.0"
              "&acceptformat=crx2%2Ccrx3&x=id%3D" + id + "%26uc");
}

TEST_F(Installer, StoreFailures) {
    const std::string id = rsa().id();
    // An empty answer from the store reads as "no extension with this id".
    store.serve("/service/update2/crx", "");
    EXPECT_EQ(install(InstallSource::Kind::Store, id), std::unexpected("the Chrome Web Store has no extension with this id"));
    store.serve("/service/update2/crx", "busy", "text/plain", 503);
    EXPECT_EQ(install(InstallSource::Kind::Store, id), std::unexpected("Chrome Web Store: http status: 503"));
    store.clear_log();
    // Clearing the log first lets the next check show that a text which is not an id is refused
    // before any request is sent.
    EXPECT_EQ(install(InstallSource::Kind::Store, "../../etc"), std::unexpected("../../etc is not an extension id"));
    EXPECT_TRUE(store.requests().empty());
}

// A connect limit of 2 seconds and a total of 20 mean that a request sent to some other host fails
// within seconds instead of stalling the test.
net::http::Limits short_connect() {
    net::http::Limits limits;
    limits.connect = std::chrono::seconds(2);
    limits.total = std::chrono::seconds(20);
    return limits;
}

TEST_F(Installer, StoreDownloadGoesWhereOurParserReadsTheAddress) {
    const std::string id = rsa().id();
    const std::string package = test::make_crx3(rsa(), test::make_zip({{"manifest.json", test::manifest_json("Here")}}));
    store.otherwise([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/@192.0.2.1/service/update2/crx") response.set_redirect("/download/package.crx");
    });
    store.serve("/download/package.crx", package, "application/x-chrome-extension");
    // libcurl alone would read "127.0.0.1:PORT\" as a login for the host 192.0.2.1.
    FileExtensionInstaller tricky{extensions, net::build_http_agent(short_connect()), store.origin() + "\\@192.0.2.1"};
    auto installed = tricky.install(InstallSource{InstallSource::Kind::Store, id});
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->name, "Here");
    // Exactly one request arrived on that path, so the whole suffix was sent as path and not taken
    // as a host.
    EXPECT_EQ(store.count("/@192.0.2.1/service/update2/crx"), 1u);
}

TEST_F(Installer, AStoreRedirectToPlainHttpElsewhereIsRefused) {
    const std::string id = rsa().id();
    // The redirect goes to plain http on another host, which the error below says is allowed only
    // to this computer.
    store.redirect("/service/update2/crx", "http://192.0.2.1/download/package.crx");
    FileExtensionInstaller installer_with_short_limits{extensions, net::build_http_agent(short_connect()), store.origin()};
    auto refused = installer_with_short_limits.install(InstallSource{InstallSource::Kind::Store, id});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Chrome Web Store: redirect refused: http://192.0.2.1/download/package.crx: plain http "
                               "goes only to this computer");
    // The refusal comes before anything is written under the id.
    EXPECT_FALSE(fs::exists(extensions / id));
}

TEST_F(Installer, StorePackageOfAnotherExtensionChangesNothing) {
    const std::string id = rsa().id();
    // Key 0's package is first installed from a file, so a later store install of that id would
    // replace it.
    auto first = install(InstallSource::Kind::Package, [&] {
        const auto path = dir / "first.crx";
        write_file(path, test::make_crx3(rsa(), test::make_zip({{"manifest.json", test::manifest_json("Mine")}})));
        return path.string();
    }());
    ASSERT_TRUE(first) << first.error();
    // The store now serves a package signed by key 1 under key 0's id.
    stock(id, test::make_crx3(rsa(1), test::make_zip({{"manifest.json", test::manifest_json("Impostor")}})));
    EXPECT_EQ(install(InstallSource::Kind::Store, id),
              std::unexpected("the package is extension " + rsa(1).id() + ", not " + id));
    // The mismatch changes nothing: only key 0's folder is there, and its manifest is still
    // "Mine".
    EXPECT_EQ(names_in(extensions), std::vector<std::string>{id});
    EXPECT_NE(read_file(extensions / id / "manifest.json").find("Mine"), std::string::npos);
}

TEST_F(Installer, PackageFiles) {
    const auto path = dir / "ext.crx";
    // A CRX2 package is accepted too, and its id comes from key 2.
    write_file(path, test::make_crx2(rsa(2), test::make_zip({{"manifest.json", test::manifest_json("File")}})));
    auto installed = install(InstallSource::Kind::Package, path.string());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->id, rsa(2).id());
    EXPECT_EQ(install(InstallSource::Kind::Package, (dir / "missing.crx").string()),
              std::unexpected((dir / "missing.crx").string() + ": No such file or directory (os error 2)"));
}

TEST_F(Installer, FolderIdComesFromTheKeyOrTheCanonicalPath) {
    const auto keyed = dir / "src" / "keyed";
    // The manifest's key is base64 of key 0's public key, so the folder gets key 0's id rather
    // than one from its path.
    write_tree(keyed, {{"manifest.json", test::manifest_json("Keyed", "1", "\"key\":\"" +
                                                                     base::base64_encode(rsa().public_der()) + "\"")}});
    auto with_key = install(InstallSource::Kind::Folder, keyed.string());
    ASSERT_TRUE(with_key) << with_key.error();
    EXPECT_EQ(with_key->id, rsa().id());

    const auto plain = dir / "src" / "plain";
    // A key that does not decode is passed over, and the id falls back to the hash of the
    // canonical path.
    write_tree(plain, {{"manifest.json", test::manifest_json("Plain", "1", R"("key":"not base64!")")}});
    const std::string path_id = domain::ExtensionId::from_hash(base::sha256(fs::canonical(plain).string()));
    auto by_path = install(InstallSource::Kind::Folder, plain.string());
    ASSERT_TRUE(by_path) << by_path.error();
    EXPECT_EQ(by_path->id, path_id);

    // The link resolves to the same canonical path, so installing through it gives the same id.
    fs::create_directory_symlink(plain, dir / "link");
    auto through_link = install(InstallSource::Kind::Folder, (dir / "link").string());
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->id, path_id);

    // A copy has another canonical path, and therefore another id.
    fs::copy(plain, dir / "copy", fs::copy_options::recursive);
    auto copy = install(InstallSource::Kind::Folder, (dir / "copy").string());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, path_id);
}

TEST_F(Installer, FolderCopySkipsVersionControlAndReplacesCompletely) {
    const auto source = dir / "src";
    // .git, .svn and .hg are dropped at any depth, but sub, which held only .svn, is still made.
    write_tree(source, {{"manifest.json", test::manifest_json("Folder")},
                        {"js/a.js", "a"},
                        {"old.js", "old"},
                        {".git/config", "x"},
                        {"sub/.svn/entries", "x"},
                        {".hg/", ""}});
    write_file(dir / "secret", "outside");
    // The link points outside the source folder, and the expected tree still has "linked" as an
    // entry.
    fs::create_symlink(dir / "secret", source / "linked");
    fs::permissions(source / "js" / "a.js", fs::perms::owner_exec, fs::perm_options::add);
    auto installed = install(InstallSource::Kind::Folder, source.string());
    ASSERT_TRUE(installed) << installed.error();
    const fs::path folder = extensions / installed->id;
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"js", "js/a.js", "linked", "manifest.json", "old.js", "sub"}));
    // The owner's execute bit set on a.js survives the copy.
    EXPECT_TRUE((fs::status(folder / "js" / "a.js").permissions() & fs::perms::owner_exec) != fs::perms::none);

    // old.js is taken out of the source and new.js put in.
    fs::remove(source / "old.js");
    write_file(source / "new.js", "new");
    ASSERT_TRUE(install(InstallSource::Kind::Folder, source.string()));
    // old.js is gone from the installed copy, so the new version replaces the old one whole rather
    // than merging into it.
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"js", "js/a.js", "linked", "manifest.json", "new.js", "sub"}));
    // After replacement only the id's folder is left; no staging or set-aside folder stays.
    EXPECT_EQ(names_in(extensions), std::vector<std::string>{installed->id});
}

// A folder made of links into other places, as Debian's extension folders are: the manifest,
// files and whole folders are links.
TEST_F(Installer, FolderCopyFollowsLinksToFilesAndFolders) {
    const auto shared = dir / "shared";
    write_tree(shared, {{"manifest.json", test::manifest_json("Linked")},
                        {"popup/popup.js", "popup"},
                        {"popup/inner/deep.js", "deep"},
                        {"fonts/a.woff", "font"}});
    const auto source = dir / "src";
    fs::create_directories(source / "icons");
    fs::create_symlink(shared / "manifest.json", source / "manifest.json");
    fs::create_directory_symlink(shared / "popup", source / "popup");
    fs::create_symlink(shared / "fonts" / "a.woff", source / "icons" / "font.woff");
    // A link to a link, and a relative one.
    fs::create_symlink(source / "popup", source / "popup-again");
    // A relative target is resolved from the link's own folder, src, so this reaches shared/fonts.
    fs::create_symlink("../shared/fonts", source / "fonts");
    fs::permissions(shared / "popup" / "popup.js", fs::perms::owner_exec, fs::perm_options::add);

    auto installed = install(InstallSource::Kind::Folder, source.string());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->name, "Linked");
    const fs::path folder = extensions / installed->id;
    // Each link is copied as what it points to: popup-again, a link to a link, gets its own full
    // copy of popup.
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"fonts", "fonts/a.woff", "icons", "icons/font.woff", "manifest.json",
                                                      "popup", "popup-again", "popup-again/inner",
                                                      "popup-again/inner/deep.js", "popup-again/popup.js", "popup/inner",
                                                      "popup/inner/deep.js", "popup/popup.js"}));
    // The copy holds real files and folders only, with no link left in it.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
    }
    EXPECT_EQ(read_file(folder / "popup" / "inner" / "deep.js"), "deep");
    EXPECT_EQ(read_file(folder / "icons" / "font.woff"), "font");
    // The execute bit set on the link's target shows up on the copied file.
    EXPECT_TRUE((fs::status(folder / "popup" / "popup.js").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// What cannot be copied whole fails the install and leaves the installed version as it was.
TEST_F(Installer, AFolderThatCannotBeCopiedWholeInstallsNothing) {
    const auto source = dir / "src";
    write_tree(source, {{"manifest.json", test::manifest_json("Bounded", "1.0")}, {"a.js", "0123456789"}});
    auto first = install(InstallSource::Kind::Folder, source.string());
    ASSERT_TRUE(first) << first.error();
    const fs::path installed = extensions / first->id;
    // The tree of version 1.0, which every failing case below must leave as it was.
    const std::vector<std::string> before = tree(installed);
    // The source now says 2.0, so a copy that went through would show up in the "1.0" check at the
    // end of the loop.
    write_file(source / "manifest.json", test::manifest_json("Bounded", "2.0"));

    fs::create_directories(source / "sub");
    // Built from the canonical source, since the installer's messages name canonical paths, as
    // FolderFailures also shows.
    const fs::path bad = fs::canonical(source) / "sub" / "bad";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
        // An empty brace leaves the case with the installer's default limits.
        UnpackLimits limits = {};
    };
    const std::vector<Case> cases = {
        {"link to a folder above", [&] { fs::create_directory_symlink("..", bad); },
         bad.string() + " leads back to a folder it is in"},
        {"link to the folder itself", [&] { fs::create_directory_symlink(source, bad); },
         bad.string() + " leads back to a folder it is in"},
        {"link to itself", [&] { fs::create_symlink("bad", bad); },
         bad.string() + ": Too many levels of symbolic links (os error 40)"},
        {"link to nothing", [&] { fs::create_symlink(dir / "missing.js", bad); },
         bad.string() + ": No such file or directory (os error 2)"},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(bad.c_str(), 0600), 0); }, bad.string() + " is not a file or a folder"},
        {"link to a pipe",
         [&] {
             ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
             fs::create_symlink(dir / "pipe", bad);
         },
         bad.string() + " is not a file or a folder"},
        {"too many entries", [&] { write_file(bad, "b"); }, "the folder holds more than 3 entries", {1 << 20, 3}},
        {"too many bytes", [&] { fs::create_symlink(source / "a.js", bad); }, "the folder holds more than 100 bytes",
         {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // sub and the pipe are rebuilt for each case, so one case's link or pipe cannot reach the
        // next.
        fs::remove_all(source / "sub");
        fs::remove_all(dir / "pipe");
        fs::create_directories(source / "sub");
        // big.js is added only for the byte-limit case and removed again after the install.
        if (c.name == std::string_view("too many bytes")) write_file(source / "big.js", std::string(80, 'x'));
        c.make();
        // A new installer for each case, built with that case's limits.
        FileExtensionInstaller bounded{extensions, net::build_http_agent(), store.origin(), c.limits};
        auto copied = bounded.install(InstallSource{InstallSource::Kind::Folder, source.string()});
        // A success is turned into the text "installed", so a copy that should have failed shows
        // up as a text mismatch.
        EXPECT_EQ(copied ? std::string("installed") : copied.error().message(), c.error);
        fs::remove_all(source / "big.js");
        // After every failure there is still one installed folder, with the same tree and version
        // 1.0.
        EXPECT_EQ(names_in(extensions), std::vector<std::string>{first->id});
        EXPECT_EQ(tree(installed), before);
        EXPECT_NE(read_file(installed / "manifest.json").find("\"1.0\""), std::string::npos);
    }
}

TEST_F(Installer, AFolderHoldingTheProfileInstallsWithoutCopyingItsOwnCopy) {
    // The extensions folder itself, or any folder further up, is the one being installed.
    const auto source = dir / "work";
    write_tree(source, {{"manifest.json", test::manifest_json("Work")}, {"a.js", "a"}});
    // The profile is first the source folder itself and then a folder two levels inside it.
    for (const fs::path& profile : {source, source / "data" / "profile"}) {
        FileExtensionInstaller nested{profile / "extensions", net::build_http_agent(), store.origin()};
        auto installed = nested.install(InstallSource{InstallSource::Kind::Folder, source.string()});
        ASSERT_TRUE(installed) << profile << ": " << installed.error().message();
        const fs::path folder = profile / "extensions" / installed->id;
        EXPECT_EQ(read_file(folder / "a.js"), "a") << profile;
        // Where the staging folder would land inside the installed copy, if the copy had taken in
        // the profile's own extensions folder: ./extensions/.install-<id> or
        // data/profile/extensions/.install-<id>.
        const fs::path own_copy = fs::relative(profile, source) / "extensions" / (".install-" + installed->id);
        EXPECT_FALSE(fs::exists(folder / own_copy)) << profile << ": " << testing::PrintToString(tree(folder));
        // Emptied between rounds, so the second round does not start with the first's install.
        fs::remove_all(profile / "extensions");
    }
}

TEST_F(Installer, FolderFailures) {
    EXPECT_EQ(install(InstallSource::Kind::Folder, (dir / "nope").string()),
              std::unexpected((dir / "nope").string() + ": No such file or directory (os error 2)"));
    fs::create_directories(dir / "empty");
    // Through the link the message names the canonical target, not the link.
    fs::create_directory_symlink(dir / "empty", dir / "empty-link");
    EXPECT_EQ(install(InstallSource::Kind::Folder, (dir / "empty-link").string()),
              std::unexpected(fs::canonical(dir / "empty").string() +
                              " has no manifest.json: choose the extension's folder"));
    // A manifest that parses but has no name is refused with its own message.
    write_file(dir / "bad" / "manifest.json", R"({"version":"1"})");
    EXPECT_EQ(install(InstallSource::Kind::Folder, (dir / "bad").string()), std::unexpected("the manifest has no name"));
    // None of the failures leaves anything in the extensions folder.
    EXPECT_TRUE(names_in(extensions).empty());
}

TEST_F(Installer, RemoveDeletesOnlyAnIdsFolderAndItsState) {
    const std::string id = rsa().id();
    const std::string other = rsa(1).id();
    const fs::path state = dir / "profile" / "extension-state";
    write_file(extensions / id / "manifest.json", "{}");
    ExtensionState changed;
    // An empty list and one dynamic rule make this state differ from the default, so loading the
    // default later shows that the file is gone.
    changed.enabled_rulesets = std::vector<std::string>{};
    changed.dynamic_rules = {base::json::parse_value(R"({"id":1,"action":{"type":"block"}})").value()};
    // The same state is written for both ids, so only the removed one should lose it.
    for (const std::string& owner : {id, other}) ASSERT_TRUE(write_extension_state(state, owner, changed));
    EXPECT_TRUE(installer.remove(id));
    EXPECT_FALSE(fs::exists(extensions / id));
    EXPECT_FALSE(fs::exists(extension_state_path(state, id)));
    EXPECT_EQ(load_extension_state(state, id), ExtensionState{}) << "a new install starts afresh";
    EXPECT_EQ(load_extension_state(state, other), changed) << "only the removed extension's state goes";
    // Removing an id that is already gone still succeeds.
    EXPECT_TRUE(installer.remove(id));
    write_file(dir / "profile" / "keep", "x");
    // ".." is refused as not an id, and the profile's other file is left in place.
    EXPECT_EQ(installer.remove(".."), std::unexpected(InstallError(InstallErrorKind::Refused, ".. is not an extension id")));
    EXPECT_TRUE(fs::exists(dir / "profile" / "keep"));
}

TEST_F(Installer, PruneKeepsListedFoldersAndPlainFiles) {
    const std::string listed = rsa().id();
    const std::string upper = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC";
    // Folders with a sub folder inside, so pruning has to delete whole trees: the listed id, 32
    // upper-case letters, an unlisted 32-letter id, staging and set-aside folders of the listed
    // id, and a plain name.
    for (const std::string& name : {listed, upper, std::string(32, 'b'), ".install-" + listed,
                                    ".replaced-" + listed, std::string("other")}) {
        fs::create_directories(extensions / name / "sub");
    }
    write_file(extensions / "note.txt", "x");
    fs::create_directory_symlink(dir / "profile", extensions / "link-to-profile");
    // The second listed id has no folder, and pruning goes ahead without it.
    const std::vector<domain::InstalledExtension> list = {
        {listed, "L", "1", "", std::nullopt, std::nullopt, true},
        {std::string(32, 'c'), "C", "1", "", std::nullopt, std::nullopt, false}};
    installer.prune(list);
    // Kept are the listed id, the upper-case name and the plain file; the unlisted id, the listed
    // id's .install- and .replaced- folders, "other" and the link go.
    std::vector<std::string> kept = {upper, listed, "note.txt"};
    std::ranges::sort(kept);
    EXPECT_EQ(names_in(extensions), kept);
    EXPECT_TRUE(fs::exists(dir / "profile"));

    // An empty list removes the listed id's folder as well.
    installer.prune({});
    EXPECT_EQ(names_in(extensions), std::vector<std::string>{"note.txt"});
    // Pruning a folder that does not exist goes through without error.
    FileExtensionInstaller(dir / "none", net::build_http_agent()).prune(list);
}

TEST_F(Installer, PruneBringsBackTheOnlyCopyOfAListedExtension) {
    // An update stopped (a crash, the power) after the working version was moved aside and
    // before the new one was moved in: the set-aside copy is all that is left of it.
    const std::string listed = rsa().id();
    const std::string unlisted = rsa(1).id();
    for (const std::string& id : {listed, unlisted}) {
        write_file(extensions / (".replaced-" + id) / "manifest.json", test::manifest_json("Old"));
        write_file(extensions / (".install-" + id) / "manifest.json", "half written");
    }
    // Only the first id is listed: its set-aside copy comes back as its folder, and both
    // half-written staging folders and the unlisted id's folders go.
    installer.prune(std::vector<domain::InstalledExtension>{{listed, "L", "1", "", std::nullopt, std::nullopt, true}});
    EXPECT_EQ(names_in(extensions), std::vector<std::string>{listed});
    EXPECT_EQ(read_file(extensions / listed / "manifest.json"), test::manifest_json("Old"));
}

TEST_F(Installer, OneInstallOfAnIdAtATimeAndPruningSparesItsWork) {
    const std::string id = rsa().id();
    const std::string other = rsa(1).id();
    const auto package = dir / "ext.crx";
    write_file(package, test::make_crx3(rsa(), test::make_zip({{"manifest.json", test::manifest_json("Mine")}})));
    const auto folder = dir / "unpacked";
    // The folder's key is key 0, so the folder source has the same id as the package.
    write_file(folder / "manifest.json",
               R"({"name":"Unpacked","version":"1","key":")" + base::base64_encode(rsa().public_der()) + R"("})");

    // Another window's install of the id is under way: its staging folder holds its work.
    fs::create_directories(extensions);
    auto running = InstallLock::take(extensions, id);
    ASSERT_TRUE(running) << running.error().message();
    // A second take of the same id fails even from the process that holds it.
    EXPECT_FALSE(InstallLock::take(extensions, id)) << "one holder at a time, in one process too";
    write_file(staging_folder(extensions, id) / "manifest.json", "half written");
    for (const auto& [kind, text] : {std::pair{InstallSource::Kind::Package, package.string()},
                                     std::pair{InstallSource::Kind::Folder, folder.string()}}) {
        // Both the package and the folder of that id are refused with the busy message while the
        // lock is held.
        EXPECT_EQ(install(kind, text), std::unexpected(std::string(kInstallBusyMessage)));
    }
    // The refused installs left the holder's staging work untouched.
    EXPECT_EQ(read_file(staging_folder(extensions, id) / "manifest.json"), "half written");

    // The start-up's pruning in a window that holds the profile lock: what that install
    // works on stays, a staging folder nobody works in goes.
    for (const std::string& name : {".replaced-" + id, id, ".install-" + other}) fs::create_directories(extensions / name);
    // The id is not listed, yet its folder, set-aside copy, staging folder and lock file stay
    // while its lock is held; the other id's staging folder goes.
    installer.prune({});
    std::vector<std::string> kept = {".install-" + id, ".install-" + id + ".lock", ".replaced-" + id, id};
    std::ranges::sort(kept);
    EXPECT_EQ(names_in(extensions), kept);

    // Once it is over the lock file is gone, and the next install or pruning goes ahead.
    running = std::unexpected(InstallError());
    EXPECT_FALSE(fs::exists(extensions / (".install-" + id + ".lock")));
    // With the lock released, the install goes ahead and leaves only the id's folder.
    auto installed = install(InstallSource::Kind::Package, package.string());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(names_in(extensions), std::vector<std::string>{id});
    installer.prune({});
    EXPECT_TRUE(names_in(extensions).empty());

    // A lock file left by an install that died is pruned; one in use is not.
    write_file(extensions / (".install-" + other + ".lock"), "");
    installer.prune({});
    EXPECT_TRUE(names_in(extensions).empty());
}

TEST_F(Installer, TwoInstallsOfOneIdAtOnceLeaveOneWholeVersion) {
    const std::string id = rsa().id();
    std::vector<test::ZipEntry> files = {{"manifest.json", test::manifest_json("Raced")}};
    // 200 files of 2000 bytes each, 400,000 bytes in all, give the two threads a longer install in
    // which to overlap.
    for (int i = 0; i < 200; ++i) {
        std::string name = std::to_string(i);
        name += ".js";
        files.push_back({std::move(name), std::string(2000, 'x')});
    }
    const auto package = dir / "ext.crx";
    write_file(package, test::make_crx3(rsa(), test::make_zip(files)));
    for (int round = 0; round < 5; ++round) {
        // One slot per thread; each thread writes only its own slot, and both are read only after
        // both joins.
        std::expected<domain::InstalledExtension, std::string> results[2];
        std::thread a([&] { results[0] = install(InstallSource::Kind::Package, package.string()); });
        std::thread b([&] { results[1] = install(InstallSource::Kind::Package, package.string()); });
        a.join();
        b.join();
        for (const auto& r : results) {
            // Each attempt either installs or is refused as busy, and no other error is accepted.
            EXPECT_TRUE(r || r.error() == kInstallBusyMessage) << r.error();
        }
        // At least one of the two installs goes through.
        EXPECT_TRUE(results[0] || results[1]);
        EXPECT_EQ(names_in(extensions), std::vector<std::string>{id});
        // 201 entries, the manifest and the 200 scripts with no folders, so the one version left
        // is whole.
        EXPECT_EQ(tree(extensions / id).size(), files.size());
    }
}

}  // namespace
}  // namespace sf::extensions
