#include "sf/base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

using sf::base::UniqueFd;

namespace {

bool open_here(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a fresh pipe, each held.
std::pair<UniqueFd, UniqueFd> pipe_ends() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace

TEST(UniqueFd, ClosesOnceWhateverPathTheDescriptorTakes) {
    auto [read_end, write_end] = pipe_ends();
    const int fd = read_end.get();
    {
        UniqueFd moved(std::move(read_end));
        EXPECT_FALSE(read_end);
        EXPECT_EQ(moved.get(), fd);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(open_here(fd));
    }
    EXPECT_FALSE(open_here(fd));

    // Taking another descriptor closes the one held; handing it over closes nothing.
    const int other = write_end.get();
    int spare[2];
    ASSERT_EQ(::pipe2(spare, O_CLOEXEC), 0);
    write_end.reset(spare[0]);
    EXPECT_FALSE(open_here(other));
    EXPECT_EQ(write_end.release(), spare[0]);
    EXPECT_FALSE(write_end);
    EXPECT_TRUE(open_here(spare[0]));
    ::close(spare[0]);
    ::close(spare[1]);
}

TEST(UniqueFd, CloseReportsTheFailureOfCloseAndLeavesItEmpty) {
    auto [read_end, write_end] = pipe_ends();
    EXPECT_EQ(read_end.close(), 0);
    EXPECT_FALSE(read_end);
    EXPECT_EQ(read_end.close(), 0);  // nothing held, nothing to fail

    // A descriptor that someone else closed behind its holder's back.
    ASSERT_EQ(::close(write_end.get()), 0);
    EXPECT_EQ(write_end.close(), EBADF);
    EXPECT_FALSE(write_end);
}
