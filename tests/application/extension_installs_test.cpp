/*
 * Tests how typed text becomes an install source and how installs are queued so that only one runs
 * at a time. `extension_install_source` decides by the text: a `.crx` name is a package, a
 * 32-character id or a store URL is a store item, and any other path is a folder only if the probe
 * reports a directory. `ExtensionInstallQueue` starts a request at once when idle and otherwise
 * lines it up. Each `finished` call starts the oldest waiting item, checking it again with the
 * probe. Every call returns a `Step`, which tells the line whether to show the hint, clear or keep
 * its text, and what to start, if anything.
 */
#include "sf/application/extension_installs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sf::test {
namespace {

using application::ExtensionInstallQueue;
using application::InstallSource;
using Kind = InstallSource::Kind;
using Status = ExtensionInstallQueue::Step::Status;
using Step = ExtensionInstallQueue::Step;

// The folders it names exist; nothing else does.
class FakeProbe final : public application::PathProbe {
public:
    // Records every path it is asked about, then answers true only on an exact string match with
    // `folders`.
    bool is_directory(std::string_view path) const override {
        asked.emplace_back(path);
        return folders.contains(std::string(path));
    }
    std::set<std::string> folders;
    // Mutable because `is_directory` is const, so tests can check which paths reached the file
    // system.
    mutable std::vector<std::string> asked;
};

// Thirty-two characters is the length these tests use as a store id; `kOther` differs so the order
// of the queue is visible.
const std::string kId(32, 'a');
const std::string kOther(32, 'b');

TEST(ExtensionInstallSource, IsChosenFromTheTextAlone) {
    FakeProbe probe;
    probe.folders = {"/home/me/unpacked", "/home/me/folder.crx"};
    struct Case {
        std::string text;
        std::optional<InstallSource> source;
    };
    const std::vector<Case> cases = {
        {"/tmp/ext.crx", InstallSource{Kind::Package, "/tmp/ext.crx"}},
        {" \"/tmp/Ext.CRX\" ", InstallSource{Kind::Package, "/tmp/Ext.CRX"}},
        // A package by its name, even a folder so named: the installer says what it is.
        {"/home/me/folder.crx", InstallSource{Kind::Package, "/home/me/folder.crx"}},
        {"/home/me/unpacked", InstallSource{Kind::Folder, "/home/me/unpacked"}},
        {"\"/home/me/unpacked\"\n", InstallSource{Kind::Folder, "/home/me/unpacked"}},
        {"/home/me/missing", std::nullopt},
        {"https://chromewebstore.google.com/detail/name/" + kId, InstallSource{Kind::Store, kId}},
        {kId, InstallSource{Kind::Store, kId}},
        {"https://example.com/extension", std::nullopt},
        {"hello", std::nullopt},
        {"crx", std::nullopt},
        {"\"\"", std::nullopt},
        {"   ", std::nullopt},
    };
    // Streaming the text names the failing case.
    for (const Case& c : cases) EXPECT_EQ(application::extension_install_source(c.text, probe), c.source) << c.text;
}

TEST(ExtensionInstallSource, AsksTheFileSystemOnlyAboutAPath) {
    FakeProbe probe;
    (void)application::extension_install_source("  ", probe);
    (void)application::extension_install_source("/tmp/a.crx", probe);
    // Blank text and `.crx` names are settled without asking the probe.
    EXPECT_TRUE(probe.asked.empty());
    (void)application::extension_install_source(" \"/tmp/x\" ", probe);
    // The probe gets the trimmed path with its quotes removed.
    EXPECT_EQ(probe.asked, std::vector<std::string>{"/tmp/x"});
}

TEST(ExtensionInstallQueue, TextThatNamesNoSourceShowsTheHintAndStartsNothing) {
    FakeProbe probe;
    ExtensionInstallQueue queue;
    // Hint with no source means the line shows the hint and nothing starts.
    EXPECT_EQ(queue.request("not an extension", probe), (Step{Status::Hint, std::nullopt}));
    EXPECT_FALSE(queue.running());
    EXPECT_TRUE(queue.waiting().empty());
}

TEST(ExtensionInstallQueue, AnInstallStartsAtOnceWhenNoneRuns) {
    FakeProbe probe;
    probe.folders = {"/src/ext"};
    ExtensionInstallQueue queue;
    // The running text is the field's, trimmed: quotes and all.
    EXPECT_EQ(queue.request(" \"/src/ext\" ", probe), (Step{Status::Clear, InstallSource{Kind::Folder, "/src/ext"}}));
    // `running` keeps the trimmed field text with its quotes, not the resolved path.
    EXPECT_EQ(queue.running(), "\"/src/ext\"");
}

TEST(ExtensionInstallQueue, OneAskedForWhileAnotherRunsWaitsAndLeavesTheLineAlone) {
    FakeProbe probe;
    ExtensionInstallQueue queue;
    ASSERT_TRUE(queue.request(kId, probe).start);
    // A default `Step` leaves the line alone and starts nothing, and the waiting entry is stored
    // trimmed.
    EXPECT_EQ(queue.request(" " + kOther + " ", probe), Step{});
    // No source waits: the hint shows at once, as when nothing runs.
    EXPECT_EQ(queue.request("junk", probe), (Step{Status::Hint, std::nullopt}));
    EXPECT_EQ(queue.running(), kId);
    EXPECT_EQ(queue.waiting(), std::deque<std::string>{kOther});
}

// The queue does not care how an install ended: the line shows that outcome, and the next
// one starts without touching it.
TEST(ExtensionInstallQueue, TheWaitingStartOneByOneInTheOrderAskedFor) {
    FakeProbe probe;
    probe.folders = {"/src/ext"};
    ExtensionInstallQueue queue;
    ASSERT_TRUE(queue.request(kId, probe).start);
    queue.request("/src/ext", probe);
    queue.request("/tmp/p.crx", probe);

    // The oldest waiting entry starts, and `Keep` leaves the previous outcome showing on the line.
    EXPECT_EQ(queue.finished(probe), (Step{Status::Keep, InstallSource{Kind::Folder, "/src/ext"}}));
    EXPECT_EQ(queue.running(), "/src/ext");
    EXPECT_EQ(queue.finished(probe), (Step{Status::Keep, InstallSource{Kind::Package, "/tmp/p.crx"}}));
    EXPECT_EQ(queue.running(), "/tmp/p.crx");
    EXPECT_TRUE(queue.waiting().empty());
    // With nothing waiting, `finished` returns a default `Step` and clears `running`.
    EXPECT_EQ(queue.finished(probe), Step{});
    EXPECT_FALSE(queue.running());
    // Idle again: the next request starts at once.
    EXPECT_EQ(queue.request(kOther, probe).status, Status::Clear);
}

TEST(ExtensionInstallQueue, AWaitingFolderThatWentIsDroppedWithTheHint) {
    FakeProbe probe;
    probe.folders = {"/src/gone", "/src/kept"};
    ExtensionInstallQueue queue;
    ASSERT_TRUE(queue.request(kId, probe).start);
    queue.request("/src/gone", probe);
    queue.request("/src/kept", probe);
    // Removing the folder after the request shows that waiting entries are checked when they come
    // up, not when they are asked for.
    probe.folders.erase("/src/gone");

    // The vanished folder is skipped and `/src/kept` starts, while `Hint` reports the entry that
    // was dropped.
    EXPECT_EQ(queue.finished(probe), (Step{Status::Hint, InstallSource{Kind::Folder, "/src/kept"}}));
    EXPECT_EQ(queue.running(), "/src/kept");

    // With none left to try, the queue is idle.
    queue.request("/src/kept", probe);
    probe.folders.clear();
    // The only entry vanished, so nothing starts and the queue goes idle.
    EXPECT_EQ(queue.finished(probe), (Step{Status::Hint, std::nullopt}));
    EXPECT_FALSE(queue.running());
    EXPECT_TRUE(queue.waiting().empty());
}

}  // namespace
}  // namespace sf::test
