// A damaged extension or user-script list at start: set aside, the window's list empty, and
// the installed extensions' and scripts' files kept, at this start and at the next ones
// while the copy is there to be restored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "sf/application/extension_lists.hpp"
#include "sf/extensions/data_labels.hpp"
#include "sf/extensions/extension_installer.hpp"
#include "sf/extensions/extension_list_file.hpp"
#include "sf/extensions/user_script_files.hpp"
#include "sf/net/http.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"
#include "application/list_fakes.hpp"

namespace sf::extensions {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::damage;
using test::Damage;
using test::damages;
using test::write_file;

const std::string kId = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

const std::vector<Damage> kDamages = damages(R"({"extensions":[{"id":")");

// A profile folder with the notices of its window.
struct Profile {
    // Builds the store context the repositories below are given. It shares this profile's
    // `notices` so the test can take what the stores report, and turns on setting aside on load.
    // Without this context (see WithoutSettingAsideTheDamageIsTheLoadsError), a damaged list is
    // the load's error instead.
    storage::StoreContext context() const {
        storage::StoreContext context{notices, nullptr, /*set_aside_on_load=*/true};
        context.label = data_labels({}, {});
        return context;
    }
    // The one set-aside copy of `name` in the profile folder.
    fs::path copy_of(const std::string& name) const {
        // Copies are matched by prefix, so any suffix after ".corrupt-" counts. For example,
        // "extensions.json.corrupt-" followed by anything matches for the name "extensions.json".
        // The count is an EXPECT, not an ASSERT: a wrong count fails the test but still returns,
        // giving an empty path when nothing matched.
        std::vector<fs::path> copies;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().starts_with(name + ".corrupt-")) copies.push_back(e.path());
        }
        EXPECT_EQ(copies.size(), 1u);
        return copies.empty() ? fs::path() : copies[0];
    }

    // Each Profile gets a fresh folder, so every damage in a loop starts from nothing.
    TempDir dir;
    // One notice sink shared by every context this profile hands out. `take()` drains it, so each
    // count below covers only what was posted since the previous take.
    std::shared_ptr<application::StoreNotices> notices = std::make_shared<application::StoreNotices>();
};

// Each damage is tried over two starts of the same folder. The first start sets the list aside and
// posts one notice. The second start posts nothing but still must not prune, because the set-aside
// copy is still there.
TEST(DamagedList, ExtensionsStartEmptyAndKeepTheirFiles) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        Profile p;
        const TempDir& profile = p.dir;
        const fs::path list = profile / "extensions.json";
        const fs::path installed = profile / "extensions" / kId / "manifest.json";
        write_file(installed, R"({"name":"A","version":"1","manifest_version":3})");
        damage(list, d);
        // One installer serves both starts and the final open, so only the list and the copy
        // differ between them.
        auto installer = std::make_shared<FileExtensionInstaller>(profile / "extensions", net::build_http_agent());
        for (int start = 0; start < 2; ++start) {
            auto service = application::ExtensionService::open(
                std::make_unique<FileExtensionRepository>(list, p.context()), installer, /*may_prune=*/true);
            // A list that was set aside is not an unread list: `unread()` stays empty. If the
            // check fails, the streamed message prints the reason.
            EXPECT_FALSE(service.unread()) << *service.unread();
            EXPECT_TRUE(service.items().empty());
            EXPECT_TRUE(fs::exists(installed)) << "start " << start;
            // Only the start that actually sets the list aside posts a notice: 1 on start 0, then
            // 0 on start 1.
            EXPECT_EQ(p.notices->take().size(), start == 0 ? 1u : 0u);
        }
        const fs::path copy = p.copy_of("extensions.json");
        // A folder damage puts a folder where the list belongs. Its set-aside copy is that folder,
        // still holding its "inside" file with the text "kept".
        if (d.folder) {
            EXPECT_EQ(read_file(copy / "inside"), "kept");
        } else {
            // Any other damage is kept byte for byte in the copy.
            EXPECT_EQ(read_file(copy), d.bytes);
        }
        // Once the copy is gone, unlisted files go again.
        fs::remove_all(copy);
        (void)application::ExtensionService::open(std::make_unique<FileExtensionRepository>(list, p.context()),
                                                  installer, true);
        // With no set-aside copy left to restore, this open prunes the unlisted extension folder.
        EXPECT_FALSE(fs::exists(installed));
    }
}

