// SPDX-License-Identifier: GPL-3.0-or-later
// Engine log: level names, mask, line format, file output, and whole lines under concurrency.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"

namespace orvale {
namespace {

// Routes every log line into lines_ through the capture hook, with stderr output off. TearDown
// restores the stderr output and start mask, and closes any log file, so no test sees another's
// settings.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogToStderr(false);
        SetLogMask(kLogMaskAtStart);
        SetLogCapture([this](int level, std::string_view line) {
            // The hook can be called from logging threads, so appends are locked.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(level, std::string(line));
        });
    }
    void TearDown() override
    {
        SetLogCapture({});
        SetLogFile("");
        SetLogToStderr(true);
        SetLogMask(kLogMaskAtStart);
    }
    std::vector<std::pair<int, std::string>> Lines()
    {
        // Returns a copy taken under the lock, so assertions never read the vector while a writer
        // appends.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

TEST_F(LogTest, LevelNamesAndLineFormat)
{
    const struct {
        int level;
        const char* name;
    } levels[] = {{kLogDebug, "DEBUG"},   {kLogMessage, "MESSAGE"}, {kLogWarning, "WARING"},
                  {kLogError, "ERROR"},   {kLogFatal, "FATAL"},     {0, "Bad level !"},
                  {3, "Bad level !"},     {32, "Bad level !"}};
    for (const auto& entry : levels) {
        EXPECT_STREQ(LogLevelName(entry.level), entry.name) << entry.level;
    }

    // A mask of -1 has every bit set, so all three calls pass, including the unnamed level 6.
    SetLogMask(-1);
    LogPrint(kLogError, "Could not start %s transport on port %i, maybe this port is already used.",
             "udp", 8090);
    LogPrint(6, "odd %d", 1);
    // The %% in the format is printed as a single %, and every captured line ends in \r\n.
    LogMessage("100%% %s", "done");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second,
              "ERROR: Could not start udp transport on port 8090, maybe this port is already used.\r\n");
    EXPECT_EQ(lines[1].second, "Bad level !: odd 1\r\n");
    EXPECT_EQ(lines[2].second, "MESSAGE: 100% done\r\n");
}

TEST_F(LogTest, MaskStartsWithoutDebugAndMessage)
{
    EXPECT_EQ(GetLogMask(), kLogWarning | kLogError | kLogFatal);
    LogDebug("hidden");
    LogMessage("hidden");
    LogWarning("shown");
    // After init the mask adds MESSAGE but still leaves out DEBUG, so exactly two of the five
    // calls are captured.
    SetLogMask(kLogMaskAfterInit);
    LogMessage("now shown");
    LogDebug("still hidden");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "WARING: shown\r\n");
    EXPECT_EQ(lines[1].second, "MESSAGE: now shown\r\n");
}

TEST_F(LogTest, LongTextsAreWrittenWhole)
{
    const std::string text(10000, 'x');
    LogError("%s|end", text.c_str());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Checks that the whole 10,000-character argument and the text after it come out in one line.
    EXPECT_EQ(lines[0].second, "ERROR: " + text + "|end\r\n");
}

// 4 threads x 10,000 lines into the log file: every line whole, none lost, each thread's lines in
// its own order.
TEST_F(LogTest, ConcurrentLinesAreWholeAndNoneLost)
{
    char path[] = "/tmp/orvale-log-XXXXXX";
    // mkstemp replaces the XXXXXX and creates the file. The descriptor is closed at once because
    // only the path is needed.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(SetLogFile(path));
    // Clearing the capture hook means the file is the only place lines are sent to during this
    // test.
    SetLogCapture({});

    constexpr int kThreads = 4;
    constexpr int kLines = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int n = 0; n < kLines; ++n) {
                LogWarning("thread %d line %d %s", t, n, "payload-payload-payload-payload");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Switching to an empty path ends file output before the file is read back.
    ASSERT_TRUE(SetLogFile(""));

    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::remove(path);

    std::map<int, int> next;
    int total = 0;
    std::string line;
    std::istringstream stream(content.str());
    // getline splits only on \n, so the \r of each \r\n ending stays at the end of the line, where
    // line.back() checks for it.
    while (std::getline(stream, line)) {
        ++total;
        int thread = -1;
        int number = -1;
        char tail[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "WARING: thread %d line %d %63s", &thread, &number, tail), 3)
            << line;
        EXPECT_STREQ(tail, "payload-payload-payload-payload");
        EXPECT_EQ(line.back(), '\r');
        // next[thread] starts at 0 for a new key, so each thread's lines must run 0, 1, 2 and so
        // on. A lost, repeated or reordered line breaks the sequence.
        EXPECT_EQ(number, next[thread]) << "thread " << thread;
        next[thread] = number + 1;
    }
    EXPECT_EQ(total, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kLines);
    }
}

TEST_F(LogTest, UnopenableLogFileIsReported)
{
    // An unopenable path makes SetLogFile return false, and lines still reach the capture hook
    // afterwards.
    EXPECT_FALSE(SetLogFile("/nonexistent-dir/orvale.log"));
    LogError("still logged");
    EXPECT_EQ(Lines().size(), 1u);
}

}  // namespace
}  // namespace orvale
