#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/media_site.hpp"

namespace zorv::test {
namespace {

TEST(Sandbox, FailuresOfTheUnprivilegedProcessReachTheTest) {
    static const Sandbox* sandbox = nullptr;
    const Sandbox home;
    sandbox = &home;
    home.run_unprivileged([&] {
        EXPECT_NE(::geteuid(), 0U);
        home.write("mine", "x");
    });
    EXPECT_EQ(home.read("mine"), "x");
    EXPECT_NONFATAL_FAILURE(sandbox->run_unprivileged([] { ::_exit(1); }), "unprivileged");
    sandbox = nullptr;
}

TEST(Sandbox, ATestThatMovesIntoItsHomeLeavesTheFolderItStartedIn) {
    const std::filesystem::path start = std::filesystem::current_path();
    {
        const Sandbox home;
        ASSERT_EQ(::chdir(home.make_folder("deep").c_str()), 0);
    }
    EXPECT_EQ(std::filesystem::current_path(), start);
}

TEST(MediaSite, ServesPlayableMedia) {
    const Sandbox home;
    const MediaSite site(home);
    EXPECT_EQ(output_of({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                         site.url("clip.mp4")}),
              "h264\naac\n");
    EXPECT_TRUE(site.requests().starts_with("GET /clip.mp4 206"));
}

}  // namespace
}  // namespace zorv::test
