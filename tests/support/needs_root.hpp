#pragma once

// For tests that must act as root: for another user, or among root's own folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

/// Outside CI an ordinary user skips the test, with `reason`. CI runs as root, so there a missing root fails the
/// test instead of skipping it unseen.
#define ZORV_NEEDS_ROOT(reason)                                                             \
    do {                                                                                    \
        if (::geteuid() != 0) {                                                             \
            if (std::getenv("CI") != nullptr) {                                             \
                FAIL() << "CI runs the tests as root, and this one needs it: " << (reason); \
            }                                                                               \
            GTEST_SKIP() << (reason);                                                       \
        }                                                                                   \
    } while (false)
