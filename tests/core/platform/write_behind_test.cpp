#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "core/platform/descriptor.hpp"
#include "core/platform/whole_file.hpp"
#include "core/platform/write_behind.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

// A stretch of 4 KiB: the kernel is asked at every step, and a range it refuses (empty, negative, past a cut) would
// leave the helper inactive.
TEST(WriteBehind, FollowsTheWriterThroughGrowthAndCuts) {
    const test::Sandbox home;
    const std::string path = home.path("long.bin");
    const Descriptor file = Descriptor::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(file);
    constexpr std::int64_t page = 4096;
    TWriteBehind behind(file.get(), 0, page);
    struct Step {
        std::int64_t end;
        std::int64_t started;
    };
    const std::vector<Step> steps = {
        {page / 2, 0},                 // less than a stretch: nothing yet
        {page, page},                  // the first stretch
        {3 * page + 7, 3 * page + 7},  // several at once
        {3 * page + 100, 3 * page + 7},
        {page, page},  // cut back: starts over from there
        {page + 100, page},
        {4 * page, 4 * page},
    };
    std::vector<char> bytes;
    for (const Step& step : steps) {
        bytes.resize(static_cast<std::size_t>(step.end), static_cast<char>('a' + step.end % 26));
        ASSERT_EQ(::ftruncate(file.get(), 0), 0);
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        ASSERT_EQ(write_all(file.get(), std::as_bytes(std::span(bytes))), 0U);
        behind.written(step.end);
        EXPECT_EQ(behind.started(), step.started) << step.end;
        EXPECT_TRUE(behind.active()) << step.end;
    }
    ASSERT_EQ(::fsync(file.get()), 0);
    EXPECT_TRUE(read_file(path) == std::string(bytes.begin(), bytes.end()));
}

TEST(WriteBehind, LeavesAPipeAloneAndAResumedFileFromItsStart) {
    int ends[2] = {};
    ASSERT_EQ(::pipe(ends), 0);
    const Descriptor reader(ends[0]);
    const Descriptor writer(ends[1]);
    TWriteBehind pipe(writer.get(), 0, 1);
    pipe.written(10);
    EXPECT_FALSE(pipe.active());
    pipe.written(20);
    EXPECT_EQ(pipe.started(), 0);

    const TWriteBehind resumed(writer.get(), 1000);
    EXPECT_EQ(resumed.started(), 1000);
}

}  // namespace
}  // namespace zorv