// This is the same check for user scripts, over a single start. The repository is also given the
// scripts folder, and the code file sits where `user_script_path` puts id hello-1.
TEST(DamagedList, UserScriptsStartEmptyAndKeepTheirFiles) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        Profile p;
        const TempDir& profile = p.dir;
        const fs::path list = profile / "userscripts.json";
        const fs::path code = user_script_path(profile / "userscripts", "hello-1");
        write_file(code, "// ==UserScript==\n// @name Hello\n// @match *://*/*\n// ==/UserScript==\n");
        damage(list, d);
        auto installer = std::make_shared<FileUserScriptInstaller>(profile / "userscripts", net::build_http_agent());
        auto service = application::UserScriptService::open(
            std::make_unique<FileUserScriptRepository>(list, profile / "userscripts", p.context()), installer, true);
        // As with extensions, a list that was set aside leaves `unread()` empty and the code file
        // in place.
        EXPECT_FALSE(service.unread()) << *service.unread();
        EXPECT_TRUE(service.items().empty());
        EXPECT_TRUE(fs::exists(code));
        EXPECT_EQ(p.notices->take().size(), 1u);
        // Called only for its own expectation that exactly one copy of the list exists; the
        // returned path is not needed.
        p.copy_of("userscripts.json");
    }
}

// Opened without a context, the repository does not set anything aside. The load fails with a
// message that starts with the list's path and ": ", and the damaged bytes ("{") stay in place.
TEST(DamagedList, WithoutSettingAsideTheDamageIsTheLoadsError) {
    TempDir profile;
    write_file(profile / "extensions.json", "{");
    const auto loaded = FileExtensionRepository(profile / "extensions.json").load();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message().starts_with((profile / "extensions.json").string() + ": "));
    EXPECT_EQ(read_file(profile / "extensions.json"), "{");
}

}  // namespace
}  // namespace sf::extensions

namespace sf::extensions {
namespace {

// A complete script with a header and one line of code, used as the code of hello-1.
const std::string kScript = "// ==UserScript==\n// @name Hello\n// @match *://*/*\n// ==/UserScript==\nhello();\n";
// The code of other-2. It is read back unchanged after each start to show that pruning spared it.
const std::string kOther = "// ==UserScript==\n// @name Other\n// @match *://*/*\n// ==/UserScript==\nother();\n";

// Gives only the permission and special bits of `path`. A failed stat is reported as a test
// failure, and the zeroed struct then yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The bytes of a file made unreadable by the test, read back as they are.
std::string bytes_of_unreadable(const fs::path& path) {
    ::chmod(path.c_str(), 0600);
    // Reading needs the owner's read bit, so the mode is opened to 0600 first and then put back to
    // 0. Callers check `mode_of` afterwards and expect 0 again.
    std::string bytes = read_file(path);
    ::chmod(path.c_str(), 0);
    return bytes;
}

// A list file that cannot be read: the window starts with the list empty and is told which
// file and why; nothing is pruned, and an install is refused rather than written over it.
TEST(UnreadableList, StartsEmptyToldAndIsNeverWrittenOver) {
    // Both lists hold valid text behind mode 000. This separates "cannot be read" from "damaged":
    // nothing is set aside here.
    Profile p;
    const fs::path extensions_list = p.dir / "extensions.json";
    const fs::path scripts_list = p.dir / "userscripts.json";
    const fs::path installed = p.dir / "extensions" / kId / "manifest.json";
    const fs::path code = user_script_path(p.dir / "userscripts", "hello-1");
    write_file(installed, R"({"name":"A","version":"1","manifest_version":3})");
    write_file(code, kScript);
    const std::string extensions_text = R"({"extensions":[{"id":")" + kId + R"(","name":"A","version":"1","enabled":true}]})";
    const std::string scripts_text = R"({"scripts":[{"id":"hello-1","source_url":"https://a.test/h.user.js","enabled":true}]})";
    // The unreadable damage is built from a well-formed list naming kId, so the bytes compared at
    // the end are exactly this text.
    damage(extensions_list, test::unreadable(extensions_text));
    damage(scripts_list, test::unreadable(scripts_text));

    // `no_override` is kept alive for the whole test. `works()` checks whether a mode-000 file
    // really cannot be read here; if it can, the test is skipped rather than run on a false
    // premise.
    const test::NoFileOverride no_override;
    if (!test::NoFileOverride::works(extensions_list)) GTEST_SKIP() << "a mode 000 file is read anyway here";
    auto extensions = application::ExtensionService::open(
        std::make_unique<FileExtensionRepository>(extensions_list, p.context()),
        std::make_shared<FileExtensionInstaller>(p.dir / "extensions", net::build_http_agent()), true);
    auto scripts = application::UserScriptService::open(
        std::make_unique<FileUserScriptRepository>(scripts_list, p.dir / "userscripts", p.context()),
        std::make_shared<FileUserScriptInstaller>(p.dir / "userscripts", net::build_http_agent()), true);
    EXPECT_TRUE(extensions.items().empty());
    EXPECT_TRUE(scripts.items().empty());
    // `unread()` carries the list's path, ": ", and the OS error text, for example
    // ".../extensions.json: Permission denied (os error 13)".
    EXPECT_EQ(extensions.unread(), extensions_list.string() + ": Permission denied (os error 13)");
    EXPECT_EQ(scripts.unread(), scripts_list.string() + ": Permission denied (os error 13)");
    // One notice per list, in the order the two services were opened: extensions first, then
    // scripts.
    const auto notices = p.notices->take();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "List of extensions: " + extensions_list.string() +
                              " cannot be read (Permission denied (os error 13)); the window starts without it "
                              "and does not write over it.");
    EXPECT_TRUE(notices[1].starts_with("List of user scripts: " + scripts_list.string() + " cannot be read (Permission denied"))
        << notices[1];
    // Every installed file stays: the unread list may name it.
    EXPECT_TRUE(fs::exists(installed));
    EXPECT_TRUE(fs::exists(code));

