// Standard input as the console facility reads it: what a writer sends arrives whole, a reader
// waits while nothing is there (a non-blocking standard input too) and sees the end when the
// writer closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "utils/console.h"

namespace {

#ifdef _WIN32
int makePipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
#else
int makePipe(int fds[2]) { return pipe(fds); }
#endif

// Standard input (descriptor 0) is the read end of a pipe while the test runs.
class PipedStdin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(makePipe(fds), 0);
#ifndef _WIN32
        // Non-blocking, as a GUI may leave it: reads fail with EAGAIN while the pipe is empty.
        ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
#endif
        saved = dup(0);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(dup2(fds[0], 0), 0);
        close(fds[0]);
    }
    void TearDown() override {
        if (fds[1] >= 0) close(fds[1]);
        dup2(saved, 0);
        close(saved);
    }
    void closeWriter() {
        close(fds[1]);
        fds[1] = -1;
    }
    std::string readAll() {
        std::string got;
        char buffer[7];  // smaller than what is sent: the rest comes in later calls
        for (;;) {
            const std::ptrdiff_t n = utils::ReadInput(buffer, sizeof buffer);
            EXPECT_GE(n, 0);
            if (n <= 0) return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    int fds[2] = {-1, -1};
    int saved = -1;
};

TEST_F(PipedStdin, ReadInputWaitsForTheWriterAndEndsWhenItCloses) {
    static const char text[] = "uci\r\nisready\n\0 bytes as they are\n";
    const std::string sent(text, sizeof text - 1);
    std::string got;
    // The reader starts on an empty pipe and must wait, not fail or report the end.
    std::thread reader([&] { got = readAll(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t at = 0; at < sent.size(); at += 5) {
        const size_t n = std::min<size_t>(5, sent.size() - at);
        ASSERT_EQ(write(fds[1], sent.data() + at, static_cast<unsigned>(n)), static_cast<int>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    closeWriter();
    reader.join();
    EXPECT_EQ(got, sent);
}

TEST_F(PipedStdin, ReadInputAtTheEndOfAnEmptyInputReturnsZero) {
    closeWriter();
    char buffer[16];
    EXPECT_EQ(utils::ReadInput(buffer, sizeof buffer), 0);
    EXPECT_EQ(utils::ReadInput(buffer, sizeof buffer), 0);
}

}  // namespace
