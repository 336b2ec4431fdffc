#include "tesselane/support/parallel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tesselane/codecs/detail/codec.h"
#include "tesselane/effects/filters/convolve.h"
#include "tests/helpers/images.h"
#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

TEST(Parallel, PartsFollowTheCountAndTheMinimum) {
    const struct {
        int32_t threads;
        int64_t count, minimum;
        int32_t parts;
    } cases[] = {
        {1, 1000, 1, 1},    {4, 1000, 1, 4}, {4, 1000, 300, 3},
        {4, 1000, 2000, 1}, {0, 1000, 1, 1}, {-5, 1000, 1, 1},
        {8, 3, 1, 3},       {8, 0, 1, 1},    {INT32_MAX, 1 << 20, 1, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.count) + " / " +
                     std::to_string(c.minimum));
        EXPECT_EQ(parallel::partsFor(Threads{c.threads}, c.count, c.minimum), c.parts);
    }
}

TEST(Parallel, EveryPartRunsOnceAndTheFirstExceptionComesBack) {
    std::vector<std::atomic<int>> runs(7);
    parallel::forParts(7, [&](int32_t k) { ++runs[static_cast<size_t>(k)]; });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);

    std::atomic<int> ended{0};
    try {
        parallel::forParts(5, [&](int32_t k) {
            ++ended;
            if (k >= 2) throw std::runtime_error("part " + std::to_string(k));
        });
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "part 2");
    }
    EXPECT_EQ(ended.load(), 5);
}

TEST(Parallel, AWavefrontEndsWhateverThePartsCount) {
    // Item i waits for item i - 1 to be through, as the filters' strips do.
    for (int32_t parts : {1, 2, 3, 16}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        std::vector<parallel::Progress> progress(50);
        std::vector<int> order;
        std::atomic<int> next{0};
        std::vector<int> seen(50, -1);
        parallel::forEachInTurn(parts, 50, [&](int64_t i) {
            if (i > 0) progress[static_cast<size_t>(i - 1)].waitFor(1);
            seen[static_cast<size_t>(i)] = next++;
            progress[static_cast<size_t>(i)].publish(1);
        });
        for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    }
}

// Bands of rows from the bottom up: each row is made once, and a reader sees every row
// finished once the bands are.
TEST(Parallel, BandsFromTheBottomMakeEveryRowOnce) {
    for (const int32_t height : {1, 3, 10, 31}) {
        parallel::splitSmallWork(true);  // bands of a few rows
        auto image = testing::uniformImage(5, height, Pixel{0, 0, 0, 255});
        parallel::RowsInProgress rows;
        std::vector<std::atomic<int>> made(static_cast<size_t>(height));
        parallel::forBandsFromBottom(3, rows, *image, [&](int32_t, int64_t first, int64_t end) {
            for (int64_t y = first; y < end; ++y) ++made[static_cast<size_t>(y)];
        });
        parallel::splitSmallWork(false);
        for (const auto& count : made) EXPECT_EQ(count, 1);
        EXPECT_EQ(rows.picture(), image.get());
        EXPECT_EQ(rows.waitForBottomRows(height), height);
    }
}

// A writer of a picture whose maker gives up part way writes nothing and leaves nothing.
TEST(Parallel, AWriterOfRowsNeverFinishedLeavesNoFile) {
    testing::TempDir dir;
    const std::string path = dir.file("out.bmp");
    auto image = testing::uniformImage(20, 9, Pixel{1, 2, 3, 255});
    parallel::RowsInProgress rows;
    Failure failure;
    bool written = true;
    std::thread writer;
    try {
        writer = std::thread([&] {
            written = codec::writeBmpFileAsMade(path.c_str(), rows, FileHeader{}, &failure);
        });
    } catch (const std::system_error&) {
        GTEST_SKIP() << "no thread can be started here (a build without threads)";
    }
    parallel::splitSmallWork(true);
    rows.begin(*image);
    parallel::splitSmallWork(false);
    rows.bandDone(0);
    rows.cancel();
    writer.join();
    EXPECT_FALSE(written);
    EXPECT_EQ(failure.kind, Failure::Kind::None);
    EXPECT_TRUE(testing::listDirectory(dir.path()).empty());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && GTEST_HAS_DEATH_TEST
// Leaves the process about 1 MiB of address space beyond what it uses: too little for a
// thread's stack.
void leaveNoRoomForThreads() {
    std::FILE* status = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (status == nullptr || std::fscanf(status, "%lu", &pages) != 1) std::_Exit(3);
    std::fclose(status);
    const auto bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{bytes + (1 << 20), bytes + (1 << 20)};
    setrlimit(RLIMIT_AS, &limit);
}

// With no room for a thread no thread can be started: the parts run on the caller, and the
// results are those of one thread.
TEST(Parallel, ThreadsThatCannotStartLeaveTheirPartsToTheCaller) {
    auto image = testing::randomImage(300, 200, 5);
    Image expected(*image);
    sharpen(expected, 5);
    const auto check = [&] {
        leaveNoRoomForThreads();
        std::atomic<int> parts{0};
        parallel::forParts(4, [&](int32_t) { ++parts; });
        sharpen(*image, 5, Threads{4});
        return parts == 4 && testing::sameImage(expected, *image);
    };
    EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace tesselane
