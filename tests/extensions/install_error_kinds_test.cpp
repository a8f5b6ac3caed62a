// The kind each extension and user-script install failure carries, so that the window can
// tell a package it refuses from one that came damaged, one that is not there, one that
// could not be fetched, and the system's own failure.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "package_builder.hpp"
#include "sf/extensions/extension_installer.hpp"
#include "sf/extensions/user_script_files.hpp"
#include "sf/storage/private_data.hpp"
#include "support/temp_dir.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
using application::InstallSource;
using test::TempDir;
using test::TestKey;
using test::write_file;

// Key index 0 is the extension each case means; index 1 stands for a different extension, as in
// the case where the store package is of another id.
const TestKey& rsa(int i = 0) { return TestKey::get(TestKey::Kind::Rsa, i); }

// A fetch that fails as the HTTP client does.
std::unexpected<net::http::Error> failure(net::http::ErrorKind kind, std::string text) {
    // Wrapping the error in std::unexpected lets it stand wherever a net::FetchResult is expected,
    // as the `store` and `answer` fields below take it.
    return std::unexpected(net::http::Error{.kind = kind, .message = std::move(text)});
}

// A fetch that answers every address with `body`, or fails with its error.
net::HttpFetch answering(net::FetchResult body) {
    // The address is ignored, so every request, whether the store query or a script download, gets
    // the same success body or the same error, and no case touches the network.
    return net::HttpFetch([body = std::move(body)](std::string_view) { return body; });
}

TEST(InstallErrorKinds, ExtensionInstalls) {
    // A zip holding only a manifest, shared by several package cases below.
    const std::string zip = test::make_zip({{"manifest.json", test::manifest_json("Ext")}});
    // The test expects a package built this way, with "sig" given to the proof, to be refused as a
    // bad signature.
    const std::string bad_signature = test::crx3_file(test::crx3_proof(rsa(), rsa().public_der(), "sig"), zip);
    std::vector<test::ZipEntry> many = {{"manifest.json", test::manifest_json("Many")}};
    for (int i = 0; i < 20; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        many.push_back({std::move(name), ""});
    }

    // One install attempt: the source kind, a builder that lays out the source in the case's temp
    // folder, the fetch answer and the kind of error the case expects.
    struct Case {
        const char* name;
        InstallSource::Kind source;
        // Makes what the source names in `dir` and gives its text; for the store, the id.
        std::function<std::string(const fs::path& dir)> make;
        // By default the fetch succeeds with an empty body; the "store has no such id" case shows
        // that an empty store answer reads as NotFound.
        net::FetchResult store = std::string();
        InstallErrorKind expected;
    };
    // Writes the bytes to p.crx in the temp folder and names that file as the package source.
    const auto package = [](std::string bytes) {
        return [bytes = std::move(bytes)](const fs::path& dir) {
            write_file(dir / "p.crx", bytes);
            return (dir / "p.crx").string();
        };
    };
    // Writes a folder whose only file is a manifest with the given text, and names that folder as
    // the source.
    const auto folder = [](std::string manifest) {
        return [manifest = std::move(manifest)](const fs::path& dir) {
            test::write_tree(dir / "unpacked", {{"manifest.json", manifest}});
            return (dir / "unpacked").string();
        };
    };
    // The store cases need no files; the builder ignores the folder and returns the id text as it
    // is.
    const auto id = [](std::string text) { return [text = std::move(text)](const fs::path&) { return text; }; };
    using Kind = InstallSource::Kind;
    // For a valid id, the store answer picks the kind: a timeout is Download, a refused redirect
    // is Refused, an empty body is NotFound, "<html>" is Damaged, and a package of key 1 is
    // Refused.
    const Case cases[] = {
        {"not an id", Kind::Store, id("not-an-id"), std::string(), InstallErrorKind::Refused},
        {"store unreachable", Kind::Store, id(rsa().id()), failure(net::http::ErrorKind::Timeout, "timeout"),
         InstallErrorKind::Download},
        {"store redirects to plain http", Kind::Store, id(rsa().id()),
         failure(net::http::ErrorKind::RedirectRefused, "redirect refused"), InstallErrorKind::Refused},
        {"store has no such id", Kind::Store, id(rsa().id()), std::string(), InstallErrorKind::NotFound},
        {"store answers no package", Kind::Store, id(rsa().id()), std::string("<html>"), InstallErrorKind::Damaged},
        {"store package of another id", Kind::Store, id(rsa().id()), test::make_crx3(rsa(1), zip), InstallErrorKind::Refused},
        {"no such package", Kind::Package, [](const fs::path& dir) { return (dir / "gone.crx").string(); }, std::string(),
         InstallErrorKind::NotFound},
        {"cut short", Kind::Package, package("Cr24\x03"), std::string(), InstallErrorKind::Damaged},
        {"cut archive", Kind::Package, package(test::make_crx3(rsa(), zip).substr(0, 400)), std::string(),
         InstallErrorKind::Damaged},
        {"bad signature", Kind::Package, package(bad_signature), std::string(), InstallErrorKind::Refused},
        {"unsupported version", Kind::Package, package(std::string("Cr24\x09\x00\x00\x00", 8) + zip), std::string(),
         InstallErrorKind::Refused},
        {"too many entries", Kind::Package, package(test::make_crx3(rsa(), test::make_zip(many))), std::string(),
         InstallErrorKind::Refused},
        {"no such folder", Kind::Folder, [](const fs::path& dir) { return (dir / "gone").string(); }, std::string(),
         InstallErrorKind::NotFound},
        {"folder without manifest", Kind::Folder,
         [](const fs::path& dir) {
             fs::create_directories(dir / "empty");
             return (dir / "empty").string();
         },
         std::string(), InstallErrorKind::NotFound},
        {"manifest that does not read", Kind::Folder, folder("{\"name\": "), std::string(), InstallErrorKind::Damaged},
        {"manifest without a name", Kind::Folder, folder("{}"), std::string(), InstallErrorKind::Damaged},
    };
    // Each case gets a fresh temp folder, so no earlier install or file can change its outcome.
    for (const Case& c : cases) {
        const TempDir dir;
        // The limits allow 1 << 20 = 1048576 bytes and 10 entries; in installer_test the same pair
        // is bytes first, then entries.
        FileExtensionInstaller installer{dir / "extensions", answering(c.store), "https://store.example",
                                         UnpackLimits{std::uint64_t{1} << 20, 10}};
        // `make` runs before the install, so the package or folder exists, or is missing on
        // purpose, when the installer looks.
        auto installed = installer.install(InstallSource{c.source, c.make(dir.path())});
        // ASSERT stops the test at the first case that installs, naming it, since
        // `installed.error()` would not hold an error then.
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error().kind(), c.expected) << c.name << ": " << installed.error().message();
    }
}

