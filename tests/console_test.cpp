// Input as the engine reads it, line by line through the console facility: a reader waits
// while nothing is there (a non-blocking descriptor too, as a GUI may leave standard input),
// takes what a writer sends in pieces as whole lines, and sees the end when the writer closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "utils/line_reader.h"

namespace {

#ifdef _WIN32
int makePipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
#else
int makePipe(int fds[2]) { return pipe(fds); }
#endif

class PipedInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(makePipe(fds), 0);
#ifndef _WIN32
        // Non-blocking: reads fail with EAGAIN while the pipe is empty.
        ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
#endif
        in = fdopen(fds[0], "rb");
        ASSERT_NE(in, nullptr);
    }
    void TearDown() override {
        if (fds[1] >= 0) close(fds[1]);
        if (in) std::fclose(in);
    }
    void closeWriter() {
        close(fds[1]);
        fds[1] = -1;
    }
    // Every line up to the end; the last status is End, or whatever stopped the reading.
    std::vector<std::string> readAll(utils::ReadStatus& last) {
        std::vector<std::string> lines;
        std::string line;
        while ((last = utils::ReadLine(in, line)) == utils::ReadStatus::Line) lines.push_back(line);
        return lines;
    }
    int fds[2] = {-1, -1};
    std::FILE* in = nullptr;
};

TEST_F(PipedInput, ReaderWaitsForTheWriterAndEndsWhenItCloses) {
    static const char text[] = "uci\r\nisready\n\0 bytes as they are\nlast";
    const std::string sent(text, sizeof text - 1);
    std::vector<std::string> got;
    utils::ReadStatus last = utils::ReadStatus::Line;
    // The reader starts on an empty pipe and must wait, not fail or report the end.
    std::thread reader([&] { got = readAll(last); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t at = 0; at < sent.size(); at += 5) {
        const size_t n = std::min<size_t>(5, sent.size() - at);
        ASSERT_EQ(write(fds[1], sent.data() + at, static_cast<unsigned>(n)), static_cast<int>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    closeWriter();
    reader.join();
    EXPECT_EQ(last, utils::ReadStatus::End);
    const std::vector<std::string> expected = {"uci", "isready", std::string("\0 bytes as they are", 19), "last"};
    EXPECT_EQ(got, expected);
}

TEST_F(PipedInput, AnEmptyInputEndsAtOnce) {
    closeWriter();
    std::string line;
    EXPECT_EQ(utils::ReadLine(in, line), utils::ReadStatus::End);
    EXPECT_EQ(utils::ReadLine(in, line), utils::ReadStatus::End);
}

}  // namespace
