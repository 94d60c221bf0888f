#pragma once

// Work of a test that must run in a process of its own, one that may have threads: the test program starts itself
// afresh for it. A forked copy of a process with threads may call nothing but async-signal-safe functions, and the
// thread sanitizer refuses it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/spawn.hpp"

namespace zorv::test {

/// A started child and the read end of its report stream.
struct StartedChild {
    ChildProcess process;
    Descriptor report;
};

/// Define one at namespace scope, under a name that is unique in the test program. Its body gets the arguments that
/// `start` was given and a blocking descriptor for its report; the report stream ends when the child does. The child
/// inherits the parent's environment (its sandbox's home and variables) and current folder; its standard output goes
/// to the error stream, so that nothing but the report reaches the parent.
class ChildRole {
public:
    using Body = std::function<int(const std::vector<std::string>& arguments, int report)>;

    ChildRole(std::string name, Body body);
    ChildRole(const ChildRole&) = delete;
    ChildRole& operator=(const ChildRole&) = delete;

    /// Starts the test program again to run only this role, through `launcher` when one is given (setpriv, to run
    /// it as another user). Nothing after a failure, and `last_os_error` says why.
    [[nodiscard]] std::optional<StartedChild> start(const std::vector<std::string>& arguments = {},
                                                    const std::vector<std::string>& launcher = {}) const;

private:
    std::string name_;
};

/// For a test of code that keeps state for the whole process, made once as the program makes it (its settings store,
/// its update bundle): true when this process runs this test alone, so that it goes on here. Otherwise the test
/// program runs again for this test alone, that run's failures count here, and the answer is false: the test
/// returns at once. Either way every test of the kind meets the state fresh, whatever ran before it.
[[nodiscard]] bool alone_in_process();

/// For the test program's `main`, first of all: when the program was started for a role, runs it and gives its exit
/// code; otherwise nothing.
[[nodiscard]] std::optional<int> run_child_role(int argc, char** argv);

}  // namespace zorv::test