    test::FakeExtensionEngine engine;
    // A second extension with a 32-letter id distinct from kId. Adding it would require rewriting
    // the unreadable list.
    domain::InstalledExtension other{std::string(32, 'b'), "B", "1", "", std::nullopt, std::nullopt, true};
    // The add is refused with the read error rather than saving a list that would drop the entries
    // it could not read.
    auto refused = extensions.add_installed(other, engine);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("Permission denied (os error 13)"), std::string::npos);
    // The script list refuses an add the same way; only the failure is checked here.
    EXPECT_FALSE(scripts.add_installed(domain::UserScript{"other-2", {}, "https://a.test/o.user.js", true}, engine));
    // The refusals left both files untouched: same bytes, and mode still 0 after
    // `bytes_of_unreadable` restores it.
    EXPECT_EQ(bytes_of_unreadable(extensions_list), extensions_text);
    EXPECT_EQ(bytes_of_unreadable(scripts_list), scripts_text);
    EXPECT_EQ(mode_of(extensions_list), 0u);
    EXPECT_EQ(mode_of(scripts_list), 0u);
    // Refused adds post no further notices; the user was already told at open.
    EXPECT_EQ(p.notices->take().size(), 0u);
}

// A listed script's code file of every damage: kept (set aside, or where it cannot be read
// left where it is with the script listed as damaged), the user told, and only the files
// that no listed script names are removed. A file cut short inside its header, after its
// @name, would otherwise read as a script.
TEST(DamagedUserScriptCode, IsKeptToldAndNeverPruned) {
    // The list names two scripts: hello-1, whose code is damaged below, and other-2, whose code
    // stays intact.
    const std::string list_text = R"({"scripts":[{"id":"hello-1","source_url":"https://a.test/h.user.js","enabled":true},)"
                                  R"({"id":"other-2","source_url":"https://a.test/o.user.js","enabled":true}]})";
    // The damages applied to hello-1's code, built from a header cut inside "@name" and from the
    // full script.
    std::vector<Damage> every = test::every_damage("// ==UserScript==\n// @na", kScript);
    every.push_back({"cut short in the header after its name", "// ==UserScript==\n// @name Hello\n// @match *://*/*\n// @gr"});
    for (const Damage& d : every) {
        SCOPED_TRACE(d.name);
        Profile p;
        const fs::path folder = p.dir / "userscripts";
        const fs::path code = user_script_path(folder, "hello-1");
        write_file(p.dir / "userscripts.json", list_text);
        write_file(user_script_path(folder, "other-2"), kOther);
        write_file(folder / "notes.txt", "no script names this");
        damage(code, d);
        // The override is set up only for unreadable damages, and it lives across both starts.
        // `emplace` comes before `works()`, so the check runs with the override active.
        std::optional<test::NoFileOverride> no_override;
        if (d.unreadable) {
            no_override.emplace();
            if (!test::NoFileOverride::works(code)) GTEST_SKIP() << "a mode 000 file is read anyway here";
        }
        auto installer = std::make_shared<FileUserScriptInstaller>(folder, net::build_http_agent());
        // Two starts: the damage is handled and reported on the first start only, yet nothing
        // listed is pruned on either.
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            auto service = application::UserScriptService::open(
                std::make_unique<FileUserScriptRepository>(p.dir / "userscripts.json", folder, p.context()), installer,
                true);
            EXPECT_FALSE(service.unread());
            std::vector<std::string> ids;
            // Each entry is recorded as its id plus " damaged" when the service flags it. This
            // lets one vector comparison check both order and state.
            for (const auto& s : service.items()) ids.push_back(s.id + (s.damage ? " damaged" : ""));
            // Unreadable code stays in place, so hello-1 stays listed but marked damaged. Code
            // that was set aside drops hello-1 from the items, leaving only other-2.
            const std::vector<std::string> expected =
                d.unreadable ? std::vector<std::string>{"hello-1 damaged", "other-2"} : std::vector<std::string>{"other-2"};
            EXPECT_EQ(ids, expected);
            EXPECT_EQ(read_file(user_script_path(folder, "other-2")), kOther);
            // Pruning still runs on the first start: a damaged code file does not stop unlisted
            // files from going, unlike a damaged list.
            EXPECT_FALSE(fs::exists(folder / "notes.txt"));
            const auto notices = p.notices->take();
            // The second start must be silent. The streamed `notices[0]` is only evaluated when
            // the check fails, which means the vector is not empty.
            if (start == 1) {
                EXPECT_TRUE(notices.empty()) << notices[0];
                continue;
            }
            ASSERT_FALSE(notices.empty());
            // The notice's tail depends on the damage: unreadable gives " cannot be read (", a
            // folder gives " is a folder", and anything else gives " is damaged (".
            const std::string what = d.unreadable ? " cannot be read (" : d.folder ? " is a folder" : " is damaged (";
            EXPECT_TRUE(notices[0].starts_with("Code of the user script hello-1: " + code.string() + what)) << notices[0];
            // Code that was set aside adds a second notice telling the user where to reinstall
            // hello-1 from. Unreadable code, left in place, gets no such notice.
            if (!d.unreadable) {
                ASSERT_EQ(notices.size(), 2u);
                EXPECT_EQ(notices[1],
                          "The user script hello-1 does not run until it is installed again from https://a.test/h.user.js.");
            }
        }
        // Unreadable code is never moved: it keeps mode 000 and its bytes, so there is no copy to
        // look for.
        if (d.unreadable) {
            EXPECT_EQ(mode_of(code), 0u);
            EXPECT_EQ(bytes_of_unreadable(code), d.bytes);
            continue;
        }
        // Same search as `copy_of`, but in the scripts folder and under the code file's name.
        std::vector<fs::path> copies;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename().string().starts_with("hello-1.user.js.corrupt-")) copies.push_back(e.path());
        }
        // Exactly one copy after two starts: the second start does not set anything aside again.
        ASSERT_EQ(copies.size(), 1u);
        if (d.folder) {
            EXPECT_EQ(read_file(copies[0] / "inside"), "kept");
        } else {
            EXPECT_EQ(read_file(copies[0]), d.bytes);
        }
    }
}

}  // namespace
}  // namespace sf::extensions

