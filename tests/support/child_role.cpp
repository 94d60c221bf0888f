#include "tests/support/child_role.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string_view>

namespace zorv::test {
namespace {

constexpr std::string_view role_option = "--zorv-child-role=";

std::map<std::string, ChildRole::Body, std::less<>>& roles() {
    static std::map<std::string, ChildRole::Body, std::less<>> table;
    return table;
}

}  // namespace

ChildRole::ChildRole(std::string name, Body body) : name_(std::move(name)) {
    if (!roles().emplace(name_, std::move(body)).second) {
        std::fprintf(stderr, "The child role %s is defined twice\n", name_.c_str());
        std::abort();
    }
}

std::optional<StartedChild> ChildRole::start(const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& launcher) const {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    std::optional<Pipe> channel = make_pipe();
    if (error || !channel) {
        return std::nullopt;
    }
    SpawnRequest request;
    request.program = launcher.empty() ? program.string() : launcher.front();
    request.arguments = launcher;
    request.arguments.insert(request.arguments.end(), {program, std::string(role_option) + name_});
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.output = channel->write_end.get();
    request.error = STDERR_FILENO;
    std::optional<ChildProcess> process = ChildProcess::spawn(request);
    if (!process) {
        return std::nullopt;
    }
    return StartedChild{std::move(*process), std::move(channel->read_end)};
}

bool alone_in_process() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() == 1) {
        return true;
    }
    const ::testing::TestInfo& info = *unit.current_test_info();
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    std::optional<Pipe> channel = make_pipe();
    if (error || !channel) {
        ADD_FAILURE() << "The test program cannot run " << name << " alone";
        return false;
    }
    SpawnRequest request;
    request.program = program.string();
    request.arguments = {program.string(), "--gtest_filter=" + name};
    request.output = channel->write_end.get();
    request.error = channel->write_end.get();
    std::optional<ChildProcess> process = ChildProcess::spawn(request);
    channel->write_end.reset();
    if (!process) {
        ADD_FAILURE() << "The test program cannot run " << name << " alone";
        return false;
    }
    std::string output;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(channel->read_end.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    const std::optional<int> code = process->wait();
    if (code != 0) {
        ADD_FAILURE() << name << " failed in a process of its own:\n" << output;
    }
    return false;
}

std::optional<int> run_child_role(int argc, char** argv) {
    if (argc < 2 || !std::string_view(argv[1]).starts_with(role_option)) {
        return std::nullopt;
    }
    const std::string_view name = std::string_view(argv[1]).substr(role_option.size());
    const auto role = roles().find(name);
    if (role == roles().end()) {
        std::fprintf(stderr, "There is no child role %.*s\n", static_cast<int>(name.size()), name.data());
        return 2;
    }
    // The report keeps a descriptor of its own that no program started from here inherits; what else the child
    // prints goes where its errors go.
    const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("The child cannot keep its report stream");
        return 2;
    }
    try {
        const int code = role->second(std::vector<std::string>(argv + 2, argv + argc), report);
        std::fflush(nullptr);
        return code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The child role %s failed: %s\n", role->first.c_str(), error.what());
        return 1;
    }
}

}  // namespace zorv::test
