#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/base/bytes.hpp"
#include "tests/support/child_role.hpp"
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

// Reports its home and arguments, with a program of its own still running and chatter on its standard output.
const ChildRole reporter("reporter", [](const std::vector<std::string>& arguments, int report) {
    std::puts("chatter that is no report");
    SpawnRequest request{.arguments = {"sleep", "60"}, .output = STDOUT_FILENO};
    std::optional<ChildProcess> sleeper = ChildProcess::spawn(request);
    std::string text = std::to_string(sleeper ? sleeper->detach() : 0) + " " + std::getenv("HOME");
    for (const std::string& argument : arguments) {
        text += "|" + argument;
    }
    return write_all(report, std::as_bytes(std::span(text))) == os_error::success ? 3 : 1;
});

TEST(ChildRole, AFreshChildReportsUntilItEndsEvenWhenItsProgramsLiveOn) {
    const Sandbox home;
    std::optional<StartedChild> child = reporter.start({"one", "two words"});
    ASSERT_TRUE(child.has_value());
    std::string report;
    for (;;) {
        pollfd ready{.fd = child->report.get(), .events = POLLIN, .revents = 0};
        ASSERT_EQ(poll_descriptors(std::span(&ready, 1), std::chrono::seconds(60)), 1) << "the report never ended";
        char buffer[256];
        const ssize_t got = ::read(child->report.get(), buffer, sizeof buffer);
        ASSERT_GE(got, 0);
        if (got == 0) {
            break;
        }
        report.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(child->process.wait(), 3);
    const std::size_t space = report.find(' ');
    ASSERT_NE(space, std::string::npos) << report;
    const pid_t sleeper = std::stoi(report.substr(0, space));
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(::kill(sleeper, SIGKILL), 0);
    EXPECT_EQ(report.substr(space + 1), home.home() + "|one|two words");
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
