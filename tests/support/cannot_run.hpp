#pragma once

// For a test that cannot run on this machine (a missing right or processor feature).

#include <gtest/gtest.h>

/// Fails the test with `reason`: every machine that runs the suite must give each test what it needs, so a test that
/// cannot run is never passed over unseen.
#define ZORV_CANNOT_RUN(reason) FAIL() << "This test cannot run here: " << (reason)
