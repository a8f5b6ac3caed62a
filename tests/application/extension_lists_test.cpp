#include "sf/application/extension_lists.hpp"

#include <gtest/gtest.h>

#include "application/list_fakes.hpp"

using sf::application::ExtensionService;
using sf::application::UserScriptService;
using sf::base::RepositoryError;
using sf::domain::InstalledExtension;
using sf::domain::UserScript;

namespace {

InstalledExtension ext(const std::string& letter, bool enabled = true) {
    InstalledExtension e;
    e.id = std::string(32, letter[0]);
    e.name = "Extension " + letter;
    e.version = "1.0";
    e.enabled = enabled;
    return e;
}

std::vector<std::string> ids(const std::vector<InstalledExtension>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id.substr(0, 1) + (e.enabled ? "" : "-off"));
    return out;
}

// One profile's list file with the windows opened on it.
struct Profile {
    std::shared_ptr<sf::test::ListFile<InstalledExtension>> file = std::make_shared<sf::test::ListFile<InstalledExtension>>();
    std::shared_ptr<sf::test::FakeExtensionInstaller> installer = std::make_shared<sf::test::FakeExtensionInstaller>();
    sf::test::FakeExtensionEngine engine;

    ExtensionService open(bool holds_lock = true) {
        return ExtensionService::open(std::make_unique<sf::test::FakeExtensionRepository>(file), installer, holds_lock);
    }
};

}  // namespace

TEST(ExtensionService, OpenLoadsAndPrunesOnlyInTheWindowWithTheLock) {
    Profile p;
    p.file->items = {ext("a"), ext("b")};
    auto first = p.open(true);
    EXPECT_EQ(ids(first.items()), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(p.installer->pruned.size(), 1u);
    EXPECT_EQ(p.installer->pruned[0], p.file->items);

    auto second = p.open(false);
    EXPECT_EQ(p.installer->pruned.size(), 1u);

    // A list that cannot be read starts the window without it, and prunes nothing.
    p.file->load_error = RepositoryError("/p/extensions.json: expected value at line 1 column 1");
    auto unread = ExtensionService::open(std::make_unique<sf::test::FakeExtensionRepository>(p.file), p.installer, true);
    EXPECT_TRUE(unread.items().empty());
    EXPECT_EQ(unread.unread(), "/p/extensions.json: expected value at line 1 column 1");
    EXPECT_EQ(p.installer->pruned.size(), 1u);
}

// While the list file could not be read, nothing this window does is written over it: an
// install is refused with the reason, the file is neither loaded again nor saved.
TEST(ExtensionService, AListThatCouldNotBeReadIsNeverWrittenOver) {
    Profile p;
    p.file->items = {ext("a")};
    p.file->load_error = RepositoryError("/p/extensions.json: Permission denied (os error 13)");
    auto s = p.open();
    p.file->load_error.reset();  // readable again later: still not written in this window
    const int loads = p.file->loads;
    auto refused = s.add_installed(ext("b"), p.engine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), sf::base::ErrorKind::Refused);
    EXPECT_EQ(refused.error().message(), s.refusal());
    EXPECT_NE(s.refusal().find("/p/extensions.json: Permission denied (os error 13)"), std::string::npos);
    EXPECT_TRUE(s.items().empty());
    EXPECT_TRUE(s.set_enabled(std::string(32, 'a'), false, p.engine));
    EXPECT_TRUE(s.remove(std::string(32, 'a'), p.engine));
    EXPECT_EQ(p.file->loads, loads);
    EXPECT_EQ(p.file->saves, 0);
    EXPECT_EQ(p.file->items, std::vector<InstalledExtension>{ext("a")});
    EXPECT_TRUE(p.installer->removed.empty());
    EXPECT_TRUE(p.installer->pruned.empty());
}

