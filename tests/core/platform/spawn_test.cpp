#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "core/base/strings.hpp"
#include "core/platform/spawn.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

// Both ways of starting a child, the one that ends it with its parent too.
class SpawnedChild : public ::testing::TestWithParam<bool> {};

TEST_P(SpawnedChild, TheChildGetsWhatWasAskedAndNothingElse) {
    const test::Sandbox home;
    // Above the standard three, which the child gets anyway even where this process runs with one of them closed.
    const Descriptor inheritable(::fcntl(STDERR_FILENO, F_DUPFD, 3));
    const ProgramResult result = run_program(
        {.arguments = {"sh", "-c", R"(printf '[%s]' "$@" "$PWD" "$A$HOME"; cat; ls /proc/$$/fd >&2; exit 3)", "sh",
                       "a b", "", "$(x)"},
         .folder = home.home(),
         .environment = {{"A=1"}},
         .end_with_parent = GetParam()},
        "input");
    EXPECT_EQ(result.output, "[a b][][$(x)][" + home.home() + "][1]input");
    EXPECT_FALSE(contains("\n" + result.error_output, "\n" + std::to_string(inheritable.get()) + "\n"));
    EXPECT_EQ(result.exit_code, 3);
    // This process ignores SIGPIPE, and blocks nothing that the child would keep blocked.
    EXPECT_EQ(run_program({.arguments = {"sh", "-c", "kill -PIPE $$"}, .end_with_parent = GetParam()}).exit_code,
              128 + SIGPIPE);
    const ProgramResult status =
        run_program({.arguments = {"sed", "-n", "s/^Sig\\(Blk\\|Ign\\):\\t//p", "/proc/self/status"},
                     .end_with_parent = GetParam()});
    const std::vector<std::string_view> masks = split(trim(status.output), "\n");
    ASSERT_EQ(masks.size(), 2u) << status.output;
    EXPECT_EQ(masks[0], "0000000000000000");
    // The C library keeps two real-time signals of its own above the standard ones.
    EXPECT_EQ(std::stoull(std::string(masks[1]), nullptr, 16) & 0x7fffffffU, 0U) << masks[1];
}

TEST_P(SpawnedChild, FailuresAreTold) {
    EXPECT_EQ(run_program({.arguments = {"no-such-program"}, .end_with_parent = GetParam()}).error,
              os_error::file_not_found);
    EXPECT_EQ(run_program({.arguments = {"echo", std::string("a\0b", 3)}, .end_with_parent = GetParam()}).error,
              os_error::invalid_parameter);
    EXPECT_EQ(run_program({.arguments = {"sleep", "99"}, .end_with_parent = GetParam()}, {}, 20ms).error,
              os_error::timeout);
    EXPECT_NE(run_program({.arguments = {"true"}, .folder = "/no/such/folder", .end_with_parent = GetParam()}).error,
              os_error::success);
}

INSTANTIATE_TEST_SUITE_P(EitherWay, SpawnedChild, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EndingWithParent" : "Outliving"; });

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