namespace sf::extensions {
namespace {

// An entry whose id is not an extension's: nothing of it runs, but the folder it names stays
// (and, while the entry is there, every unlisted folder, as any may be its), the user hears
// of it once, and saves of the list keep the entry for the user to repair.
TEST(DamagedListEntry, OfAnExtensionKeepsItsFolderAndStaysInTheList) {
    // The list has one good entry (kId) and one entry whose id the service rejects, each with a
    // folder on disk, plus one folder no entry names.
    Profile p;
    const std::string bad = std::string(32, 'z');  // letters after p
    const fs::path list = p.dir / "extensions.json";
    write_file(list, R"({"extensions":[{"id":")" + kId + R"(","name":"A","version":"1","enabled":true},)"
                     R"({"id":")" + bad + R"(","name":"G","version":"2","enabled":true}]})");
    const fs::path named = p.dir / "extensions" / bad / "manifest.json";
    // This folder is not listed. While the damaged entry exists it must survive, since it might
    // belong to that entry.
    const fs::path unlisted = p.dir / "extensions" / std::string(32, 'b') / "manifest.json";
    write_file(named, R"({"name":"G","version":"2","manifest_version":3})");
    write_file(unlisted, R"({"name":"B","version":"1","manifest_version":3})");
    write_file(p.dir / "extensions" / kId / "manifest.json", R"({"name":"A","version":"1","manifest_version":3})");
    auto installer = std::make_shared<FileExtensionInstaller>(p.dir / "extensions", net::build_http_agent());
    // Two starts show the damaged entry is reported once but kept on every start.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto service = application::ExtensionService::open(std::make_unique<FileExtensionRepository>(list, p.context()),
                                                           installer, /*may_prune=*/true);
        ASSERT_EQ(service.items().size(), 1u);
        EXPECT_EQ(service.items()[0].id, kId);
        // Only the good entry runs. The damaged one is reported as its raw id with its name.
        EXPECT_EQ(service.damaged(), (std::vector<application::DamagedEntry>{{bad, "G"}}));
        EXPECT_TRUE(fs::exists(named));
        EXPECT_TRUE(fs::exists(unlisted));
        const auto notices = p.notices->take();
        if (start == 0) {
            EXPECT_EQ(notices, std::vector<std::string>{"List of extensions: the entry for G in " + list.string() +
                                                        " is damaged (\"" + bad +
                                                        "\" is not an extension id); it does not run, and its files are "
                                                        "kept."});
        } else {
            EXPECT_TRUE(notices.empty());
        }
        test::FakeExtensionEngine engine;
        // Toggling kId forces a save on each start (disable on start 0, enable on start 1). After
        // each save the damaged entry must still be in the file with its id, name and version in
        // that order.
        ASSERT_TRUE(service.set_enabled(kId, start == 1, engine));
        EXPECT_NE(read_file(list).find(R"({"id":")" + bad + R"(","name":"G","version":"2")"), std::string::npos)
            << read_file(list);
    }
}