TEST(ExtensionService, SetEnabledWritesOnlyRealChanges) {
    Profile p;
    p.file->items = {ext("a"), ext("b", false)};
    auto s = p.open();

    ASSERT_TRUE(s.set_enabled(std::string(32, 'b'), false, p.engine));  // already off
    ASSERT_TRUE(s.set_enabled(std::string(32, 'z'), false, p.engine));  // unknown
    EXPECT_EQ(p.file->saves, 0);
    EXPECT_TRUE(p.engine.extension_lists.empty());

    ASSERT_TRUE(s.set_enabled(std::string(32, 'a'), false, p.engine));
    EXPECT_EQ(ids(s.items()), (std::vector<std::string>{"a-off", "b-off"}));
    ASSERT_EQ(p.engine.extension_lists.size(), 1u);
    EXPECT_EQ(p.engine.extension_lists[0], s.items());
    EXPECT_EQ(ids(p.file->items), (std::vector<std::string>{"a-off", "b-off"}));

    // A failed save is reported; the change stays in the window.
    p.file->save_error = RepositoryError("disk full");
    auto failed = s.set_enabled(std::string(32, 'b'), true, p.engine);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "disk full");
    EXPECT_EQ(ids(s.items()), (std::vector<std::string>{"a-off", "b"}));
}

TEST(ExtensionService, WindowsOfOneProfileKeepEachOthersChanges) {
    Profile p;
    p.file->items = {ext("a"), ext("b")};
    auto first = p.open(true);
    auto second = p.open(false);

    // The second window installs c; the first, which never saw c, then disables a and
    // removes b. The file keeps c.
    ASSERT_TRUE(second.add_installed(ext("c"), p.engine));
    ASSERT_TRUE(first.set_enabled(std::string(32, 'a'), false, p.engine));
    ASSERT_TRUE(first.remove(std::string(32, 'b'), p.engine));
    EXPECT_EQ(ids(p.file->items), (std::vector<std::string>{"a-off", "c"}));
    EXPECT_EQ(p.installer->removed, std::vector<std::string>{std::string(32, 'b')});
    // Each window's own list stays as it was until it starts again.
    EXPECT_EQ(ids(first.items()), (std::vector<std::string>{"a-off"}));
    EXPECT_EQ(ids(second.items()), (std::vector<std::string>{"a", "b", "c"}));

    // Enabling something another window has removed does not bring it back.
    ASSERT_TRUE(second.set_enabled(std::string(32, 'b'), false, p.engine));
    EXPECT_EQ(ids(p.file->items), (std::vector<std::string>{"a-off", "c"}));

    // The next start of a window with the lock prunes against the file, which has c.
    auto third = p.open(true);
    EXPECT_EQ(ids(p.installer->pruned.back()), (std::vector<std::string>{"a-off", "c"}));
}

TEST(ExtensionService, RemoveDeletesFilesOnlyAfterASuccessfulSave) {
    Profile p;
    p.file->items = {ext("a"), ext("b")};
    auto s = p.open();

    ASSERT_TRUE(s.remove(std::string(32, 'z'), p.engine));
    EXPECT_EQ(p.file->saves, 0);

    p.file->save_error = RepositoryError("/p/extensions.json: No space left on device (os error 28)");
    auto failed = s.remove(std::string(32, 'a'), p.engine);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "/p/extensions.json: No space left on device (os error 28)");
    EXPECT_EQ(ids(s.items()), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(p.installer->removed.empty());
    EXPECT_EQ(ids(p.engine.extension_lists.back()), (std::vector<std::string>{"b"}));

    // A file that cannot be read is not overwritten and nothing is deleted.
    p.file->save_error.reset();
    p.file->load_error = RepositoryError("/p/extensions.json: missing field `id` at line 1 column 9");
    auto unreadable = s.remove(std::string(32, 'b'), p.engine);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(p.file->saves, 0);
    EXPECT_TRUE(p.installer->removed.empty());

    p = Profile{};
    p.file->items = {ext("b")};
    p.installer->remove_error = "/p/extensions/bbbb: Directory not empty (os error 39)";
    auto t = p.open();
    auto folder_failed = t.remove(std::string(32, 'b'), p.engine);
    ASSERT_FALSE(folder_failed);
    EXPECT_EQ(folder_failed.error(), "/p/extensions/bbbb: Directory not empty (os error 39)");
    EXPECT_TRUE(p.file->items.empty());
}

