// A damaged extension or user-script list at start: set aside, the window's list empty, and
// the installed extensions' and scripts' files kept, at this start and at the next ones
// while the copy is there to be restored.
#include <gtest/gtest.h>

#include "sf/application/extension_lists.hpp"
#include "sf/extensions/extension_installer.hpp"
#include "sf/extensions/extension_list_file.hpp"
#include "sf/extensions/user_script_files.hpp"
#include "sf/net/http.hpp"
#include "support/damaged_files.hpp"
#include "support/temp_dir.hpp"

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
    storage::StoreContext context() const {
        return storage::StoreContext{notices, nullptr, /*set_aside_on_load=*/true};
    }
    // The one set-aside copy of `name` in the profile folder.
    fs::path copy_of(const std::string& name) const {
        std::vector<fs::path> copies;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().starts_with(name + ".corrupt-")) copies.push_back(e.path());
        }
        EXPECT_EQ(copies.size(), 1u);
        return copies.empty() ? fs::path() : copies[0];
    }

    TempDir dir;
    std::shared_ptr<application::StoreNotices> notices = std::make_shared<application::StoreNotices>();
};

TEST(DamagedList, ExtensionsStartEmptyAndKeepTheirFiles) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        Profile p;
        const TempDir& profile = p.dir;
        const fs::path list = profile / "extensions.json";
        const fs::path installed = profile / "extensions" / kId / "manifest.json";
        write_file(installed, R"({"name":"A","version":"1","manifest_version":3})");
        damage(list, d);
        auto installer = std::make_shared<FileExtensionInstaller>(profile / "extensions", net::build_http_agent());
        for (int start = 0; start < 2; ++start) {
            auto service = application::ExtensionService::open(
                std::make_unique<FileExtensionRepository>(list, p.context()), installer, /*may_prune=*/true);
            ASSERT_TRUE(service) << service.error();
            EXPECT_TRUE(service->items().empty());
            EXPECT_TRUE(fs::exists(installed)) << "start " << start;
            EXPECT_EQ(p.notices->take().size(), start == 0 ? 1u : 0u);
        }
        const fs::path copy = p.copy_of("extensions.json");
        if (d.folder) {
            EXPECT_EQ(read_file(copy / "inside"), "kept");
        } else {
            EXPECT_EQ(read_file(copy), d.bytes);
        }
        // Once the copy is gone, unlisted files go again.
        fs::remove_all(copy);
        ASSERT_TRUE(application::ExtensionService::open(std::make_unique<FileExtensionRepository>(list, p.context()),
                                                        installer, true));
        EXPECT_FALSE(fs::exists(installed));
    }
}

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
        ASSERT_TRUE(service) << service.error();
        EXPECT_TRUE(service->items().empty());
        EXPECT_TRUE(fs::exists(code));
        EXPECT_EQ(p.notices->take().size(), 1u);
        p.copy_of("userscripts.json");
    }
}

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
