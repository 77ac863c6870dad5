// A program that links the layer but calls nothing of it: the start-up work
// must have run all the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(StartUpTest, SigpipeIsIgnoredFromStartUp) {
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &old), 0);
    EXPECT_EQ(old.sa_handler, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    char c = 'x';
    EXPECT_EQ(write(fds[1], &c, 1), -1);  // an error, not the end of the process
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

}  // namespace