// A change whose save failed (a full disk) stays owed: the next save, or the window's
// retry, applies the owed changes in order to what the file holds then, so that another
// window's change made meanwhile stays; a removed item's files go once that has landed.
TEST(ExtensionService, AChangeWhoseSaveFailedIsOwedUntilASaveLands) {
    Profile p;
    p.file->items = {ext("a"), ext("b")};
    auto s = p.open();
    p.file->save_error = RepositoryError("/p/extensions.json: No space left on device (os error 28)");
    EXPECT_FALSE(s.set_enabled(std::string(32, 'a'), false, p.engine));
    EXPECT_FALSE(s.remove(std::string(32, 'b'), p.engine));
    EXPECT_TRUE(s.owes());
    EXPECT_EQ(ids(s.items()), (std::vector<std::string>{"a-off"}));
    EXPECT_TRUE(p.installer->removed.empty());

    p.file->items.push_back(ext("c"));  // installed meanwhile by another window
    auto still = s.save_owed();
    ASSERT_FALSE(still);
    EXPECT_EQ(still.error(), "/p/extensions.json: No space left on device (os error 28)");
    EXPECT_TRUE(s.owes());

    p.file->save_error.reset();
    ASSERT_TRUE(s.save_owed());
    EXPECT_FALSE(s.owes());
    EXPECT_EQ(ids(p.file->items), (std::vector<std::string>{"a-off", "c"}));
    EXPECT_EQ(p.installer->removed, std::vector<std::string>{std::string(32, 'b')});
    const int saves = p.file->saves;
    ASSERT_TRUE(s.save_owed());
    EXPECT_EQ(p.file->saves, saves) << "nothing is owed any more";

    // A later change lands the owed ones with it.
    p.file->save_error = RepositoryError("/p/extensions.json: No space left on device (os error 28)");
    EXPECT_FALSE(s.set_enabled(std::string(32, 'a'), true, p.engine));
    p.file->save_error.reset();
    ASSERT_TRUE(s.add_installed(ext("d"), p.engine));
    EXPECT_FALSE(s.owes());
    EXPECT_EQ(ids(p.file->items), (std::vector<std::string>{"a", "c", "d"}));
}

// An item removed while the list could not be written, then installed again before the
// removal landed, keeps its files: they are the new install's.
TEST(ExtensionService, ARemovalOwedDoesNotDeleteAReinstall) {
    Profile p;
    p.file->items = {ext("a")};
    auto s = p.open();
    p.file->save_error = RepositoryError("/p/extensions.json: No space left on device (os error 28)");
    EXPECT_FALSE(s.remove(std::string(32, 'a'), p.engine));
    EXPECT_FALSE(s.add_installed(ext("a"), p.engine));
    p.file->save_error.reset();
    ASSERT_TRUE(s.save_owed());
    EXPECT_EQ(ids(p.file->items), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(p.installer->removed.empty());
}

TEST(ExtensionService, AReinstallKeepsTheEnabledFlag) {
    Profile p;
    p.file->items = {ext("a", false)};
    auto s = p.open();
    auto update = ext("a");
    update.version = "2.0";
    ASSERT_TRUE(s.add_installed(update, p.engine));
    ASSERT_EQ(s.items().size(), 1u);
    EXPECT_EQ(s.items()[0].version, "2.0");
    EXPECT_FALSE(s.items()[0].enabled);
    EXPECT_EQ(p.file->items, s.items());
}

TEST(UserScriptService, SameRulesForUserScripts) {
    auto file = std::make_shared<sf::test::ListFile<UserScript>>();
    UserScript a;
    a.id = "greeter";
    a.meta.name = "Greeter";
    file->items = {a};
    auto installer = std::make_shared<sf::test::FakeUserScriptInstaller>();
    sf::test::FakeExtensionEngine engine;
    std::optional<UserScriptService> s =
        UserScriptService::open(std::make_unique<sf::test::FakeUserScriptRepository>(file), installer, false);
    EXPECT_TRUE(installer->pruned.empty());

    UserScript b;
    b.id = "other";
    file->items.push_back(b);  // installed meanwhile by another window
    ASSERT_TRUE(s->set_enabled("greeter", false, engine));
    ASSERT_EQ(engine.script_lists.size(), 1u);
    EXPECT_TRUE(engine.extension_lists.empty());
    ASSERT_EQ(file->items.size(), 2u);
    EXPECT_FALSE(file->items[0].enabled);
    ASSERT_TRUE(s->remove("greeter", engine));
    ASSERT_EQ(file->items.size(), 1u);
    EXPECT_EQ(file->items[0].id, "other");
    EXPECT_EQ(installer->removed, std::vector<std::string>{"greeter"});
}
