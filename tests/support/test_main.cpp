#include <gmock/gmock.h>

#include <csignal>

#include "tests/support/sandbox.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // As in the programs, a closed pipe or socket is an error to handle.
    std::signal(SIGPIPE, SIG_IGN);
    zorv::test::Sandbox never_the_real_home;
    const int result = RUN_ALL_TESTS();
    never_the_real_home.keep_variables();
    return result;
}
