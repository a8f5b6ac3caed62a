// What the notice bar's buttons do: open the file or its folder, or only dismiss; when the
// opener cannot start, the notice turns into an error that still names the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chrome/notice_bar.hpp"

namespace sf::app::chrome {
namespace {

namespace fs = std::filesystem;

struct FakeOpener {
    std::vector<fs::path> opened;
    std::optional<std::string> error;
    Opener opener() {
        return [this](const fs::path& p) -> std::expected<void, std::string> {
            opened.push_back(p);
            if (error) return std::unexpected(*error);
            return {};
        };
    }
};

TEST(NoticeBar, ButtonsOpenTheFileOrItsFolder) {
    const Notice finished{"report.pdf downloaded.", fs::path("/home/me/Downloads/report.pdf"), false};
    const Notice bare{"report.pdf downloaded.", fs::path("report.pdf"), false};
    const Notice message{"Download failed: https://example.com/x", std::nullopt, true};
    struct Case {
        const char* name;
        Notice notice;
        NoticeButton button;
        std::vector<fs::path> opened;
    };
    const std::vector<Case> cases = {
        {"open", finished, NoticeButton::Open, {"/home/me/Downloads/report.pdf"}},
        {"show in folder", finished, NoticeButton::ShowInFolder, {"/home/me/Downloads"}},
        {"show in folder without a folder", bare, NoticeButton::ShowInFolder, {"."}},
        {"ok", finished, NoticeButton::Ok, {}},
        {"a notice without a file opens nothing", message, NoticeButton::Open, {}},
    };
    for (const Case& c : cases) {
        FakeOpener fake;
        const NoticeAnswer answer = act_on_notice(c.notice, c.button, fake.opener());
        EXPECT_TRUE(answer.dismissed) << c.name;
        EXPECT_FALSE(answer.replacement) << c.name;
        EXPECT_EQ(fake.opened, c.opened) << c.name;
    }
}

TEST(NoticeBar, OpenerThatCannotStartLeavesAnErrorNamingTheFile) {
    const Notice finished{"report.pdf downloaded.", fs::path("/home/me/Downloads/report.pdf"), false};
    FakeOpener fake;
    fake.error = "No such file or directory (os error 2)";
    NoticeAnswer answer = act_on_notice(finished, NoticeButton::Open, fake.opener());
    ASSERT_TRUE(answer.replacement);
    EXPECT_EQ(*answer.replacement,
              (Notice{"Could not open /home/me/Downloads/report.pdf: No such file or directory (os error 2)",
                      std::nullopt, true}));
    answer = act_on_notice(finished, NoticeButton::ShowInFolder, fake.opener());
    ASSERT_TRUE(answer.replacement);
    EXPECT_EQ(answer.replacement->text,
              "Could not show /home/me/Downloads/report.pdf in its folder: No such file or directory (os error 2)");
    EXPECT_TRUE(answer.replacement->is_error);
}

}  // namespace
}  // namespace sf::app::chrome
