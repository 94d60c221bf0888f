#pragma once

// The outcome of a write test, and the contract of whoever may let a failed test run again.

#include <cstdint>
#include <string>

#include "core/base/describe.hpp"

namespace zorv {

/// The ordinals are stored and carried in messages.
ZORV_ENUM(ETouchResult, std::uint8_t, "path.types",
          TOUCH_OK,                  ///< the write test succeeded
          TOUCH_DRIVE_NOT_MOUNTED,   ///< the volume or the folder is missing
          TOUCH_ACCESS_DENIED,       ///< access refused
          TOUCH_WRITE_ERROR,         ///< writing, reopening or moving the test file failed
          TOUCH_INSUFFICIENT_SPACE,  ///< fewer free bytes than the test needs
          TOUCH_NEED_ELEVATION,      ///< administrator rights are needed; the tests never give it
          TOUCH_FILE_BUSY,           ///< somebody else holds the file
          TOUCH_DIR_OBSTRUCTION);    ///< a folder stands where the test file should be

/// Told of every failed attempt, with the path of the test file. It may change the path, and leaves `retry` true to
/// have the test run again or sets it false to end it with `result`. It runs on the testing thread.
class ITouchResultNotify {
public:
    virtual ~ITouchResultNotify() = default;
    virtual void notify_touch_result(std::string& path, ETouchResult result, bool& retry) = 0;
};

}  // namespace zorv
