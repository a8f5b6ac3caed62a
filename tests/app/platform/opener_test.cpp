// The desktop opener: found on PATH, given the path as its only argument, never waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sf/base/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "platform/opener.hpp"

namespace sf::app::platform {
namespace {

namespace fs = std::filesystem;

// Puts `dir` alone on PATH for the life of the object.
class PathOverride {
public:
    explicit PathOverride(const fs::path& dir) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        setenv("PATH", dir.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

void write_script(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// The file's text once it ends with "|" (the opener wrote all its arguments).
std::string wait_for_arguments(const fs::path& path) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path)) text = test::read_file(path);
        if (!text.empty() && text.back() == '|') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

TEST(Opener, StartsTheOpenerWithThePathAndDoesNotWait) {
    test::TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path gate = dir / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // The opener records its arguments, then blocks until the test opens the gate: the
    // call must have returned by then.
    write_script(bin / "xdg-open", "printf '%s|' \"$@\" > \"" + (dir / "args").string() + "\"\n" +
                                       "read line < \"" + gate.string() + "\"\n");
    PathOverride path(bin);
    const fs::path file = dir / "My file; $(touch pwned) .pdf";
    ASSERT_TRUE(open_with_desktop(file).has_value());
    EXPECT_EQ(wait_for_arguments(dir / "args"), file.string() + "|");
    // Let it end (when it got as far as waiting).
    if (const sf::base::UniqueFd fd(::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); fd) {
        (void)!::write(fd.get(), "go\n", 3);
    }
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(Opener, MissingOpenerIsAnError) {
    test::TempDir dir;
    PathOverride path(dir.path());
    const auto opened = open_with_desktop("/tmp/x.pdf");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "xdg-open: No such file or directory (os error 2)");
}

TEST(Opener, ContainingFolder) {
    EXPECT_EQ(containing_folder("/home/me/Downloads/a.pdf"), fs::path("/home/me/Downloads"));
    EXPECT_EQ(containing_folder("/a.pdf"), fs::path("/"));
    EXPECT_EQ(containing_folder("a.pdf"), fs::path("."));
}

}  // namespace
}  // namespace sf::app::platform
