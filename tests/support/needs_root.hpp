#pragma once

// For tests that must act as root: for another user, or among root's own folders.

#include <unistd.h>

#include "tests/support/cannot_run.hpp"

/// An ordinary user cannot run the test; CI runs as root.
#define ZORV_NEEDS_ROOT(reason)      \
    do {                             \
        if (::geteuid() != 0) {      \
            ZORV_CANNOT_RUN(reason); \
        }                            \
    } while (false)