// Here the damaged entry's id "Hello World" is not a user script id. Its code file under that name
// must be left as written.
TEST(DamagedListEntry, OfAUserScriptKeepsItsCodeAndStaysInTheList) {
    Profile p;
    const fs::path list = p.dir / "userscripts.json";
    const fs::path folder = p.dir / "userscripts";
    write_file(list, R"({"scripts":[{"id":"hello-1","source_url":"https://a.test/h.user.js","enabled":true},)"
                     R"({"id":"Hello World","source_url":"https://a.test/w.user.js","enabled":true}]})");
    write_file(user_script_path(folder, "hello-1"), kScript);
    const fs::path named = folder / "Hello World.user.js";
    write_file(named, kOther);
    auto installer = std::make_shared<FileUserScriptInstaller>(folder, net::build_http_agent());
    auto service = application::UserScriptService::open(
        std::make_unique<FileUserScriptRepository>(list, folder, p.context()), installer, true);
    ASSERT_EQ(service.items().size(), 1u);
    // For scripts, the damaged entry is reported as its id and source URL, and the notice names it
    // by that URL.
    EXPECT_EQ(service.damaged(),
              (std::vector<application::DamagedEntry>{{"Hello World", "https://a.test/w.user.js"}}));
    EXPECT_EQ(read_file(named), kOther);
    EXPECT_EQ(p.notices->take(),
              std::vector<std::string>{"List of user scripts: the entry for https://a.test/w.user.js in " + list.string() +
                                       " is damaged (\"Hello World\" is not a user script id); it does not run, and "
                                       "its files are kept."});
    test::FakeExtensionEngine engine;
    // Disabling hello-1 saves the list. The damaged entry must come back out exactly as it was
    // written, enabled flag included.
    ASSERT_TRUE(service.set_enabled("hello-1", false, engine));
    EXPECT_NE(read_file(list).find(R"({"id":"Hello World","source_url":"https://a.test/w.user.js","enabled":true})"),
              std::string::npos)
        << read_file(list);
}

}  // namespace
}  // namespace sf::extensions
