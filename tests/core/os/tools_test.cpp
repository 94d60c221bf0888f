// The real programs that the downloads drive, stopped the ways the engine driver stops them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.hpp"
#include "core/platform/whole_file.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

bool printed(const std::shared_ptr<IRunApp>& app, std::string_view part) {
    return std::ranges::any_of(app->stdout_rec(), [&](const std::string& line) { return contains(line, part); });
}

TEST(Tools, FfmpegStopsOnQAndLeavesAReadableFile) {
    const test::Sandbox sandbox;
    const std::string output = sandbox.path("capture.mkv");
    const auto app = new_run_app_argv({"ffmpeg", "-hide_banner", "-re", "-f", "lavfi", "-i",
                                       "testsrc=size=160x120:rate=25", "-c:v", "mpeg4", "-y", output});
    app->set_line_split(true);
    ASSERT_TRUE(app->run(true));
    ASSERT_TRUE(test::eventually([&] { return printed(app, "frame="); }));
    EXPECT_TRUE(app->write_stdin(bytes_of("q")));
    EXPECT_EQ(app->WaitFor(0xFFFFFFFF), EWaitResult::wr_signaled);
    EXPECT_EQ(app->exit_code(), 0U);
    EXPECT_EQ(app->term_reason(), ERunAppTerminationReason::termreason_exited);
    const std::string duration = test::output_of(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", output});
    EXPECT_GT(std::stod(duration), 0.0);
}

TEST(Tools, TheEngineStopsOnControlC) {
    test::Sandbox sandbox;
    const test::MediaSite site(sandbox);
    // Served slowly, this file takes some forty seconds: the download cannot end by itself before the signal comes,
    // however long a busy machine holds the test back, and an engine that went on would fail the test.
    ASSERT_EQ(replace_file(site.file("long.mp4"), bytes_of(std::string(16U << 20U, '\0')), 0644), os_error::success);
    const auto app = new_run_app_argv(
        {"yt-dlp", "--newline", "--no-playlist", "-o", sandbox.path("out.%(ext)s"), site.url("/slow/long.mp4")});
    app->set_line_split(true);
    ASSERT_TRUE(app->run(true));
    ASSERT_TRUE(test::eventually([&] { return printed(app, "% of"); })) << join(app->stdout_rec(), "");
    EXPECT_TRUE(app->GenerateCtrlC());
    EXPECT_EQ(app->WaitFor(0xFFFFFFFF), EWaitResult::wr_signaled);
    EXPECT_EQ(app->term_reason(), ERunAppTerminationReason::termreason_exited);
    EXPECT_NE(app->exit_code(), 0U);
    EXPECT_TRUE(printed(app, "Interrupted by user")) << join(app->stdout_rec(), "");
    // Stopped part way: the partial file stays for a later resume, and no finished file appears.
    EXPECT_TRUE(std::filesystem::exists(sandbox.path("out.mp4.part")));
    EXPECT_FALSE(std::filesystem::exists(sandbox.path("out.mp4")));
}

}  // namespace
}  // namespace zorv