// Holding the install lock for the id that the folder would get makes the installer refuse with
// the busy message.
TEST(InstallErrorKinds, AnInstallOfAnIdUnderWayRefusesASecond) {
    const TempDir dir;
    test::write_tree(dir / "unpacked", {{"manifest.json", test::manifest_json("Ext")}});
    FileExtensionInstaller installer{dir / "extensions", answering(std::string()), "https://store.example"};
    // The lock is taken inside the extensions folder, so that folder is made first.
    fs::create_directories(dir / "extensions");
    // The id is the one a keyless folder gets, from its canonical path, so it matches what the
    // installer will derive.
    auto held = InstallLock::take(dir / "extensions", unpacked_extension_id(fs::canonical(dir / "unpacked")));
    // `held` lives to the end of the test, so the lock is still held during the second install.
    ASSERT_TRUE(held) << held.error().message();
    auto second = installer.install(InstallSource{InstallSource::Kind::Folder, (dir / "unpacked").string()});
    ASSERT_FALSE(second);
    // Checks the whole error, both its kind and its exact message, not the kind alone.
    EXPECT_EQ(second.error(), InstallError(InstallErrorKind::Refused, std::string(kInstallBusyMessage)));
}

TEST(InstallErrorKinds, UserScriptInstalls) {
    // The header opens a script block with a name and namespace but does not close it; each case
    // adds its own rest.
    const std::string header = "// ==UserScript==\n// @name K\n// @namespace example\n";
    const struct {
        const char* name;
        std::string address;
        net::FetchResult answer;
        InstallErrorKind expected;
    } cases[] = {
        {"not an address", "scripts.example/a.user.js", std::string(), InstallErrorKind::Refused},
        {"plain http elsewhere", "http://scripts.example/a.user.js", std::string(), InstallErrorKind::Refused},
        {"unreachable", "https://scripts.example/a.user.js", failure(net::http::ErrorKind::Status, "http status: 404"),
         InstallErrorKind::Download},
        {"redirected to plain http", "https://scripts.example/a.user.js",
         failure(net::http::ErrorKind::RedirectRefused, "redirect refused"), InstallErrorKind::Refused},
        {"not UTF-8", "https://scripts.example/a.user.js", std::string("\xff\xfe"), InstallErrorKind::Damaged},
        {"no header", "https://scripts.example/a.user.js", std::string("alert(1);"), InstallErrorKind::Damaged},
        {"code that breaks out", "https://scripts.example/a.user.js",
         header + "// @match https://example.com/*\n// ==/UserScript==\n});\n(function () {\n", InstallErrorKind::Damaged},
        {"runs on no page", "https://scripts.example/a.user.js", header + "// ==/UserScript==\n", InstallErrorKind::Refused},
        {"an http require", "https://scripts.example/a.user.js",
         header + "// @match https://example.com/*\n// @require http://cdn.example/lib.js\n// ==/UserScript==\n",
         InstallErrorKind::Refused},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        // A fresh temp folder and a fetch that gives each case's answer to any address.
        FileUserScriptInstaller installer{dir / "userscripts", answering(c.answer)};
        auto installed = installer.install(c.address);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error().kind(), c.expected) << c.name << ": " << installed.error().message();
    }
}

// The private installer takes both an extension source and a script address, and refuses each with
// the same error.
TEST(InstallErrorKinds, APrivateWindowRefusesInstalls) {
    storage::PrivateInstaller installer;
    const InstallError refused(InstallErrorKind::Refused, std::string(storage::kNotInPrivateWindow));
    EXPECT_EQ(installer.install(InstallSource{InstallSource::Kind::Store, "x"}).error(), refused);
    // Passing a string_view selects the user-script form of install rather than the InstallSource
    // form.
    EXPECT_EQ(installer.install(std::string_view("https://scripts.example/a.user.js")).error(), refused);
}

}  // namespace
}  // namespace sf::extensions
