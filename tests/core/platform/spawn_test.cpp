#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "core/base/strings.hpp"
#include "core/platform/spawn.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

TEST(Spawn, TheChildGetsWhatWasAskedAndNothingElse) {
    const test::Sandbox home;
    const Descriptor inheritable(::dup(STDERR_FILENO));
    const ProgramResult result = run_program(
        {.arguments = {"sh", "-c", R"(printf '[%s]' "$@" "$PWD" "$A$HOME"; cat; ls /proc/$$/fd >&2; exit 3)", "sh",
                       "a b", "", "$(x)"},
         .folder = home.home(),
         .environment = {{"A=1"}}},
        "input");
    EXPECT_EQ(result.output, "[a b][][$(x)][" + home.home() + "][1]input");
    EXPECT_FALSE(contains("\n" + result.error_output, "\n" + std::to_string(inheritable.get()) + "\n"));
    EXPECT_EQ(result.exit_code, 3);
    // This process ignores SIGPIPE.
    EXPECT_EQ(run_program({{"sh", "-c", "kill -PIPE $$"}}).exit_code, 128 + SIGPIPE);
}

TEST(Spawn, FailuresAreTold) {
    EXPECT_EQ(run_program({{"no-such-program"}}).error, os_error::file_not_found);
    EXPECT_EQ(run_program({{"echo", std::string("a\0b", 3)}}).error, os_error::invalid_parameter);
    EXPECT_EQ(run_program({{"sleep", "99"}}, {}, 20ms).error, os_error::timeout);
}

TEST(Spawn, AChildThatIsDroppedEndsWithItsGroup) {
    Pipe pipe = make_pipe().value();
    auto child =
        ChildProcess::spawn({.arguments = {"sh", "-c", "sleep 99 & echo; wait"}, .output = pipe.write_end.get()});
    pipe.write_end.reset();
    char c = 0;
    ASSERT_EQ(::read(pipe.read_end.get(), &c, 1), 1);
    child.reset();
    ASSERT_TRUE(wait_readable(pipe.read_end.get(), 30s));
    EXPECT_EQ(::read(pipe.read_end.get(), &c, 1), 0);
}

}  // namespace
}  // namespace zorv
