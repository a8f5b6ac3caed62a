/*
 * Tests what runs after the window exits: debug_text, the PostExitSlot hand-over and
 * run_post_exit_action. A PostExitSlot is copied to both sides, and a put on one copy is taken on
 * another. Relaunch tests start a recorder program whose path comes from SF_RELAUNCH_RECORDER. It
 * writes its executable, its arguments and its open descriptors to the file SF_RELAUNCH_RECORD
 * names, and wait_for_record returns that text.
 */
#include "sf/updater/post_exit.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "relaunch_support.hpp"
#include "sf/base/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace {

using sf::updater::PostExitAction;
using sf::updater::PostExitSlot;
using sf::updater::relaunch_test::copy_program;
using sf::updater::relaunch_test::wait_for_record;
using testing::HasSubstr;

TEST(PostExitAction, DebugTextNamesTheVariantAndQuotesThePath) {
    EXPECT_EQ(sf::updater::debug_text(PostExitAction::relaunch()), "Relaunch");
    // Paths are printed in quotes, with backslashes and quotes escaped by a backslash.
    EXPECT_EQ(sf::updater::debug_text(PostExitAction::run_msi("/tmp/a b.msi")), R"(RunMsi("/tmp/a b.msi"))");
    EXPECT_EQ(sf::updater::debug_text(PostExitAction::run_msi_then_relaunch("C:\\x\"y\".msi")),
              R"(RunMsiThenRelaunch("C:\\x\"y\".msi"))");
}

// Only the last put is kept, and take both returns it and empties the cell, so a second take gives
// nothing.
TEST(PostExitSlot, CopiesShareOneCellAndTakeEmptiesIt) {
    PostExitSlot entry;
    PostExitSlot window = entry;
    EXPECT_EQ(entry.take(), std::nullopt);
    window.put(PostExitAction::relaunch());
    window.put(PostExitAction::run_msi("/x.msi"));  // the later hand-over wins
    EXPECT_EQ(entry.take(), PostExitAction::run_msi("/x.msi"));
    EXPECT_EQ(entry.take(), std::nullopt);
    window.put(PostExitAction::relaunch());
    window.put(std::nullopt);  // an empty hand-over clears the slot
    EXPECT_EQ(entry.take(), std::nullopt);
}

// Both installer actions return an error on this platform instead of starting anything.
TEST(RunPostExitAction, InstallerActionsFailOnThisPlatform) {
    for (const auto& action : {PostExitAction::run_msi("/tmp/x.msi"), PostExitAction::run_msi_then_relaunch("/tmp/x.msi")}) {
        auto result = sf::updater::run_post_exit_action(action);
        ASSERT_FALSE(result) << sf::updater::debug_text(action);
        EXPECT_THAT(result.error().message(), HasSubstr("not supported"));
    }
}

class Relaunch : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = dir_ / "record.txt";
        // Every relaunched recorder writes here. setenv is checked because without it nothing
        // would be recorded and wait_for_record would fail.
        ASSERT_EQ(setenv("SF_RELAUNCH_RECORD", record_.c_str(), 1), 0);
        unsetenv("APPIMAGE");
        unsetenv("APPDIR");
    }
    sf::test::TempDir dir_;
    std::filesystem::path record_;
};

TEST_F(Relaunch, StartsTheProgramWithoutArgumentsAndOnlyTheStandardStreamsOnDevNull) {
    const auto program = copy_program(SF_RELAUNCH_RECORDER, dir_ / "bin" / "sailing-fireflies");
    // A descriptor the window forgot to mark close-on-exec (a profile lock, say).
    sf::base::UniqueFd leaked(::open(program.c_str(), O_RDONLY));
    ASSERT_TRUE(leaked);
    // The extra descriptor is open during the start, yet the expected record lists only 0 to 2, so
    // the relaunched program must not inherit it.
    auto result = sf::updater::run_post_exit_action(PostExitAction::relaunch(), program);
    leaked.reset();
    ASSERT_TRUE(result) << result.error().message();
    auto record = wait_for_record(record_);
    ASSERT_TRUE(record);
    // The program is started at its own path, with itself as the only argument and descriptors 0
    // to 2 on /dev/null.
    EXPECT_EQ(*record, "exe " + program.string() + "\narg " + program.string() +
                           "\nfd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\n");
}

TEST_F(Relaunch, StartsTheAppImageWhenTheProgramRunsFromOne) {
    const auto mount = dir_ / ".mount_sfXYZ";
    const auto inner = copy_program(SF_RELAUNCH_RECORDER, mount / "usr" / "bin" / "sailing-fireflies");
    const auto appimage = copy_program(SF_RELAUNCH_RECORDER, dir_ / "Sailing-Fireflies.AppImage");
    // APPDIR carries a trailing slash, and the inner program inside that mount must still be
    // recognised, so that the AppImage is started instead of the inner copy.
    setenv("APPDIR", (mount.string() + "/").c_str(), 1);
    setenv("APPIMAGE", appimage.c_str(), 1);
    auto result = sf::updater::run_post_exit_action(PostExitAction::relaunch(), inner);
    ASSERT_TRUE(result) << result.error().message();
    auto record = wait_for_record(record_);
    ASSERT_TRUE(record);
    EXPECT_THAT(*record, HasSubstr("exe " + appimage.string() + "\n"));
}

TEST_F(Relaunch, AMissingProgramIsAnOsError) {
    auto result = sf::updater::run_post_exit_action(PostExitAction::relaunch(), dir_ / "gone");
    ASSERT_FALSE(result);
    // Error 2 is ENOENT, since the program file does not exist.
    EXPECT_THAT(result.error().message(), HasSubstr("(os error 2)"));
}

// The program's file is replaced while it runs; the relaunch must start the new file at
// the old path, not fail on "/path (deleted)".
TEST_F(Relaunch, StartsTheReplacedProgramAtThePathRecordedAtStart) {
    // SF_REPLACE_THEN_RELAUNCH is run with the replacement's path. The record must show the
    // original path as both executable and argument.
    const auto program = copy_program(SF_REPLACE_THEN_RELAUNCH, dir_ / "bin" / "sailing-fireflies");
    const auto replacement = copy_program(SF_RELAUNCH_RECORDER, dir_ / "bin" / "sailingFireflies-updateAbC123");
    // Both paths are single-quoted for the shell. std::system returns 0 only when the command
    // exits with status zero.
    std::string command = "'";
    command.append(program.string()).append("' '").append(replacement.string()).append("'");
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto record = wait_for_record(record_);
    ASSERT_TRUE(record);
    EXPECT_THAT(*record, HasSubstr("exe " + program.string() + "\narg " + program.string() + "\nfd 0"));
}

}  // namespace
