#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "core/base/strings.hpp"
#include "core/path/path.utils.touch.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/spawn.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum ETouchResult;
using test::Sandbox;

std::size_t entries_in(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

/// Lets the test run again until it has been told `limit` times, then moves it to `better` when that is given.
class Retrier final : public ITouchResultNotify {
public:
    Retrier(int limit, std::string better) : limit_(limit), better_(std::move(better)) {}

    void notify_touch_result(std::string& path, ETouchResult result, bool& retry) override {
        results.push_back(result);
        paths.push_back(path);
        retry = static_cast<int>(results.size()) <= limit_ || !better_.empty();
        if (static_cast<int>(results.size()) > limit_ && !better_.empty()) {
            path = better_ + "/" + std::filesystem::path(path).filename().string();
        }
    }

    std::vector<ETouchResult> results;
    std::vector<std::string> paths;

private:
    int limit_;
    std::string better_;
};

TEST(Touch, FoldersAreProvedByAWriteThatLeavesNothingBehind) {
    const Sandbox home;
    home.run_unprivileged([&] {
        std::string folder = home.make_folder("work");
        EXPECT_EQ(touch_directory(folder, "", 0), TOUCH_OK);
        EXPECT_EQ(touch_directory(folder, "test", 2048), TOUCH_OK);
        EXPECT_EQ(entries_in(folder), 0U);

        home.make_folder("work/test");
        EXPECT_EQ(touch_directory(folder, "test", 2048), TOUCH_DIR_OBSTRUCTION);
        EXPECT_EQ(touch_file(home.path("work/test"), 10), TOUCH_DIR_OBSTRUCTION);
        EXPECT_EQ(touch_directory(folder, "", std::numeric_limits<std::int64_t>::max()), TOUCH_INSUFFICIENT_SPACE);
        EXPECT_EQ(entries_in(folder), 1U) << "nothing written for a volume that is too small";

        std::string locked = home.make_folder("locked");
        ::chmod(locked.c_str(), 0555);
        EXPECT_EQ(touch_directory(locked, "", 10), TOUCH_ACCESS_DENIED);
        std::string missing = home.path("missing/deeper");
        EXPECT_EQ(touch_directory(missing, "", 10), TOUCH_DRIVE_NOT_MOUNTED);
        std::string unplugged = "/mnt/zorv-unplugged-drive";
        EXPECT_EQ(touch_directory(unplugged, "", 10), TOUCH_DRIVE_NOT_MOUNTED);
        EXPECT_EQ(get_disk_free_space(unplugged), std::nullopt);
    });
}

TEST(Touch, ExistingFilesAreOnlyOpenedAndABusyOneSaysSo) {
    const Sandbox home;
    const std::string file = home.write("work/target.mp4", "content");
    std::string folder = home.path("work");
    EXPECT_EQ(touch_directory(folder, "target.mp4", 2048), TOUCH_OK);
    std::string named_file = file;
    EXPECT_EQ(touch_directory(named_file, "", 2048), TOUCH_OK);
    EXPECT_EQ(touch_file(file, 2048), TOUCH_OK);
    {
        // A reader elsewhere that denies writing holds a shared lock.
        const Descriptor reader = Descriptor::open(file, O_RDONLY);
        ASSERT_EQ(::flock(reader.get(), LOCK_SH | LOCK_NB), 0);
        EXPECT_EQ(touch_directory(folder, "target.mp4", 2048), TOUCH_FILE_BUSY);
        EXPECT_EQ(touch_file(file, 2048), TOUCH_FILE_BUSY);
    }
    EXPECT_EQ(home.read("work/target.mp4"), "content");
    EXPECT_EQ(entries_in(folder), 1U);
}

TEST(Touch, NewFilesNeverTouchAResumableDownload) {
    const Sandbox home;
    home.run_unprivileged([&] {
        const std::string part = home.write("work/video.mp4.part", "resumable");
        EXPECT_EQ(touch_file(home.path("work/video.mp4"), 4000), TOUCH_OK);
        EXPECT_EQ(home.read("work/video.mp4.part"), "resumable");
        EXPECT_EQ(entries_in(home.path("work")), 1U);

        const std::string kept = home.write("shut/kept", "x");
        ::chmod(home.path("shut").c_str(), 0555);
        EXPECT_EQ(touch_file(kept, 10), TOUCH_ACCESS_DENIED) << "replacing it needs the folder";
        EXPECT_EQ(touch_file(home.path("shut/new"), 10), TOUCH_ACCESS_DENIED);
    });
}

TEST(Touch, ARunningProgramCanStillBeReplaced) {
    const Sandbox home;
    const std::string program = home.path("sleep");
    std::filesystem::copy_file("/bin/sleep", program);
    auto child = ChildProcess::spawn({.arguments = {program, "30"}});
    ASSERT_TRUE(child);
    ASSERT_TRUE(test::eventually([&] {
        return test::output_of({"cat", "/proc/" + std::to_string(child->id()) + "/cmdline"}).starts_with(program);
    }));
    EXPECT_EQ(touch_file(program, 10), TOUCH_OK);
    child->signal(SIGKILL);
    (void)child->wait();
}

TEST(Touch, TheCallbackDecidesAboutAnotherAttempt) {
    const Sandbox home;
    home.run_unprivileged([&] {
        std::string locked = home.make_folder("locked");
        ::chmod(locked.c_str(), 0555);
        const std::string good = home.make_folder("good");

        Retrier give_up(2, "");
        EXPECT_EQ(touch_directory(locked, "test", 10, &give_up), TOUCH_ACCESS_DENIED);
        EXPECT_EQ(give_up.results, (std::vector<ETouchResult>(3, TOUCH_ACCESS_DENIED)));
        EXPECT_EQ(give_up.paths.front(), home.path("locked/test"));

        Retrier move_on(1, good);
        EXPECT_EQ(touch_directory(locked, "test", 10, &move_on), TOUCH_OK);
        EXPECT_EQ(move_on.results.size(), 2U);
        EXPECT_EQ(locked, good + "/") << "the folder follows the callback";

        Retrier for_file(0, good);
        EXPECT_EQ(touch_file(home.path("locked/file"), 10, &for_file), TOUCH_OK);
        EXPECT_EQ(for_file.results, (std::vector<ETouchResult>{TOUCH_ACCESS_DENIED}));
        EXPECT_EQ(entries_in(good), 0U);
    });
}

TEST(Touch, ErrorsMapToResultsAndSpaceIsThatOfTheNearestFolder) {
    const std::vector<std::pair<OsError, ETouchResult>> cases = {
        {0, TOUCH_OK},
        {2, TOUCH_DRIVE_NOT_MOUNTED},
        {3, TOUCH_DRIVE_NOT_MOUNTED},
        {15, TOUCH_DRIVE_NOT_MOUNTED},
        {5, TOUCH_ACCESS_DENIED},
        {19, TOUCH_FILE_BUSY},
        {21, TOUCH_FILE_BUSY},
        {32, TOUCH_FILE_BUSY},
        {29, TOUCH_WRITE_ERROR},
        {30, TOUCH_WRITE_ERROR},
        {39, TOUCH_INSUFFICIENT_SPACE},
        {112, TOUCH_INSUFFICIENT_SPACE},
        {80, TOUCH_WRITE_ERROR},
        {os_error::errno_base + ELOOP, TOUCH_WRITE_ERROR},
    };
    for (const auto& [error, result] : cases) {
        EXPECT_EQ(touch_result_from_os_error(error), result) << error;
    }

    const Sandbox home;
    const auto space = get_disk_free_space(home.path("not/yet/made"));
    ASSERT_TRUE(space);
    const std::string counts = test::output_of({"stat", "-f", "-c", "%b %S %a", home.home()});
    const auto numbers = split(trim(counts), " ");
    ASSERT_EQ(numbers.size(), 3U);
    const auto block = *parse_integer<std::uint64_t>(numbers[1]);
    EXPECT_EQ(space->total_bytes, *parse_integer<std::uint64_t>(numbers[0]) * block);
    // Other programs write to the same volume meanwhile.
    const auto free_now = static_cast<double>(*parse_integer<std::uint64_t>(numbers[2]) * block);
    EXPECT_NEAR(static_cast<double>(space->free_bytes), free_now, 256.0 * 1024 * 1024);

    std::string first = "x";
    std::string second = "x";
    random_name(first, 10);
    random_name(second, 10);
    EXPECT_EQ(first.size(), 11U);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::ranges::all_of(first, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); }));
}

}  // namespace
}  // namespace zorv
