#pragma once

// For a test that cannot run on this machine (a missing right or processor feature).

#include <gtest/gtest.h>

#include <cstdlib>

/// Outside CI the test is skipped, with `reason`. CI's machines have what every test needs, so there the test fails
/// instead of being skipped unseen.
#define ZORV_CANNOT_RUN(reason)                                                    \
    do {                                                                           \
        if (std::getenv("CI") != nullptr) {                                        \
            FAIL() << "CI must run every test, and this one cannot: " << (reason); \
        }                                                                          \
        GTEST_SKIP() << (reason);                                                  \
    } while (false)
