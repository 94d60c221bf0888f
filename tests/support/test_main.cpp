#include <gmock/gmock.h>

#include <csignal>

#include "tests/support/child_role.hpp"
#include "tests/support/sandbox.hpp"

int main(int argc, char** argv) {
    // As in the programs, a closed pipe or socket is an error to handle.
    std::signal(SIGPIPE, SIG_IGN);
    // A child that a test started lives in that test's sandbox and runs nothing else.
    if (const std::optional<int> child = zorv::test::run_child_role(argc, argv)) {
        return *child;
    }
    ::testing::InitGoogleMock(&argc, argv);
    zorv::test::Sandbox never_the_real_home;
    const int result = RUN_ALL_TESTS();
    never_the_real_home.keep_variables();
    return result;
}
