#include <gtest/gtest.h>

#include <filesystem>

#include "core/os/os.utils.version_responder.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

// It carries version 2.5.1.7 and product id 68.
const std::string probe = test::build_dir + "/tests/bin/instance_probe";

struct Answer {
    bool answered;
    std::string printed;
};

Answer ask(ISelfVersionInfoResponder& responder, std::vector<std::string> arguments) {
    testing::internal::CaptureStdout();
    const bool answered = responder.stdout_version(false, arguments);
    return {answered, testing::internal::GetCapturedStdout()};
}

TEST(VersionResponder, TheFirstArgumentThatAsksDecides) {
    const auto responder = new_version_responder(probe);
    struct Case {
        std::vector<std::string> arguments;
        bool answered;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {{"--zorvpid", "-v"}, true, "68"},
        {{"x", "--version"}, true, "2.5.1.7"},
        {{"-vp"}, true, "68"},
        {{"-V", "--Version", "-VP"}, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        const Answer answer = ask(*responder, c.arguments);
        EXPECT_EQ(answer.answered, c.answered) << c.arguments.size();
        EXPECT_EQ(answer.printed, c.printed);
    }
    // Without a product id "-vp" is passed over.
    responder->set_zorvpid("");
    const Answer answer = ask(*responder, {"-vp", "-v"});
    EXPECT_EQ(answer.printed, "2.5.1.7");
}

TEST(VersionResponder, StaysSilentWithoutAVersionAndTriesAgain) {
    const test::Sandbox home;
    const std::string program = home.path("later");
    const auto responder = new_version_responder(program);
    const Answer answer = ask(*responder, {"-v"});
    EXPECT_FALSE(answer.answered);
    EXPECT_EQ(answer.printed, "");
    std::filesystem::copy_file(probe, program);
    EXPECT_EQ(responder->version(), "2.5.1.7");
    EXPECT_EQ(responder->zorvpid(), "68");
}

TEST(ConsoleLines, EndWithOneLineFeed) {
    testing::internal::CaptureStdout();
    console_write_line_fmt("n=%d", make_format_args(3), true);
    console_write_line("plain", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n=3\nplain\n");
}

}  // namespace
}  // namespace zorv
